#!/usr/bin/env python3
"""Figures of the HTML report and of simulate over many programs, as Markdown tables.

  bench/report_bench.py [TPGSIM]        (default: build/default/tpgsim)

1. A generated program of 500 000 blocks with 50 tools: the report's size, the time
   `tpgsim report` takes, and the time headless Chromium needs from navigation to the end
   of the page's script (the page's own performance.now(), median of 3 loads).
2. A generated folder of 1000 programs: `tpgsim simulate FOLDER` wall time and programs
   per second for 1, 2, 4, ... jobs up to the machine's cores.
Everything is written below one temporary folder, removed at the end.
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TPGSIM = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/default/tpgsim")


def program(blocks, tools, seed):
    lines = ["G90 G17 G71", "F1200 S8000 M3"]
    per_tool = blocks // tools
    for t in range(1, tools + 1):
        lines.append(f"T{t} M6")
        lines.append("G0 X0 Y0 Z5")
        lines.append("G1 Z-1")
        for i in range(per_tool - 3):
            k = i + seed
            if i % 50 == 25:
                lines.append(f"G2 X{(k % 97) * 0.7:.3f} Y{(k % 89) * 0.9:.3f} CR=60")
            else:
                lines.append(f"G1 X{(k % 97) * 0.7:.3f} Y{(k % 89) * 0.9 + (k % 7) * 0.05:.3f}")
    lines.append("M30")
    return "\n".join(lines) + "\n"


def chromium_ms(page, profile):
    flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--user-data-dir=" + profile, "--dump-dom"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")
    dom = subprocess.run(["chromium"] + flags + ["file://" + page], capture_output=True,
                         text=True, timeout=300).stdout
    found = re.search(r'data-render-ms="(\d+)"', dom)
    if not found:
        raise SystemExit("the report did not render in Chromium")
    return int(found.group(1))


def main():
    work = tempfile.mkdtemp(prefix="tpgsim-report-bench-")
    try:
        big = os.path.join(work, "BIG.MPF")
        with open(big, "w") as f:
            f.write(program(500_000, 50, 0))
        page = os.path.join(work, "BIG.html")
        start = time.monotonic()
        subprocess.run([TPGSIM, "report", big, "--output", page], check=True,
                       capture_output=True)
        report_s = time.monotonic() - start
        size = os.path.getsize(page)
        loads = [chromium_ms(page, os.path.join(work, f"p{i}")) for i in range(3)]
        print("| program | report size | `tpgsim report` | page ready in Chromium (median of 3) |")
        print("|---|---|---|---|")
        print(f"| 500 000 blocks, 50 tools | {size / 1e6:.1f} MB | {report_s:.2f} s | "
              f"{statistics.median(loads)} ms |")
        print()

        folder = os.path.join(work, "library")
        os.makedirs(folder)
        for i in range(1000):
            with open(os.path.join(folder, f"P{i:04d}.MPF"), "w") as f:
                f.write(program(10_000, 4, i))
        cores = os.cpu_count() or 1
        jobs, j = [], 1
        while j < cores:
            jobs.append(j)
            j *= 2
        jobs.append(cores)
        print(f"| jobs | 1000 programs of 10 000 blocks | programs/s | speed-up |")
        print("|---|---|---|---|")
        base = None
        for j in jobs:
            start = time.monotonic()
            subprocess.run([TPGSIM, "simulate", folder, "--jobs", str(j), "--format", "csv"],
                           check=True, capture_output=True)
            wall = time.monotonic() - start
            base = base or wall
            print(f"| {j} | {wall:.2f} s | {1000 / wall:.0f} | {base / wall:.2f} × |")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
