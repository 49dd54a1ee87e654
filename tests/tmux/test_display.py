"""The console as a two-line display: on a terminal the rows stay put and
entries echo where they stand; to a file a row is written only when its text
changes; and a terminal whose keyboard input has ended stops instead of
waiting for ever."""

import os
import re
import subprocess
import time
import unittest

import harness
from harness import IDLE_PROMPTS, TerminalTestCase, program, wait_until

IDLE_WINDOW_S = 20
# At most this much in the idle window: on a terminal, lines scrolled off the
# top of the screen; to a file, bytes written.
MOST_SCROLLED_LINES = 2
MOST_LOGGED_BYTES = 100
SCREEN_TIME_LINE = re.compile(r"^0001 \d\d/\d\d \d\d:\d\d:\d\d$", re.M)


class IdleScreen(TerminalTestCase):

    def test_an_idle_terminal_neither_scrolls_nor_fills_its_log(self):
        # Two terminals idle side by side against one host: one in a
        # terminal with the reader attached, one without a reader whose
        # standard output is a file.
        self.start_host()
        self.start_reader("--no-card")
        self.write_settings()
        pane = self.start_terminal()
        logged = os.path.join(self.workdir, "logged")
        os.mkdir(logged)
        with open(os.path.join(logged, "terminal.conf"), "wb") as f:
            f.write(harness.settings_record(reader_flag=0, terminal_code=1, port1=self.host.port,
                                            port2=self.host.port, timeout=10))
        log_path = os.path.join(logged, "screen.txt")
        log_pane = harness.Pane(logged, ["sh", "-c", f"exec {program('velmorandix-terminal')} >screen.txt"],
                                {"VELMORANDIX_NO_PAUSE": "1", "TERM": "xterm"})
        self.panes.append(log_pane)

        def log():
            with open(log_path, "rb") as f:
                return f.read()

        pane.expect("\n".join(IDLE_PROMPTS[100]))
        wait_until(lambda: os.path.exists(log_path) and b"OU INSIRA O CARTAO" in log(), 15, "the logged idle screen")
        time.sleep(1)
        scrolled, logged_bytes = pane.scrollback_lines(), len(log())
        first_screen = pane.screen()
        time.sleep(IDLE_WINDOW_S)
        screen = pane.screen()

        self.assertLessEqual(pane.scrollback_lines() - scrolled, MOST_SCROLLED_LINES, screen)
        self.assertLessEqual(len(log()) - logged_bytes, MOST_LOGGED_BYTES, log())
        # One idle screen, whose clock runs, in place.
        self.assertEqual(screen.count("PRESSIONE ENTER\nOU INSIRA O CARTAO"), 1, screen)
        self.assertEqual(len(SCREEN_TIME_LINE.findall(screen)), 1, screen)
        self.assertNotEqual(SCREEN_TIME_LINE.findall(screen), SCREEN_TIME_LINE.findall(first_screen))
        # The log holds the idle screen once, the time line with it.
        self.assertEqual(log().count(b"PRESSIONE ENTER\nOU INSIRA O CARTAO"), 1, log())
        self.assertEqual(len(re.findall(rb"\n0001 \d\d/\d\d ", log())), 1, log())

    def test_a_log_gets_the_screens_an_operator_goes_through(self):
        # The operator menu and back: each screen once, the idle one again.
        self.start_host()
        self.write_settings()
        pane = self.start_terminal(argv=["sh", "-c", f"exec {program('velmorandix-terminal')} >screen.txt"])
        log_path = self.path("screen.txt")

        def log():
            with open(log_path) as f:
                return f.read()

        wait_until(lambda: os.path.exists(log_path) and "PRESSIONE ENTER" in log(), 15, "the idle screen")
        pane.type("@")
        wait_until(lambda: "7 - DOWNLOAD" in log(), 15, "the operator menu")
        pane.key("Escape")
        wait_until(lambda: log().count("PRESSIONE ENTER") == 2, 15, "the idle screen again")
        time.sleep(2)
        self.assertEqual(log().count("PRESSIONE ENTER"), 2, log())
        self.assertEqual(log().count("AUTENTICACAO\n-----"), 1, log())
        self.assertNotIn("\x1b", log())


class EntriesInPlace(TerminalTestCase):

    def test_a_masked_entry_and_the_host_menu_echo_in_place(self):
        pane = self.idle_terminal()
        self.open_operator_menu(pane)
        pane.type("1")
        pane.expect("USUARIO:\n______")
        pane.type("12")
        pane.expect("____12")
        pane.key("BSpace")
        pane.expect("_____1")
        time.sleep(0.3)
        screen = pane.screen()
        # The prompt once, the field below it as it stands now.
        self.assertEqual(screen.count("USUARIO:"), 1, screen)
        self.assertIn("USUARIO:\n_____1", screen)
        self.assertNotIn("____12", screen)


class KeyboardGone(unittest.TestCase):

    def test_a_terminal_whose_input_ends_stops_with_its_own_code(self):
        # No settings file: the settings menu opens; "1" chooses its first
        # field, whose entry then waits for keys that can never come.
        with harness.tempfile.TemporaryDirectory(prefix="vmx-terminal-") as folder:
            run = subprocess.run([program("velmorandix-terminal")], cwd=folder, input=b"1",
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30 * harness.SLOWDOWN,
                                 env={**os.environ, "VELMORANDIX_NO_PAUSE": "1"})
        self.assertEqual(run.returncode, 66, run.stdout)
        self.assertIn(b"TELVORIN?", run.stdout)
        self.assertIn(b"the console input has ended", run.stderr)


if __name__ == "__main__":
    unittest.main()
