"""A terminal session replayed from its field trace: the host's messages of a
start-up and a login, recorded with VELMORANDIX_TRACE, answered by
vmx-host-emu --replay to a terminal started afresh; a message that differs
from the trace's is shown with the trace's line and gets no answer."""

import re
import unittest

from harness import HostEmulator, TerminalTestCase, program, wait_until


class HostSessionReplay(TerminalTestCase):

    def recorded_login(self):
        """The trace of a terminal's start-up and an operator's login."""
        trace_path = self.path("field.trace")
        pane = self.idle_terminal(reader_options=None, env={"VELMORANDIX_TRACE": trace_path})
        self.login(pane)
        pane.expect("Terminal Logado")
        with open(trace_path) as f:
            return f.read()

    def replaying_terminal(self, trace):
        """A fresh folder, the host replaying trace, and a terminal at its idle
        screen against it; the replay's process."""
        self.fresh_directory()
        trace_path = self.path("field.trace")
        with open(trace_path, "w") as f:
            f.write(trace)
        replay = self.start([program("vmx-host-emu"), "--replay", trace_path, "--port", "0"], "replay")
        port = int(replay.first_line())
        self.write_settings(terminal_code=1, port1=port, port2=port, timeout=10)
        pane = self.start_terminal()
        pane.expect("TRANSACAO FINALIZADA")
        return replay, pane

    def test_a_recorded_login_replays_and_a_differing_one_is_shown_with_its_line(self):
        trace = self.recorded_login()
        messages = len(re.findall(r"^\d+ HTX ", trace, re.M))
        self.assertIn(" HRX ", trace)

        replay, pane = self.replaying_terminal(trace)
        self.login(pane)
        pane.expect("Terminal Logado")
        replay.stop()
        self.assertEqual(replay.proc.returncode, 0, replay.stderr())
        self.assertIn(f"{messages} of the trace's {messages} messages answered", replay.stderr())

        # Another operator: the login's user field differs from the trace's
        # (its password, masked there, would match anything).
        login_line = next(number for number, line in enumerate(trace.splitlines(), 1)
                          if " HTX " in line and "**" in line)
        replay, pane = self.replaying_terminal(trace)
        self.login(pane, user="000002", password=HostEmulator.PASSWORD)
        wait_until(lambda: replay.proc.poll() is not None, 15, "the replay to exit")
        self.assertEqual(replay.proc.returncode, 1)
        said = replay.stderr()
        self.assertIn(f"vmx-host-emu: replay: the message differs from the trace's at line {login_line}", said)
        recorded = trace.splitlines()[login_line - 1].split(" HTX ", 1)[1]
        received = recorded.replace("30 31 00", "30 32 00", 1)  # 000001 became 000002
        self.assertIn(f"\n  trace:    {recorded}\n  received: {received}\n", said)
        self.assertNotIn("Terminal Logado", pane.printed_since())


if __name__ == "__main__":
    unittest.main()
