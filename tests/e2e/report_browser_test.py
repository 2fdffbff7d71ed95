#!/usr/bin/env python3
"""The HTML report in a real browser, and simulate spread over GNU parallel.

Run by ctest as: report_browser_test.py TPGSIM SOURCE_DIR [SCREENSHOT]
Headless Chromium loads the report of every example program; the rendered DOM (after the
page's script ran) must hold the plan table, the timeline bars and a drawn toolpath for
every tool, and a screenshot must not be blank. Chromium is found on PATH or through
TPGSIM_CHROMIUM. Outside CI a missing browser or GNU parallel skips its test; in CI it
fails.
"""
import glob
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

TPGSIM = sys.argv[1] if len(sys.argv) > 1 else "build/default/tpgsim"
SOURCE = sys.argv[2] if len(sys.argv) > 2 else "."
SCREENSHOT = sys.argv[3] if len(sys.argv) > 3 else None
PROGRAMS = sorted(glob.glob(os.path.join(SOURCE, "examples", "programs", "MPF.DIR", "*.MPF")))
IN_CI = os.environ.get("CI") == "true"


def need(tool):
    found = shutil.which(tool)
    if found is None and not IN_CI:
        raise unittest.SkipTest(f"{tool} is not installed")
    if found is None:
        raise AssertionError(f"{tool} is not installed (scripts/bootstrap test installs it)")
    return found


def chromium():
    return os.environ.get("TPGSIM_CHROMIUM") or need("chromium")


def browser(args, profile):
    flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--user-data-dir=" + profile]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        flags.append("--no-sandbox")  # Chromium does not start as root otherwise
    return subprocess.run([chromium()] + flags + args, capture_output=True, text=True,
                          timeout=120)


