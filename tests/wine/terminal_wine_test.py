"""velmorandix-terminal.exe under Wine, in a real terminal: the Windows
launcher runs in a tmux pane as an operator starts it, its reader on COM1
through the Wine prefix's registry mapping (a link aimed at the reader
emulator's pseudo-terminal), its host vmx-host-emu on 127.0.0.1.

Start-up (which removes the temporary files a write cut off left), a login
and the terminal's statement; a transit recharge sale; the guarded settings
entry and a failed start-up's exit status. Wine 8 passes the arrow keys on
as 224 and a code, which the terminal must drop; a lone Esc never reaches
_getch there, so the Esc paths are proved by the Linux tests alone.

usage: terminal_wine_test.py --exe PATH|--no-mingw --work DIR [--require]
  --exe       the cross build's velmorandix-terminal.exe
  --no-mingw  mingw-w64 was not found, so there is no .exe
  --work      the Wine tests' directory of the build tree (the shared prefix
              and its port links)
  --require   a missing mingw-w64, Wine or tmux fails the run instead of
              skipping it
VMX_BUILD_DIR and VMX_SOURCE_DIR name the Linux build and the source tree.
Exit status: 0 passed, 1 failed, 77 skipped.
"""

import argparse
import datetime
import os
import re
import shutil
import socket
import subprocess
import sys
import time
import unittest

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tmux"))

import harness  # noqa: E402  (found through the path above)
from harness import HostEmulator, TerminalTestCase  # noqa: E402

# Set by main() from the command line.
TERMINAL_EXE = ""
WORK = ""
WINE_ENVIRONMENT = {}

# Wine's console draws in the pane with cursor movements: a blank is "erase
# to the end of the line, one column right", a new screen a cursor position.
CURSOR_RIGHT = re.compile(rb"\x1b\[(\d*)C")
CURSOR_POSITION = re.compile(rb"\x1b\[[0-9;]*H")
BLANK_LINE = re.compile(rb"\n[ \t]*(?=\n)")

# Extended keys as Wine's console hands them to _getch (224 and a code);
# the terminal drops them.
ARROW_KEYS = ("Up", "Down", "Left", "Right")


class WinePane(harness.Pane):
    """A pane whose log reads as the screen does under Wine's console."""

    def output(self):
        raw = CURSOR_RIGHT.sub(lambda m: b" " * int(m.group(1) or 1), self.raw_output())
        raw = CURSOR_POSITION.sub(b"\n", raw)
        # The console redraws rows in place, moving between them: the blank
        # lines those moves leave in this reading are no text of the screen's.
        raw = BLANK_LINE.sub(b"", harness.ANSI.sub(b"", raw))
        return raw.decode(errors="replace")


class WineTerminalTestCase(TerminalTestCase):
    """The .exe in a pane, with COM1 of the shared prefix led to this test's
    reader emulator."""

    def start_reader(self, *options):
        reader = super().start_reader(*options)
        link = os.path.join(WORK, "ports", "com1")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(reader.device, link)
        return reader

    def start_wine_terminal(self, *args, env=None):
        environment = {"VELMORANDIX_NO_PAUSE": "1", "TERM": "xterm", **WINE_ENVIRONMENT,
                       # The Windows edition finds its reader through the
                       # registry; this Linux setting must not matter.
                       "VELMORANDIX_COM1": "/nonexistent", **(env or {})}
        name = "pane" if not self.panes else f"pane{len(self.panes) + 1}"
        pane = WinePane(self.workdir, ["wine", TERMINAL_EXE, *args], environment, name=name)
        self.panes.append(pane)
        return pane

    def tearDown(self):
        for pane in self.panes:
            pane.close()
        # The prefix's server ends with its last program; a program that
        # outlived its pane is ended with it.
        environment = {**os.environ, **WINE_ENVIRONMENT}
        try:
            subprocess.run(["wineserver", "-w"], env=environment, timeout=30)
        except subprocess.TimeoutExpired:
            subprocess.run(["wineserver", "-k"], env=environment, timeout=30)
        super().tearDown()

    def log_in_from_idle(self, pane):
        """Enter at the idle screen opens the operator menu (no one is
        logged in): the sample operator logs in with its password."""
        pane.expect("PRESSIONE ENTER")
        pane.key("Enter")
        pane.expect("7 - DOWNLOAD")
        pane.type("1")
        pane.expect("USUARIO:")
        pane.type("1")
        pane.key("Enter")
        pane.expect("SENHA:")
        pane.type(HostEmulator.PASSWORD)
        pane.key("Enter")
        pane.expect("Terminal Logado")

    def date_typed(self):
        day, month = self.today()
        return f"{day:02d}{month:02d}{datetime.date.today().year % 100:02d}"


