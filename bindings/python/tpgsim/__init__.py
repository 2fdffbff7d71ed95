"""tpgsim from Python, over its C interface (libtpgsim) with ctypes.

    import tpgsim
    run = tpgsim.simulate("examples/programs/MPF.DIR/MILL1.MPF")
    for entry in run.entries:
        print(entry.tool, entry.edge, entry.cutting_time)

The library is TPGSIM_LIBRARY when that is set, else libtpgsim as the system finds it.
Failures raise TpgsimError with the C interface's status and message.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import json
import os
from dataclasses import dataclass
from typing import List, Optional, Union

__all__ = [
    "PlanEntry",
    "Simulation",
    "ToolPlanEntry",
    "TpgsimError",
    "interpret",
    "simulate",
    "version",
]


class TpgsimError(Exception):
    """A call the library refused: `status` (a number), `status_name` and `message`."""

    def __init__(self, status: int, status_name: str, message: str):
        super().__init__(f"{status_name}: {message}")
        self.status = status
        self.status_name = status_name
        self.message = message


@dataclass(frozen=True)
class PlanEntry:
    """One stretch of one tool and edge; times in seconds."""

    tool: str
    edge: int
    cutting_time: float
    cut_count: int
    line: int
    program: str


@dataclass(frozen=True)
class Simulation:
    """The estimator's plan of a program; an alarm is the text of what stopped it."""

    program: str
    machine: str
    entries: List[PlanEntry]
    main_time: float
    idle_time: float
    total_time: float
    blocks: int
    warnings: List[str]
    alarm: Optional[str]


@dataclass(frozen=True)
class ToolPlanEntry:
    """One entry of the component's tool plan; cut_time in 1/100 min."""

    tool: str
    edge: int
    cut_time: int
    cut_count: int
    line: str
    mon_mode: int


class _Options(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("machine", ctypes.c_char_p),
        ("name", ctypes.c_char_p),
        ("subprograms", ctypes.c_char_p),
        ("skip", ctypes.c_int),
    ]


def _load() -> ctypes.CDLL:
    path = os.environ.get("TPGSIM_LIBRARY") or ctypes.util.find_library("tpgsim") or "libtpgsim.so"
    lib = ctypes.CDLL(path)
    lib.tpgsim_last_message.restype = ctypes.c_char_p
    lib.tpgsim_status_name.restype = ctypes.c_char_p
    lib.tpgsim_status_name.argtypes = [ctypes.c_int]
    lib.tpgsim_version.restype = ctypes.c_char_p
    lib.tpgsim_free.argtypes = [ctypes.c_void_p]
    lib.tpgsim_free.restype = None
    lib.tpgsim_simulate_options_init.argtypes = [ctypes.POINTER(_Options)]
    lib.tpgsim_simulate_options_init.restype = None
    out = ctypes.POINTER(ctypes.c_void_p)
    for name in ("tpgsim_simulate_file", "tpgsim_simulate_text"):
        fn = getattr(lib, name)
        fn.argtypes = [ctypes.c_char_p, ctypes.POINTER(_Options), out]
        fn.restype = ctypes.c_int
    lib.tpgsim_interpret.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, out]
    lib.tpgsim_interpret.restype = ctypes.c_int
    return lib


_lib: Optional[ctypes.CDLL] = None


def _library() -> ctypes.CDLL:
    global _lib
    if _lib is None:
        _lib = _load()
    return _lib


def _bytes(text: Union[str, os.PathLike, None]) -> Optional[bytes]:
    if text is None:
        return None
    return os.fsencode(text) if isinstance(text, os.PathLike) else text.encode("utf-8")


def _call_json(fn, *args) -> dict:
    lib = _library()
    result = ctypes.c_void_p()
    status = fn(*args, ctypes.byref(result))
    if status != 0:
        raise TpgsimError(
            status,
            lib.tpgsim_status_name(status).decode(),
            lib.tpgsim_last_message().decode("utf-8", "replace"),
        )
    try:
        return json.loads(ctypes.string_at(result).decode("utf-8"))
    finally:
        lib.tpgsim_free(result)


def version() -> str:
    """The library's version, "MAJOR.MINOR.PATCH"."""
    return _library().tpgsim_version().decode()


def simulate(
    path_or_text: Union[str, os.PathLike],
    machine: Union[str, os.PathLike, None] = None,
    *,
    name: Optional[str] = None,
    subprograms: Union[str, os.PathLike, None] = None,
    skip: bool = False,
) -> Simulation:
    """Runs an NC program through the estimator.

    A path (os.PathLike, or a str without a line end) names the program file; a str with a
    line end is the program's text. `machine` is a machine file (default: the program
    file's own, else the built-in machine); `subprograms` the folder of a text's
    subprograms; `skip` leaves out the blocks that begin with "/".
    """
    lib = _library()
    options = _Options()
    lib.tpgsim_simulate_options_init(ctypes.byref(options))
    options.machine = _bytes(machine)
    options.name = _bytes(name)
    options.subprograms = _bytes(subprograms)
    options.skip = 1 if skip else 0
    is_text = isinstance(path_or_text, str) and ("\n" in path_or_text or "\r" in path_or_text)
    fn = lib.tpgsim_simulate_text if is_text else lib.tpgsim_simulate_file
    doc = _call_json(fn, _bytes(path_or_text), ctypes.byref(options))
    return Simulation(
        program=doc["program"],
        machine=doc["machine"],
        entries=[PlanEntry(**entry) for entry in doc["entries"]],
        main_time=doc["main_time"],
        idle_time=doc["idle_time"],
        total_time=doc["total_time"],
        blocks=doc["blocks"],
        warnings=list(doc["warnings"]),
        alarm=doc["alarm"],
    )


def interpret(
    program: str, mode: str = "SM", settings: Union[str, os.PathLike, None] = None
) -> List[ToolPlanEntry]:
    """Interprets the SM or ST simulation protocol of `program` on the real host of the
    settings file (default: the user's, else the built-in settings); the tool plan."""
    lib = _library()
    doc = _call_json(lib.tpgsim_interpret, _bytes(settings), _bytes(program), _bytes(mode))
    return [ToolPlanEntry(**entry) for entry in doc["entries"]]
