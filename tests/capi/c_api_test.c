/* The C interface from C: version, the estimator on a text and a file, the protocol
 * interpretation, the component with its events, and the failures with their messages. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "tpgsim/c/tpgsim.h"

static int failures = 0;

#define CHECK(condition)                                                                 \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      fprintf(stderr, "%s:%d: CHECK(%s) failed; last message: %s\n", __FILE__, __LINE__, \
              #condition, tpgsim_last_message());                                        \
      ++failures;                                                                        \
    }                                                                                    \
  } while (0)

static char temp[256];

static void make_temp(void) {
  const char* base = getenv("TMPDIR");
  snprintf(temp, sizeof temp, "%s/tpgsim_c_api_XXXXXX", base && *base ? base : "/tmp");
  if (mkdtemp(temp) == NULL) {
    perror("mkdtemp");
    exit(2);
  }
}

static void write_file(const char* path, const char* text) {
  FILE* f = fopen(path, "w");
  if (f == NULL || fputs(text, f) < 0 || fclose(f) != 0) {
    perror(path);
    exit(2);
  }
}

/* A settings file whose panel folder is a copy of the example's, all in the temporary folder. */
static void write_settings(char* settings, size_t size) {
  char command[1024];
  snprintf(command, sizeof command, "cp -r '%s/examples/panel' '%s/panel'", TPGSIM_SOURCE_DIR,
           temp);
  if (system(command) != 0) exit(2);
  char text[2048];
  snprintf(text, sizeof text,
           "[host]\ndata=%s/data\n[drives]\nP=%s/panel\n[registry]\nAppPath=P:\\\n"
           "[config]\ndocument=P:\\qtx_cfg.xml\n",
           temp, temp);
  snprintf(settings, size, "%s/host.ini", temp);
  write_file(settings, text);
}

static void test_version(void) {
  CHECK(strcmp(tpgsim_version(), TPGSIM_VERSION) == 0);
  CHECK(tpgsim_version_number() ==
        TPGSIM_VERSION_MAJOR * 10000 + TPGSIM_VERSION_MINOR * 100 + TPGSIM_VERSION_PATCH);
  CHECK(strcmp(tpgsim_status_name(TPGSIM_NOT_FOUND), "TPGSIM_NOT_FOUND") == 0);
  CHECK(strcmp(tpgsim_status_name(99), "?") == 0);
}

static void test_simulate_text(void) {
  char* json = NULL;
  tpgsim_simulate_options options;
  tpgsim_simulate_options_init(&options);
  options.name = "DEMO";
  CHECK(tpgsim_simulate_text("T1 D1 M6\nS1000 M3\nG1 X100 F1000\nM30\n", &options, &json) ==
        TPGSIM_OK);
  CHECK(json != NULL && strstr(json, "\"program\": \"DEMO\"") != NULL);
  CHECK(json != NULL && strstr(json, "\"tool\": \"1\"") != NULL);
  CHECK(json != NULL && strstr(json, "\"alarm\": null") != NULL);
  CHECK(strcmp(tpgsim_last_message(), "") == 0);
  tpgsim_free(json);
}

static void test_simulate_file(void) {
  char path[512];
  char* json = NULL;
  snprintf(path, sizeof path, "%s/examples/programs/MPF.DIR/MILL1.MPF", TPGSIM_SOURCE_DIR);
  CHECK(tpgsim_simulate_file(path, NULL, &json) == TPGSIM_OK);
  CHECK(json != NULL && strstr(json, "\"program\": \"MILL1\"") != NULL);
  CHECK(json != NULL && strstr(json, "\"main_time\"") != NULL);
  tpgsim_free(json);
}

