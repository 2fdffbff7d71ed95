"""The Python binding against the built libtpgsim (TPGSIM_LIBRARY, TPGSIM_SOURCE_DIR)."""

import os
import pathlib
import shutil
import tempfile
import unittest

import tpgsim

SOURCE = pathlib.Path(os.environ.get("TPGSIM_SOURCE_DIR", pathlib.Path(__file__).parents[3]))
PROGRAMS = SOURCE / "examples" / "programs"
PROGRAM = "T1 D1 M6\nS1000 M3\nG0 X0 Y0\nG1 X100 F500\nM30\n"


class Simulate(unittest.TestCase):
    def test_text_gives_its_plan_as_dataclasses(self):
        run = tpgsim.simulate(PROGRAM, name="DEMO")
        self.assertIsInstance(run, tpgsim.Simulation)
        self.assertEqual(run.program, "DEMO")
        self.assertEqual([(e.tool, e.edge) for e in run.entries], [("1", 1)])
        self.assertGreater(run.entries[0].cutting_time, 0)
        self.assertAlmostEqual(run.total_time, run.main_time + run.idle_time, places=2)
        self.assertIsNone(run.alarm)

    def test_file_as_path_or_str_gives_the_same_plan(self):
        path = PROGRAMS / "MPF.DIR" / "MILL1.MPF"
        by_path = tpgsim.simulate(path)
        self.assertEqual(by_path, tpgsim.simulate(str(path)))
        self.assertEqual(by_path.program, "MILL1")
        self.assertTrue(by_path.entries)

    def test_machine_file_is_used(self):
        with tempfile.TemporaryDirectory() as temp:
            machine = pathlib.Path(temp) / "slow.toml"
            shutil.copy(PROGRAMS / "MPF.DIR" / "TURN1.toml", machine)
            run = tpgsim.simulate(PROGRAM, machine=machine)
            self.assertTrue(run.machine)

    def test_alarm_is_a_result(self):
        run = tpgsim.simulate("T1 D1 M6\nG1 X10 F100\nG1 X20 F0\nM30\n")
        self.assertIn("F0", run.alarm or "")
        self.assertIsNotNone(run.alarm)

    def test_errors_carry_status_and_message(self):
        with tempfile.TemporaryDirectory() as temp:
            missing = pathlib.Path(temp) / "NOPE.MPF"
            with self.assertRaises(tpgsim.TpgsimError) as caught:
                tpgsim.simulate(missing)
            self.assertEqual(caught.exception.status_name, "TPGSIM_NOT_FOUND")
            self.assertIn("NOPE.MPF", caught.exception.message)
            bad = pathlib.Path(temp) / "bad.toml"
            bad.write_text("= = =\n")
            with self.assertRaises(tpgsim.TpgsimError) as caught:
                tpgsim.simulate(PROGRAM, machine=bad)
            self.assertEqual(caught.exception.status_name, "TPGSIM_BAD_INPUT")


class Interpret(unittest.TestCase):
    def test_protocol_gives_the_tool_plan(self):
        with tempfile.TemporaryDirectory() as temp:
            shutil.copytree(SOURCE / "examples" / "panel", pathlib.Path(temp) / "panel")
            settings = pathlib.Path(temp) / "host.ini"
            settings.write_text(
                f"[host]\ndata={temp}/data\n[drives]\nP={temp}/panel\n"
                "[registry]\nAppPath=P:\\\n[config]\ndocument=P:\\qtx_cfg.xml\n"
            )
            plan = tpgsim.interpret("PART1", "SM", settings=settings)
            self.assertTrue(plan)
            self.assertIsInstance(plan[0], tpgsim.ToolPlanEntry)
            with self.assertRaises(tpgsim.TpgsimError) as caught:
                tpgsim.interpret("PART1", "XX", settings=settings)
            self.assertEqual(caught.exception.status, 1)


class Version(unittest.TestCase):
    def test_version_is_the_project_version(self):
        cmake = (SOURCE / "CMakeLists.txt").read_text()
        self.assertIn(f"project(tpgsim VERSION {tpgsim.version()} ", cmake)


if __name__ == "__main__":
    unittest.main()