class TerminalUnderWine(WineTerminalTestCase):

    def test_startup_login_and_the_terminal_statement(self):
        self.start_host()
        self.start_reader("--no-card")
        self.write_settings()
        # What a process ended in the middle of a write left goes at the
        # start; a name of another shape stays.
        leftover, other = self.path("terminal.conf.999999999-1.tmp"), self.path("terminal.conf.tmp")
        for name in (leftover, other):
            open(name, "w").close()
        pane = self.start_wine_terminal("--service")

        # The guarded entry first: arrow keys count as no key of its code.
        pane.expect("Iniciando...", timeout=60)
        pane.key(*ARROW_KEYS)
        pane.type(harness.build_setting("VMX_SERVICE_ENTRY_CODE"))
        pane.expect("ENTER password:")
        pane.type("0")
        pane.key("Enter")  # a wrong password changes nothing and goes on

        # Start-up: the reader on COM1, then the host's start-up exchange.
        pane.expect_all("REDE QUELMARINDO", "Inicializando Serial ...", "Carregando Serial PIC ...",
                        "Conectando Servidor", "TRANSACAO FINALIZADA")
        self.assertNotIn("Ausente", pane.output())
        day, month = self.today()
        pane.expect(f"\n0001 {day:02d}/{month:02d} ")
        pane.expect("PRESSIONE ENTER\nOU INSIRA O CARTAO")
        self.assertEqual([m.type for m in self.host.requests()], [1, 10])
        self.assertEqual((os.path.exists(leftover), os.path.exists(other)), (False, True))

        # Login: Backspace takes back a digit typed wrong.
        pane.key("Enter")
        pane.expect("FAVOR FAZER    LOGIN")
        pane.expect("7 - DOWNLOAD")
        pane.type("1")
        pane.expect("USUARIO:")
        pane.type("12")
        pane.expect("____12")
        pane.key("BSpace")
        pane.expect("_____1")
        pane.key(*ARROW_KEYS)
        pane.key("Enter")
        pane.expect("SENHA:")
        pane.type(HostEmulator.PASSWORD)
        pane.key("Enter")
        pane.expect("Terminal Logado")
        login = self.host.requests(type=59)[-1]
        self.assertEqual(login.body[:11], [1, 0, 0, 6, 0, *b"000001"])
        self.assertEqual(len(login.body), 23)

        # The terminal's statement of today from the host's menu.
        pane.expect("PRESSIONE ENTER")
        pane.key("Enter")
        pane.expect("1-RELATORIOS")
        pane.type("1")
        pane.expect("1-EXTRATO TERMINAL")
        pane.type("1")
        pane.expect("Extrato do dia:")
        pane.type(self.date_typed())
        pane.key("Enter")
        pane.expect("SENHA MESTRE:")
        pane.type(HostEmulator.MASTER)
        pane.key("Enter")
        receipt = pane.expect_all("EXTRATO DO TERMINAL 0001", f"DIA {day:02d}/{month:02d}/", "000001 LOGIN",
                                  "TOTAL")
        self.assertIn("Imprimindo", receipt)
        year = datetime.date.today().year % 100
        report = self.host.requests(type=54)[-1]
        self.assertEqual(len(report.body), 17)
        self.assertEqual(report.body[:9], [34, day, month, year, day, month, year, 6, 0])
        # The idle screen again, and the terminal still running.
        pane.expect(f"\n0001 {day:02d}/{month:02d} ")
        self.assertTrue(pane.running())

    def test_a_transit_recharge_sale(self):
        # A card presented starts the common pass (VC) recharge.
        self.start_host("--card-selection", "5")
        self.start_reader("--no-card")
        self.write_settings()
        card_path = self.path("reader-card.txt")
        pane = self.start_wine_terminal()
        pane.expect("TRANSACAO FINALIZADA", timeout=60)
        self.log_in_from_idle(pane)

        self.reader.insert()
        pane.expect("VALE COMUM")
        pane.expect("Saldo VC:0,00")
        pane.type("1250")
        pane.key("Enter")
        pane.expect("Confirma Valor?")
        pane.expect("R$ 12,50")
        pane.key("Enter")
        pane.expect_all("Efetuando", "Imprimindo", "RECARGA VALE COMUM", "VALOR R$ 12,50", "Saldo VC:12,50",
                        "Retire")
        self.reader.remove()
        with open(card_path) as f:
            blocks = [bytes.fromhex(line.strip()) for line in f if line.strip()]
        purse2 = sum(int.from_bytes(blocks[n][0:4], "little", signed=True) for n in (29, 33))
        self.assertEqual(purse2, 1250)
        confirmations = [m.body[:2] for m in self.host.requests(type=10)]
        self.assertIn([52, 0], confirmations)

    def test_a_sale_stopped_dead_is_confirmed_at_the_next_start(self):
        # The Windows journal: the terminal ends itself right after it
        # recorded the sale's outcome, before it sent the confirmation.
        self.start_host("--card-selection", "5")
        self.start_reader("--no-card")
        self.write_settings()
        pane = self.start_wine_terminal(env={"VELMORANDIX_JOURNAL_KILL": "outcome@52"})
        pane.expect("TRANSACAO FINALIZADA", timeout=60)
        self.log_in_from_idle(pane)
        self.reader.insert()
        pane.expect("Saldo VC:0,00")
        pane.type("1250")
        pane.key("Enter")
        pane.expect("Confirma Valor?")
        pane.key("Enter")
        self.assertEqual(pane.exit_code(timeout=60), 137)
        self.assertEqual(self.journal()["owed"][-1][:2], (52, 0))
        self.assertEqual([row[4:] for row in self.ledger()], [("pending", None)])

        pane = self.start_wine_terminal()
        pane.expect("TRANSACAO FINALIZADA", timeout=60)
        harness.wait_until(lambda: [row[4:] for row in self.ledger()] == [("done", 0)], 10, "the sale done")
        self.assertEqual(self.journal(), dict(owed=[], sale=None))

    def test_the_idle_screen_stays_put(self):
        # The console API redraws the rows in place: twenty seconds of idle
        # passes scroll nothing off the top of the pane.
        self.start_host()
        self.start_reader("--no-card")
        self.write_settings()
        pane = self.start_wine_terminal()
        pane.expect("PRESSIONE ENTER\nOU INSIRA O CARTAO", timeout=60)
        time.sleep(2)
        scrolled = pane.scrollback_lines()
        time.sleep(20)
        screen = pane.screen()
        self.assertLessEqual(pane.scrollback_lines() - scrolled, 2, screen)
        self.assertEqual(screen.count("OU INSIRA O CARTAO"), 1, screen)
        self.assertTrue(pane.running())

    def test_a_failed_startup_exits_with_its_code(self):
        # A host port that nobody listens on: the connect is refused at once.
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        self.write_settings(reader_flag=0, terminal_code=1, port1=port, port2=port, timeout=10)
        pane = self.start_wine_terminal()
        pane.expect_all("Conectando Servidor", "Servidor indisponivel!", "ENTER: CONFIGURAR",
                        "OUTRA TECLA: SAIR", timeout=60)
        pane.type("x")
        # Wine may take a while to end a process on a busy machine.
        self.assertEqual(pane.exit_code(timeout=60), 6)


