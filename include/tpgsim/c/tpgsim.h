/* The C interface of tpgsim (C99): the machining-time estimator, the protocol
 * interpretation and the component on a real host, for hosts written in any language.
 *
 * Every call returns a tpgsim_status; when it is not TPGSIM_OK, tpgsim_last_message()
 * says why. Nothing else crosses this interface: no C++ type, no exception.
 *
 * Texts are NUL-terminated bytes: paths as the operating system takes them, JSON as
 * UTF-8. Texts the library returns through a char** are the caller's and are released with
 * tpgsim_free(); on failure the char** is set to NULL.
 *
 * Threads:
 * - tpgsim_version*, tpgsim_status_name, tpgsim_simulate_*, tpgsim_interpret and
 *   tpgsim_component_create may be called from any thread, at the same time from several.
 * - tpgsim_last_message() belongs to the calling thread: it is the message of that
 *   thread's last call that failed, valid until that thread's next call.
 * - A component belongs to the thread that created it: every call on it but
 *   tpgsim_component_stop is made on that thread, and its callback runs on that thread,
 *   only inside calls on it (mostly tpgsim_component_run). tpgsim_component_stop may be
 *   called from any thread and from the callback.
 */
#ifndef TPGSIM_C_TPGSIM_H
#define TPGSIM_C_TPGSIM_H

#include <stddef.h>

#include "tpgsim/version.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(TPGSIM_C_BUILDING) && defined(__GNUC__)
#define TPGSIM_C_API __attribute__((visibility("default")))
#else
#define TPGSIM_C_API
#endif

typedef enum tpgsim_status {
  TPGSIM_OK = 0,
  TPGSIM_INVALID_ARGUMENT = 1, /* a null pointer where a value is needed, an unknown name */
  TPGSIM_NOT_FOUND = 2,        /* a file or folder that is not there */
  TPGSIM_IO_ERROR = 3,         /* a file that cannot be read or written */
  TPGSIM_BAD_INPUT = 4,        /* a machine, settings or protocol file that cannot be used */
  TPGSIM_FAILED = 5,           /* the component refused or failed an operation */
  TPGSIM_INTERNAL = 6          /* anything else, out of memory among them */
} tpgsim_status;

/* The message of the calling thread's last failed call; "" when it has none. */
TPGSIM_C_API const char* tpgsim_last_message(void);
/* "TPGSIM_OK", "TPGSIM_NOT_FOUND", ...; "?" for a number that is no status. */
TPGSIM_C_API const char* tpgsim_status_name(int status);
/* Releases a text the library returned; NULL is allowed. */
TPGSIM_C_API void tpgsim_free(char* text);

/* The library's version, "MAJOR.MINOR.PATCH", and as MAJOR * 10000 + MINOR * 100 + PATCH.
 * TPGSIM_VERSION is the version of the header compiled against. */
TPGSIM_C_API const char* tpgsim_version(void);
TPGSIM_C_API int tpgsim_version_number(void);

/* ---- The machining-time estimator ---------------------------------------------------- */

typedef struct tpgsim_simulate_options {
  size_t size;             /* sizeof(tpgsim_simulate_options), set by ..._init */
  const char* machine;     /* machine file (TOML); NULL: the program file's own
                              (P.toml beside P.MPF), else the built-in machine */
  const char* name;        /* the program's name in the plan; NULL: the file's stem, for a
                              text "PROGRAM" */
  const char* subprograms; /* folder of a text's subprograms; NULL: none. A file's
                              subprograms are found beside it and in its program store */
  int skip;                /* nonzero: leave out the blocks that begin with "/" */
} tpgsim_simulate_options;

/* Fills in the defaults. */
TPGSIM_C_API void tpgsim_simulate_options_init(tpgsim_simulate_options* options);

/* Runs an NC program (a file, or its text) through the estimator and returns its plan as
 * JSON: {"program", "machine", "entries": [{"tool", "edge", "cutting_time", "cut_count",
 * "line", "program"}], "main_time", "idle_time", "total_time" (seconds), "blocks",
 * "warnings": [text], "alarm": text or null}. An alarm is a result, not a failure: the
 * plan holds what ran before it. `options` may be NULL for the defaults. */