def png_colours(path):
    """The number of distinct colours of an 8-bit RGB or RGBA PNG, counted on a grid."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width, height, kind = 8, b"", 0, 0, 0
    while pos < len(data):
        length, tag = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if tag == b"IHDR":
            width, height, depth, kind = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and kind in (2, 6), f"PNG depth {depth} colour type {kind}"
        elif tag == b"IDAT":
            idat += body
        pos += 12 + length
    step = 3 if kind == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * step
    prev = bytearray(stride)
    colours = set()
    for y in range(height):
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        ftype = raw[y * (stride + 1)]
        for i in range(stride):
            a = row[i - step] if i >= step else 0
            b = prev[i]
            c = prev[i - step] if i >= step else 0
            if ftype == 1:
                row[i] = (row[i] + a) & 255
            elif ftype == 2:
                row[i] = (row[i] + b) & 255
            elif ftype == 3:
                row[i] = (row[i] + (a + b) // 2) & 255
            elif ftype == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = row
        if y % 4 == 0:
            for x in range(0, width, 4):
                colours.add(bytes(row[x * step:x * step + 3]))
    return len(colours)


class ReportInBrowserTest(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.mkdtemp(prefix="tpgsim-browser-")

    def tearDown(self):
        shutil.rmtree(self.temp, ignore_errors=True)

    def plan(self, program):
        run = subprocess.run([TPGSIM, "simulate", program, "--format", "json"],
                             capture_output=True, text=True, timeout=120)
        self.assertIn(run.returncode, (0, 1), run.stderr)
        return json.loads(run.stdout)

    def test_every_example_renders_its_table_timeline_and_toolpath(self):
        chromium()
        self.assertTrue(PROGRAMS, "no example programs found")
        for program in PROGRAMS:
            name = os.path.splitext(os.path.basename(program))[0]
            with self.subTest(program=name):
                page = os.path.join(self.temp, name + ".html")
                run = subprocess.run([TPGSIM, "report", program, "--output", page],
                                     capture_output=True, text=True, timeout=120)
                self.assertIn(run.returncode, (0, 1), run.stderr)
                dom = browser(["--dump-dom", "--virtual-time-budget=10000", "file://" + page],
                              os.path.join(self.temp, "profile-" + name)).stdout
                self.assertIn('data-rendered="1"', dom, "the page's script did not finish")
                plan = self.plan(program)
                rows = re.findall(r'<tr class="entry">', dom)
                self.assertEqual(len(rows), len(plan["entries"]))
                self.assertGreaterEqual(dom.count('class="stretch"'), 1 if plan["entries"] else 0)
                self.assertGreater(dom.count('class="activity"'), 0)
                drawn = {(t, int(d)) for t, d in re.findall(
                    r'<li class="tool" data-tool="([^"]*)" data-edge="\d+" data-drawn="(\d+)"', dom)}
                counts = {}
                for tool, count in drawn:
                    counts[tool] = counts.get(tool, 0) + count
                # Every tool that cut has its toolpath drawn.
                for entry in plan["entries"]:
                    if entry.get("cut_count", 1) == 0:
                        continue
                    self.assertGreater(counts.get(entry["tool"], 0), 0,
                                       f"nothing drawn for tool {entry['tool']}")

    def test_the_report_of_a_run_renders(self):
        chromium()
        page = os.path.join(self.temp, "run-MILL1.html")
        run = subprocess.run([TPGSIM, "run", "MILL1", "--format", "html", "--output", page],
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        dom = browser(["--dump-dom", "--virtual-time-budget=10000", "file://" + page],
                      os.path.join(self.temp, "profile-run")).stdout
        self.assertIn('data-rendered="1"', dom)
        self.assertEqual(len(re.findall(r'<tr class="entry">', dom)), 4)
        self.assertGreater(dom.count('class="stretch"'), 0)

    def test_screenshot_is_not_blank(self):
        chromium()
        program = next(p for p in PROGRAMS if p.endswith("MILL1.MPF"))
        page = os.path.join(self.temp, "MILL1.html")
        subprocess.run([TPGSIM, "report", program, "--output", page], check=True,
                       capture_output=True, timeout=120)
        shot = SCREENSHOT or os.path.join(self.temp, "report.png")
        browser(["--screenshot=" + shot, "--window-size=1280,1300", "--hide-scrollbars",
                 "--virtual-time-budget=10000", "file://" + page],
                os.path.join(self.temp, "profile-shot"))
        self.assertTrue(os.path.exists(shot), "no screenshot was written")
        self.assertGreater(png_colours(shot), 12, "the screenshot is blank")


class ParallelTest(unittest.TestCase):
    def test_programs_spread_over_gnu_parallel_give_the_batch_figures(self):
        parallel = need("parallel")
        batch = subprocess.run([TPGSIM, "simulate", "--format", "json"] + PROGRAMS,
                               capture_output=True, text=True, timeout=300)
        self.assertIn(batch.returncode, (0, 1), batch.stderr)
        summary = {json.loads(line)["program"]: json.loads(line)
                   for line in batch.stdout.splitlines()}
        spread = subprocess.run(
            [parallel, "--will-cite", "--jobs", "2", "--tag", TPGSIM, "simulate", "{}",
             "--format", "json", ":::"] + PROGRAMS, capture_output=True, text=True, timeout=300)
        # --tag prefixes each line with its program; one program's document spans lines.
        documents = {}
        for line in spread.stdout.splitlines():
            program, _, text = line.partition("\t")
            documents[program] = documents.get(program, "") + text + "\n"
        self.assertEqual(set(documents), set(PROGRAMS))
        for program, text in documents.items():
            doc = json.loads(text)
            self.assertAlmostEqual(doc["total_time"], summary[program]["total_time"], places=3)


if __name__ == "__main__":
    # The browser and GNU parallel keep caches and settings in the home folder: theirs is a
    # temporary one.
    home = tempfile.mkdtemp(prefix="tpgsim-e2e-home-")
    for variable in ("HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"):
        os.environ[variable] = home
    try:
        unittest.main(argv=[sys.argv[0], "-v"])
    finally:
        shutil.rmtree(home, ignore_errors=True)