static void test_failures(void) {
  char* json = (char*)"untouched";
  char path[512];
  snprintf(path, sizeof path, "%s/no such program.MPF", temp);
  CHECK(tpgsim_simulate_file(path, NULL, &json) == TPGSIM_NOT_FOUND);
  CHECK(json == NULL);
  CHECK(strstr(tpgsim_last_message(), "no such program") != NULL);

  CHECK(tpgsim_simulate_text(NULL, NULL, &json) == TPGSIM_INVALID_ARGUMENT);
  CHECK(strstr(tpgsim_last_message(), "text") != NULL);
  CHECK(tpgsim_simulate_text("G0 X1\n", NULL, NULL) == TPGSIM_INVALID_ARGUMENT);

  char machine[512];
  snprintf(machine, sizeof machine, "%s/bad.toml", temp);
  write_file(machine, "this is = = not toml\n");
  tpgsim_simulate_options options;
  tpgsim_simulate_options_init(&options);
  options.machine = machine;
  CHECK(tpgsim_simulate_text("G0 X1\n", &options, &json) == TPGSIM_BAD_INPUT);
  CHECK(strstr(tpgsim_last_message(), "bad.toml") != NULL);
  CHECK(json == NULL);

  CHECK(tpgsim_interpret(NULL, "PART1", "XX", &json) == TPGSIM_INVALID_ARGUMENT);
  CHECK(tpgsim_component_call(NULL, TPGSIM_TPG_START) == TPGSIM_INVALID_ARGUMENT);
  tpgsim_component_destroy(NULL);
  tpgsim_free(NULL);
}

static void test_interpret(const char* settings) {
  char* json = NULL;
  CHECK(tpgsim_interpret(settings, "PART1", "SM", &json) == TPGSIM_OK);
  CHECK(json != NULL && strstr(json, "\"entries\"") != NULL);
  CHECK(json != NULL && strstr(json, "\"cut_time\"") != NULL);
  tpgsim_free(json);

  char missing[512];
  snprintf(missing, sizeof missing, "%s/missing.ini", temp);
  CHECK(tpgsim_interpret(missing, "PART1", "SM", &json) == TPGSIM_NOT_FOUND);
  CHECK(strstr(tpgsim_last_message(), "missing.ini") != NULL);
}

struct counts {
  int new_tool;
  int events;
};

static void on_event(void* user, const char* event, const char* arguments) {
  struct counts* counts = user;
  ++counts->events;
  if (strcmp(event, "OnNewTool") == 0 && strstr(arguments, "\"ToolId\"") != NULL) {
    ++counts->new_tool;
  }
}

static void test_component(const char* settings) {
  struct counts counts = {0, 0};
  tpgsim_component* component = NULL;
  CHECK(tpgsim_component_create(settings, on_event, &counts, &component) == TPGSIM_OK);
  if (component == NULL) return;
  long result = -1;
  CHECK(tpgsim_component_ini(component, "PART1", NULL, 10, 1, &result) == TPGSIM_OK);
  CHECK(result == 0);
  CHECK(counts.new_tool > 0);
  char* json = NULL;
  CHECK(tpgsim_component_plan(component, &json) == TPGSIM_OK);
  CHECK(json != NULL && strstr(json, "\"program\": \"PART1\"") != NULL);
  tpgsim_free(json);

  int skp = -1;
  CHECK(tpgsim_component_set_skp(component, 1) == TPGSIM_OK);
  CHECK(tpgsim_component_skp(component, &skp) == TPGSIM_OK);
  CHECK(skp == 1);
  CHECK(tpgsim_component_call(component, 99) == TPGSIM_INVALID_ARGUMENT);
  CHECK(tpgsim_component_run(component, 20) == TPGSIM_OK);
  /* A stop asked before the loop runs ends the next run at once. */
  CHECK(tpgsim_component_stop(component) == TPGSIM_OK);
  CHECK(tpgsim_component_run(component, 600000) == TPGSIM_OK);
  tpgsim_component_destroy(component);
}

int main(void) {
  make_temp();
  char settings[512];
  write_settings(settings, sizeof settings);
  test_version();
  test_simulate_text();
  test_simulate_file();
  test_failures();
  test_interpret(settings);
  test_component(settings);
  char command[512];
  snprintf(command, sizeof command, "rm -rf '%s'", temp);
  if (system(command) != 0) ++failures;
  if (failures != 0) fprintf(stderr, "%d checks failed\n", failures);
  return failures == 0 ? 0 : 1;
}