TPGSIM_C_API tpgsim_status tpgsim_simulate_file(const char* path,
                                                const tpgsim_simulate_options* options,
                                                char** plan_json);
TPGSIM_C_API tpgsim_status tpgsim_simulate_text(const char* text,
                                                const tpgsim_simulate_options* options,
                                                char** plan_json);

/* ---- The protocol interpretation ---------------------------------------------------- */

/* Interprets the simulation protocol of `program` ("SM" or "ST" protocol, as `mode` says)
 * the way `tpgsim interpret` does, on the real host of the settings file (NULL: the
 * user's settings file, else the built-in settings), and returns the tool plan as JSON:
 * {"program", "entries": [{"tool", "edge", "cut_time", "cut_count", "line", "mon_mode"}],
 * "dialogs": [{"number", "text"}]} with cut_time in 1/100 min. TPGSIM_FAILED when the
 * component refused the run (the message is its dialog or result). */
TPGSIM_C_API tpgsim_status tpgsim_interpret(const char* settings_file, const char* program,
                                            const char* mode, char** plan_json);

/* ---- The component on a real host ---------------------------------------------------- */

typedef struct tpgsim_component tpgsim_component;

/* One event of the component: its name ("OnNewTool", "OnEndProgram", "OnWriteDialog",
 * "OnStartStatus", "onWriteProgress", "OnInfo", ...) and its arguments as a JSON object
 * keyed by the arguments' names. Both texts live until the callback returns. */
typedef void (*tpgsim_event_callback)(void* user, const char* event, const char* arguments_json);

/* Makes the real host from the settings file (NULL: the user's settings file, else the
 * built-in settings) and a component object on it; `callback` (may be NULL) hears its
 * events with `user`. */
TPGSIM_C_API tpgsim_status tpgsim_component_create(const char* settings_file,
                                                   tpgsim_event_callback callback, void* user,
                                                   tpgsim_component** component);
/* Ends the component and its host; NULL is allowed. */
TPGSIM_C_API void tpgsim_component_destroy(tpgsim_component* component);

/* TPGIni with a new tool plan for `program`; `result` (may be NULL) gets its return
 * value. `language` may be NULL (""). */
TPGSIM_C_API tpgsim_status tpgsim_component_ini(tpgsim_component* component, const char* program,
                                                const char* language, int mode, int channel,
                                                long* result);

typedef enum tpgsim_operation {
  TPGSIM_TPG_CANCEL = 0,
  TPGSIM_TPG_CYCLE_UPDATE = 1,
  TPGSIM_TPG_START = 2,
  TPGSIM_TPG_SUSPEND = 3,
  TPGSIM_TPG_SAVE = 4,
  TPGSIM_TPG_SIM_START_ENABLE = 5,
  TPGSIM_TPG_MD_UPDATE = 6,
  TPGSIM_TPG_TO_UPDATE = 7
} tpgsim_operation;

/* Calls one of the component's operations without arguments; TPGSIM_FAILED with the
 * failure's number and description when it raises. */
TPGSIM_C_API tpgsim_status tpgsim_component_call(tpgsim_component* component, int operation);
TPGSIM_C_API tpgsim_status tpgsim_component_skp(tpgsim_component* component, int* skp);
TPGSIM_C_API tpgsim_status tpgsim_component_set_skp(tpgsim_component* component, int skp);

/* Runs the host's message loop (timers, the simulator's events) for up to `milliseconds`,
 * or until tpgsim_component_stop. */
TPGSIM_C_API tpgsim_status tpgsim_component_run(tpgsim_component* component, long milliseconds);
TPGSIM_C_API tpgsim_status tpgsim_component_stop(tpgsim_component* component);

/* The tool plan of the last tpgsim_component_ini as JSON, as tpgsim_interpret gives it
 * (without "dialogs"), with "main_time" and "idle_time" of the last ended program. */
TPGSIM_C_API tpgsim_status tpgsim_component_plan(tpgsim_component* component, char** plan_json);

#ifdef __cplusplus
}
#endif

#endif /* TPGSIM_C_TPGSIM_H */
