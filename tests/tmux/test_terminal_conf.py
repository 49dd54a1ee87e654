"""velmorandix-terminal-conf: a ./terminal.conf written from the command line
is the menu's defaults with the fields asked for, the terminal starts on it,
and a value the record cannot hold is refused with the old file left as it
was."""

import os
import stat
import subprocess
import unittest

from harness import TerminalTestCase, default_settings, parse_settings, program


class TerminalConf(TerminalTestCase):

    def write_conf(self, *options):
        return subprocess.run([program("velmorandix-terminal-conf"), *options], cwd=self.workdir,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def test_the_options_change_their_fields_and_nothing_else(self):
        done = self.write_conf("--terminal", "42", "--host", "10.20.30.40", "--port", "40123",
                               "--timeout", "12", "--com", "12", "--baud", "115200", "--no-reader")
        self.assertEqual(done.returncode, 0, done.stderr)
        record = self.settings_file()
        self.assertEqual(len(record), 156)
        expected = default_settings()
        expected.update(terminal_code=42, host1="10.20.30.40", host2="10.20.30.40", port1=40123,
                        port2=40123, timeout=12, com_port=12, baud=115200, reader_flag=0)
        expected["reserved_nonzero"] = []
        self.assertEqual(parse_settings(record), expected)
        # It holds the access point password and the PIN.
        self.assertEqual(stat.S_IMODE(os.stat(self.path("terminal.conf")).st_mode), 0o600)

    def test_a_value_the_record_cannot_hold_is_refused(self):
        self.assertEqual(self.write_conf("--terminal", "7").returncode, 0)
        before = self.settings_file()
        for options in [("--host", "localhost"), ("--host", "1.2.3.4.5"), ("--host", "256.0.0.1"),
                        ("--port", "0"), ("--port", "65536"), ("--terminal", "10000"),
                        ("--timeout", "0"), ("--timeout", "256"), ("--com", "0"), ("--port", "-1"),
                        ("--port",), ("--colour", "blue")]:
            with self.subTest(options=options):
                done = self.write_conf(*options)
                self.assertEqual(done.returncode, 2)
                self.assertIn("velmorandix-terminal-conf:", done.stderr)
                self.assertEqual(self.settings_file(), before)

    def test_the_terminal_starts_on_the_file(self):
        host = self.start_host()
        done = self.write_conf("--terminal", "1", "--port", str(host.port), "--no-reader")
        self.assertEqual(done.returncode, 0, done.stderr)
        pane = self.start_terminal()
        pane.expect("TRANSACAO FINALIZADA")
        pane.expect("\n0001 ")
        self.assertEqual([m.type for m in host.requests()], [1, 10])


if __name__ == "__main__":
    unittest.main()
