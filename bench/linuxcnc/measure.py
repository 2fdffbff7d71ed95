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
START_LIMIT_S = 60
SAMPLER_KEY = 0x48534130  # sampler channel n uses this key + n
MOTION_KEYS = range(4242, 4342)


def used_shm_keys():
    with open("/proc/sysvipc/shm") as table:
        next(table)
        return {int(line.split()[0]) for line in table if line.split()}


def outer(programs):
    work = tempfile.mkdtemp(prefix="tpgsim-linuxcnc-")
    try:
        for name in ("sim.hal", "sim.tbl"):
            shutil.copy(os.path.join(HERE, name), work)
        open(os.path.join(work, "sim.var"), "w").close()
        shutil.copy(os.path.abspath(__file__), os.path.join(work, "measure.py"))
        # Shared memory left behind by another LinuxCNC on this host (a crashed run) would
        # be taken over: motion and the sampler get keys nobody holds.
        used = used_shm_keys()
        motion_key = next(k for k in MOTION_KEYS if k not in used)
        channel = next(n for n in range(16) if SAMPLER_KEY + n not in used)
        ini = open(os.path.join(HERE, "sim.ini")).read().replace(
            "SHMEM_KEY = 4242", "SHMEM_KEY = %d" % motion_key)
        open(os.path.join(work, "sim.ini"), "w").write(ini)
        with open(os.path.join(work, "sampler.hal"), "w") as hal:
            hal.write("loadrt sampler depth=%s cfg=%s\n" % (",".join(["64"] * channel + ["16000"]),
                                                            ",".join(["b"] * channel + ["f"])))
            hal.write("addf sampler.%d servo-thread\n" % channel)
            hal.write("net speed motion.current-vel => sampler.%d.pin.0\n" % channel)
        results = os.path.join(work, "results.json")
        env = dict(os.environ,
                   TPGSIM_PROGRAMS=json.dumps([os.path.abspath(p) for p in programs]),
                   TPGSIM_RESULTS=results, TPGSIM_CHANNEL=str(channel))
        env.pop("DISPLAY", None)
        # rtapi_app refuses to run as root without a fallback user, which must be able to
        # write its socket into the folder.
        if os.geteuid() == 0:
            os.chmod(work, 0o777)
            env.setdefault("RTAPI_UID", "65534")
            env["RTAPI_FIFO_PATH"] = os.path.join(work, "rtapi_fifo")
        log_path = os.path.join(work, "linuxcnc.log")
        # Under a terminal, so that linuxcnc writes its log to us rather than to files it
        # removes at the end.
        with open(log_path, "w") as log:
            try:
                subprocess.run(["script", "-qec", "linuxcnc sim.ini", "/dev/null"], cwd=work,
                               env=env, stdout=log, stderr=subprocess.STDOUT,
                               timeout=(PROGRAM_LIMIT_S + 30) * len(programs) + START_LIMIT_S + 60)
            except subprocess.TimeoutExpired:
                sys.stderr.write("measure.py: linuxcnc did not end in time\n")
        if not os.path.exists(results):
            sys.stderr.write(open(log_path).read())
            sys.exit("measure.py: linuxcnc gave no results")
        print("program,seconds")
        for row in json.load(open(results)):
            value = "%.3f" % row["seconds"] if row["seconds"] is not None else row["error"]
            print("%s,%s" % (row["program"], value))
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


def errors(channel):
    texts = []
    for _ in range(100):
        message = channel.poll()
        if not message:
            break
        texts.append(message[1].strip())
    return texts


def display():
    import linuxcnc
    stat = linuxcnc.stat()
    command = linuxcnc.command()
    error_channel = linuxcnc.error_channel()
    channel = os.environ["TPGSIM_CHANNEL"]
    rows = []
    programs = json.loads(os.environ["TPGSIM_PROGRAMS"])
    # Task takes a moment before it listens.
    wait(stat, lambda s: s.task_state == linuxcnc.STATE_ESTOP, START_LIMIT_S)
    command.state(linuxcnc.STATE_ESTOP_RESET)
    wait(stat, lambda s: s.task_state == linuxcnc.STATE_ESTOP_RESET, 10)
    command.state(linuxcnc.STATE_ON)
    if not wait(stat, lambda s: s.task_state == linuxcnc.STATE_ON, 10):
        rows = [{"program": os.path.basename(p), "seconds": None,
                 "error": "the machine did not turn on"} for p in programs]
        programs = []
    else:
        command.mode(linuxcnc.MODE_MANUAL)
        command.wait_complete(5)
        command.teleop_enable(0)
        command.wait_complete(5)
        command.home(-1)
        command.wait_complete(5)
        wait(stat, lambda s: all(s.homed[:3]), 10)
        errors(error_channel)
    for program in programs:
        row = {"program": os.path.basename(program), "seconds": None, "error": ""}
        command.mode(linuxcnc.MODE_AUTO)
        command.wait_complete(5)
        command.program_open(program)
        command.wait_complete(10)
        samples = tempfile.NamedTemporaryFile(mode="w+", delete=False)
        sampler = subprocess.Popen(["stdbuf", "-oL", "halsampler", "-c", channel], stdout=samples)
        time.sleep(0.5)  # it first drains what the sampler holds from before
        command.auto(linuxcnc.AUTO_RUN, 0)
        started = wait(stat, lambda s: s.interp_state != linuxcnc.INTERP_IDLE, 5)
        finished = started and wait(stat, lambda s: s.interp_state == linuxcnc.INTERP_IDLE,
                                    PROGRAM_LIMIT_S)
        time.sleep(1.0)  # the last samples reach the file
        sampler.terminate()
        try:
            sampler.wait(10)
        except subprocess.TimeoutExpired:
            sampler.kill()
            sampler.wait()
        stat.poll()
        texts = errors(error_channel)
        if not finished:
            row["error"] = "did not finish"
        elif texts:
            row["error"] = "stopped: " + "; ".join(texts).replace(",", " ")
        samples.seek(0)
        moving = [i for i, line in enumerate(samples)
                  if line.split() and abs(float(line.split()[0])) > 1e-9]
        samples.close()
        os.unlink(samples.name)
        if not row["error"] and moving:
            row["seconds"] = (moving[-1] - moving[0] + 1) * SERVO_PERIOD
        elif not row["error"]:
            row["error"] = "no motion"
        rows.append(row)
        command.abort()
        command.wait_complete(5)
    with open(os.environ["TPGSIM_RESULTS"], "w") as out:
        json.dump(rows, out)
    # Leaving the display shuts LinuxCNC down.


if __name__ == "__main__":
    if "--display" in sys.argv:
        display()
    else:
        outer(sys.argv[1:])