def main():
    global TERMINAL_EXE, WORK, WINE_ENVIRONMENT
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe")
    parser.add_argument("--no-mingw", action="store_true")
    parser.add_argument("--work", required=True)
    parser.add_argument("--require", action="store_true")
    args = parser.parse_args()

    def skip(reason):
        if args.require:
            print(f"ERROR: {reason} (the Windows terminal must be tested here)")
            sys.exit(1)
        print(f"SKIPPED: {reason}")
        sys.exit(SKIP)

    if args.no_mingw or not args.exe:
        skip("i686-w64-mingw32-g++ (mingw-w64) was not found when this build was configured, so "
             "velmorandix-terminal.exe was not built; install g++-mingw-w64-i686 and configure again")
    if not (shutil.which("wine") and shutil.which("wineserver")):
        skip("Wine is not installed (dpkg --add-architecture i386; apt-get install wine wine32:i386)")
    if not shutil.which("tmux"):
        skip("tmux is not installed")
    if not os.path.isfile(args.exe):
        print(f"ERROR: {args.exe} is missing: build first")
        sys.exit(1)

    # The pane runs in the test's own directory.
    TERMINAL_EXE = os.path.abspath(args.exe)
    WORK = os.path.abspath(args.work)
    prefix = subprocess.run(["bash", os.path.join(HERE, "wine_prefix.sh"), WORK],
                            stdout=subprocess.PIPE, text=True)
    if prefix.returncode != 0:
        print("ERROR: the Wine prefix could not be made")
        sys.exit(1)
    WINE_ENVIRONMENT = dict(line.split("=", 1) for line in prefix.stdout.splitlines())
    # No window for anything Wine starts, as in CI.
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        os.environ.pop(name, None)

    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
