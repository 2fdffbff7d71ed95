#!/usr/bin/python3
"""Times NC programs on LinuxCNC's simulated machine, headless, in servo cycles.

    bench/linuxcnc/measure.py PROGRAM.ngc...    prints "program,seconds" lines (CSV)

Runs `linuxcnc` on our own sim.ini/sim.hal (in a temporary folder), with this script as its
display: it homes, runs each program in auto mode and counts, with a HAL sampler, the servo
cycles (1 ms) from the first to the last cycle in which the path moves. Needs the Debian
package linuxcnc-uspace; kept out of CI.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SERVO_PERIOD = 0.001
PROGRAM_LIMIT_S = 1800


def outer(programs):
    work = tempfile.mkdtemp(prefix="tpgsim-linuxcnc-")
    try:
        for name in ("sim.ini", "sim.hal", "sim.tbl"):
            shutil.copy(os.path.join(HERE, name), work)
        open(os.path.join(work, "sim.var"), "w").close()
        shutil.copy(os.path.abspath(__file__), os.path.join(work, "measure.py"))
        results = os.path.join(work, "results.json")
        env = dict(os.environ,
                   TPGSIM_PROGRAMS=json.dumps([os.path.abspath(p) for p in programs]),
                   TPGSIM_RESULTS=results)
        env.pop("DISPLAY", None)
        # rtapi_app refuses to run as root without a fallback user, which must be able to
        # write its socket into the folder.
        if os.geteuid() == 0:
            os.chmod(work, 0o777)
            env.setdefault("RTAPI_UID", "65534")
            env["RTAPI_FIFO_PATH"] = os.path.join(work, "rtapi_fifo")
        log = open(os.path.join(work, "linuxcnc.log"), "w")
        # Under a terminal, so that linuxcnc writes its log to us rather than to files it
        # removes at the end.
        subprocess.run(["script", "-qec", "linuxcnc -v sim.ini", "/dev/null"], cwd=work, env=env,
                       stdout=log, stderr=subprocess.STDOUT, timeout=PROGRAM_LIMIT_S * len(programs) + 60)
        if not os.path.exists(results):
            sys.stderr.write(open(os.path.join(work, "linuxcnc.log")).read())
            sys.exit("measure.py: linuxcnc gave no results")
        print("program,seconds")
        for row in json.load(open(results)):
            print("%s,%s" % (row["program"], "%.3f" % row["seconds"] if row["seconds"] is not None else row["error"]))
    finally:
        if os.environ.get("TPGSIM_KEEP"):
            sys.stderr.write("kept %s\n" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)


def wait(stat, done, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        stat.poll()
        if done(stat):
            return True
        time.sleep(0.01)
    return False


def display():
    import linuxcnc
    stat = linuxcnc.stat()
    command = linuxcnc.command()
    # Task takes a moment before it listens; ask until the machine is on.
    for _ in range(100):
        command.state(linuxcnc.STATE_ESTOP_RESET)
        command.wait_complete(1)
        command.state(linuxcnc.STATE_ON)
        command.wait_complete(1)
        if wait(stat, lambda s: s.task_state == linuxcnc.STATE_ON, 0.2):
            break
    command.mode(linuxcnc.MODE_MANUAL)
    command.wait_complete()
    command.teleop_enable(0)
    command.wait_complete()
    command.home(-1)
    command.wait_complete()
    wait(stat, lambda s: all(s.homed[:3]), 10)
    rows = []
    for program in json.loads(os.environ["TPGSIM_PROGRAMS"]):
        row = {"program": os.path.basename(program), "seconds": None, "error": ""}
        command.mode(linuxcnc.MODE_AUTO)
        command.wait_complete()
        command.program_open(program)
        command.wait_complete()
        samples = tempfile.NamedTemporaryFile(mode="w+", delete=False)
        sampler = subprocess.Popen(["halsampler", "-c", "0"], stdout=samples)
        time.sleep(0.2)
        command.auto(linuxcnc.AUTO_RUN, 0)
        started = wait(stat, lambda s: s.interp_state != linuxcnc.INTERP_IDLE, 5)
        finished = started and wait(stat, lambda s: s.interp_state == linuxcnc.INTERP_IDLE,
                                    PROGRAM_LIMIT_S)
        time.sleep(0.3)
        sampler.terminate()
        sampler.wait()
        stat.poll()
        if not finished:
            row["error"] = "did not finish"
        elif stat.state == linuxcnc.RCS_ERROR or linuxcnc.error_channel().poll():
            row["error"] = "stopped with an error"
        samples.seek(0)
        moving = [i for i, line in enumerate(samples) if line.split() and abs(float(line.split()[0])) > 1e-9]
        samples.close()
        os.unlink(samples.name)
        if not row["error"] and moving:
            row["seconds"] = (moving[-1] - moving[0] + 1) * SERVO_PERIOD
        elif not row["error"]:
            row["error"] = "no motion"
        rows.append(row)
        command.abort()
        command.wait_complete()
    with open(os.environ["TPGSIM_RESULTS"], "w") as out:
        json.dump(rows, out)
    # Leaving the display shuts LinuxCNC down.


if __name__ == "__main__":
    if "--display" in sys.argv:
        display()
    else:
        outer(sys.argv[1:])
