"""check_docs.py on a small tree (fixture/): every fault it holds is
reported, where it stands, and nothing that holds is."""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
FIXTURE = HERE / "fixture"


def check(*arguments):
    run = subprocess.run([sys.executable, str(HERE / "check_docs.py"), "--source", str(FIXTURE), *arguments],
                         capture_output=True, text=True, timeout=60)
    faults = [line for line in run.stdout.splitlines() if not line.startswith(("    |", " "))][:-1]
    return run.returncode, faults, run.stdout


class Links(unittest.TestCase):
    def test_each_broken_link_and_anchor_is_reported_and_no_other(self):
        status, faults, output = check("links")
        self.assertEqual(status, 1, output)
        self.assertEqual(sorted(faults), [
            "README.md:11: docs/gone.md: no such file",
            "README.md:9: docs/guide.md#no-such-heading: no heading makes #no-such-heading",
            "README.md:9: docs/missing.md: no such file",
            "docs/guide.md:12: ../include/sample.h#L40: sample.h has 3 lines",
            "include/sample.h:2: docs/guide.md#gone: no heading makes #gone",
        ], output)


class Runnable(unittest.TestCase):
    def run_with_tool(self, tool_text, timeout):
        """The fixture's blocks, with build/tool the script given."""
        with tempfile.TemporaryDirectory() as build:
            tool = Path(build) / "tool"
            tool.write_text("#!/bin/sh\n" + tool_text)
            tool.chmod(0o755)
            return check("runnable", "--build", build, "--timeout", str(timeout))

    def test_the_failing_block_is_reported_and_what_a_block_leaves_running_holds_up_nothing(self):
        status, faults, output = self.run_with_tool("exit 0\n", 20)
        self.assertEqual(status, 1, output)
        self.assertEqual(faults, ["README.md:29: the runnable block exits 1"], output)
        self.assertIn("2 runnable blocks: 1 faults", output)

    def test_a_block_past_its_time_is_reported(self):
        status, faults, output = self.run_with_tool("sleep 30\n", 1)
        self.assertEqual(status, 1, output)
        self.assertEqual(faults, ["README.md:22: the runnable block is not done in 1 s",
                                  "README.md:29: the runnable block exits 1"], output)


if __name__ == "__main__":
    unittest.main()
