"""The terminal's state files as the disk and the folder give them: a
journal or a settings file that is there and cannot be read stops the
start-up and is left as it is (only a file that is not there is missing),
a folder where the journal cannot be written back stops it too, a second
terminal in the same folder stops at once, a start removes the temporary
files an ended process left in the middle of a write, and a journal write
that fails (VELMORANDIX_STATE_FAULT) stops each sale before the step it
cannot undo."""

import os
import shutil
import stat
import unittest

from harness import DEFAULT_TIMEOUT, TerminalTestCase, program, wait_until
from test_benefit import card_files, issue
from test_kill_host_sales import NUMBER, TOPUP_MENU, sell_online_top_up
from test_kill_transit import AMOUNT, card_blocks, second_purse

OFFER = "ENTER: CONFIGURAR\nOUTRA TECLA: SAIR"
STATEMENT_MENU = ("--card-selection", "0", "--menu", "1 0 14 EXTRATO TERMINAL")
NOBODY = 65534


def as_nobody(argv):
    """The program run as an unprivileged user, as a terminal is in the
    field: root would read any file and write any folder."""
    return [shutil.which("setpriv"), f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", *argv]


class FilesAtStartUp(TerminalTestCase):

    def journal_owing(self):
        """The bytes of a journal that owes a statement query's confirmation,
        left by a terminal killed right after it recorded it."""
        self.start_host(*STATEMENT_MENU)
        self.write_settings()
        pane = self.start_terminal(env={"VELMORANDIX_JOURNAL_KILL": "outcome@59"})
        pane.expect("TRANSACAO FINALIZADA")
        self.login(pane)
        self.assertEqual(pane.exit_code(), 137)
        with open(self.path("terminal.journal"), "rb") as f:
            return f.read()

    def stopped_with_7(self, pane, *messages):
        for message in messages:
            pane.expect(message)
        pane.expect(OFFER)
        pane.type("x")
        self.assertEqual(pane.exit_code(), 7)

    def unprivileged(self):
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root and setpriv to run the terminal as another user")
        os.chmod(self.workdir, 0o777)
        return as_nobody([program("velmorandix-terminal")])

    # What stands where the file would be: how to make it, the reason the
    # console gives, and whether the terminal runs as nobody.
    def other_users_file(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        os.chmod(self.path(name), 0o600)  # root's
        if os.path.exists(self.path("terminal.journal.lock")):
            os.chown(self.path("terminal.journal.lock"), NOBODY, NOBODY)  # the folder's own terminal's
        return self.unprivileged(), "Permission denied"

    def link_loop(self, name, data):
        os.symlink(name, self.path(name))
        return None, "Too many levels of symbolic links"

    def fifo(self, name, data):
        os.mkfifo(self.path(name))
        return None, "not a regular file"

    def denied_by_the_fault_table(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        self.fault = {"VELMORANDIX_STATE_FAULT": "open:EACCES@1" if name == "terminal.conf" else "open:EACCES@open"}
        return None, "Permission denied"

    KINDS = [("another user's file, 0600", other_users_file), ("a symlink loop", link_loop),
             ("a FIFO", fifo), ("open refused (EACCES)", denied_by_the_fault_table)]

    def lstat_of(self, name):
        status = os.lstat(self.path(name))
        return stat.S_IFMT(status.st_mode), status.st_uid, status.st_size

    def test_a_journal_that_cannot_be_read_stops_the_start_up_and_stays(self):
        for what, make in self.KINDS:
            with self.subTest(what):
                self.fresh_directory()
                owing = self.journal_owing()
                os.remove(self.path("terminal.journal"))
                os.chmod(self.path("terminal.conf"), 0o644)
                self.fault = {}
                argv, reason = make(self, "terminal.journal", owing)
                before = self.lstat_of("terminal.journal")
                requests = len(self.host.requests())
                pane = self.start_terminal(env=self.fault, argv=argv)
                self.stopped_with_7(pane, f"Jornal terminal.journal ilegivel ({reason}): o arquivo fica como esta",
                                    "ERRO NO JORNAL DO TERMINAL")
                self.assertEqual(self.host.requests()[requests:], [], "nothing sent, no start-up")
                self.assertEqual(self.lstat_of("terminal.journal"), before, "left as it was")
                self.assertEqual([n for n in os.listdir(self.workdir) if "damaged" in n or n.endswith(".tmp")], [])
                if stat.S_ISREG(before[0]):
                    with open(self.path("terminal.journal"), "rb") as f:
                        self.assertEqual(f.read(), owing)

    def test_a_settings_file_that_cannot_be_read_stops_the_start_up_and_stays(self):
        for what, make in self.KINDS:
            with self.subTest(what):
                self.fresh_directory()
                self.start_host()
                self.write_settings()
                with open(self.path("terminal.conf"), "rb") as f:
                    written = f.read()
                os.remove(self.path("terminal.conf"))
                self.fault = {}
                argv, reason = make(self, "terminal.conf", written)
                before = self.lstat_of("terminal.conf")
                pane = self.start_terminal(env=self.fault, argv=argv)
                self.stopped_with_7(pane, f"Configuracao terminal.conf ilegivel ({reason}): o arquivo fica como esta",
                                    "Config. ilegivel terminal.conf")
                # Not taken for a first start: no menu on the defaults.
                self.assertNotIn("TELVORIN", pane.output())
                self.assertEqual(self.host.requests(), [])
                self.assertEqual(self.lstat_of("terminal.conf"), before)
                self.assertFalse(os.path.exists(self.path("terminal.journal")))

    def test_a_sound_journal_in_a_folder_where_it_cannot_be_rewritten_stops_the_start_up(self):
        owing = self.journal_owing()
        argv = self.unprivileged()
        open(self.path("terminal.journal.lock"), "a").close()
        for name in ("terminal.conf", "terminal.journal", "terminal.journal.lock"):
            os.chown(self.path(name), NOBODY, NOBODY)
        os.chmod(self.workdir, 0o555)
        requests = len(self.host.requests())
        pane = self.start_terminal(argv=argv)
        self.stopped_with_7(pane, "Jornal terminal.journal nao pode ser gravado nesta pasta",
                            "ERRO NO JORNAL DO TERMINAL")
        self.assertEqual(self.host.requests()[requests:], [])
        with open(self.path("terminal.journal"), "rb") as f:
            self.assertEqual(f.read(), owing)

    def test_a_damaged_journal_set_aside_is_its_owners_alone(self):
        self.start_host(*STATEMENT_MENU)
        self.write_settings()
        with open(self.path("terminal.journal"), "wb") as f:
            f.write(b"not a journal")
        os.chmod(self.path("terminal.journal"), 0o644)
        pane = self.start_terminal()
        pane.expect("JORNAL DANIFICADO GUARDADO A PARTE")
        self.assertEqual(stat.S_IMODE(os.stat(self.path("terminal.journal.damaged-1")).st_mode), 0o600)


class LeftoversOfAWrite(TerminalTestCase):

    def test_a_start_removes_the_temporary_files_of_ended_processes_and_nothing_else(self):
        # No process has a number this high; 1 always runs.
        gone = ["terminal.journal.999999999-1.tmp", "terminal.conf.999999998-17.tmp"]
        files = ["terminal.journal.tmp", "terminal.journal.1-1.tmp", "terminal.journal.999999999-1.tmp.old",
                 "terminal.conf.0999999999-1.tmp", "terminal.conf.4294967296-1.tmp", "terminal.conf.999999999-.tmp",
                 "other.999999999-1.tmp", "link-target"]
        link, folder = "terminal.conf.999999997-1.tmp", "terminal.journal.999999996-1.tmp"
        self.start_host(*STATEMENT_MENU)
        self.write_settings()
        for name in gone + files:
            with open(self.path(name), "w") as f:
                f.write("left")
        os.symlink("link-target", self.path(link))
        os.mkdir(self.path(folder))
        pane = self.start_terminal()
        pane.expect("TRANSACAO FINALIZADA")
        pane.expect("\n0001 ")
        left = set(os.listdir(self.workdir))
        self.assertEqual(sorted(left & set(gone + files + [link, folder])), sorted(files + [link, folder]))
        self.assertEqual(os.readlink(self.path(link)), "link-target")


class TwoTerminalsInOneFolder(TerminalTestCase):

    def test_the_second_stops_and_the_first_goes_on(self):
        self.start_host("--card-selection", "0", "--menu", "1 0 5 VALE COMUM")
        self.start_reader("--no-card")
        self.write_settings()
        first = self.start_terminal()
        first.expect("TRANSACAO FINALIZADA")
        self.login(first)
        first.expect("Terminal Logado")
        self.reader.insert()
        first.settle(0.3)
        card_path = self.path("reader-card.txt")
        before = card_blocks(card_path)
        serial = int.from_bytes(before[0][0:4], "little")
        # The first is in the middle of its sale: the host holds its answer.
        self.host.control("delay 4000 on=52")
        first.key("Enter")
        first.expect("1-VALE COMUM")
        first.type("1")
        first.expect("Saldo VC:")
        first.type(str(AMOUNT))
        first.key("Enter")
        first.expect("Confirma Valor?")
        first.key("Enter")
        wait_until(lambda: [r[4] for r in self.ledger()] == ["pending"], DEFAULT_TIMEOUT, "the sale at the host")

        # The second, against another reader, in the same folder.
        second = self.start_terminal(env={"VELMORANDIX_COM1": self.path("another-reader")})
        second.expect("Outro terminal ja trabalha nesta pasta (terminal.journal.lock)")
        second.expect("OUTRO TERMINAL NESTA PASTA")
        second.expect(OFFER)
        second.type("x")
        self.assertEqual(second.exit_code(), 7)
        self.assertNotIn("Jornal: venda", second.output())

        self.assert_ledger([(52, 59, AMOUNT, str(serial), "done", 0)], timeout=DEFAULT_TIMEOUT)
        self.assertEqual(self.confirmations_of(52), [(52, 0)])
        self.assertEqual(self.confirmations_taken(52), [(52, 0)])
        self.assertEqual(second_purse(card_blocks(card_path)), second_purse(before) + AMOUNT)
        self.assertTrue(first.running())
        self.assertEqual(self.journal(), dict(owed=[], sale=None))


class AFailedJournalWriteBeforeAStepThatCannotBeUndone(TerminalTestCase):
    """The journal's write before the step fails with a full disk: the step
    is not taken, the operator reads why, and after a restart the host has
    heard the truth."""

    def restarted(self, pane):
        self.kill_terminal(pane)
        self.restart_terminal()
        self.assertEqual(self.journal(), dict(owed=[], sale=None))

    def test_the_master_cards_counters_are_not_reset(self):
        sam_path = self.path("sam.card")
        card_path = self.path("card.card")
        issue("sam", sam_path)
        issue("master", card_path, "--records", 26)
        self.start_host("--card-selection", "0", "--menu", "1 0 18 DESCARGA MESTRE")
        self.start_reader("--no-card", "--sam", sam_path, "--benefit-card", card_path)
        self.write_settings()
        counters = card_files(card_path)["A002"][3:8]
        pane = self.start_terminal(env={"VELMORANDIX_STATE_FAULT": "write:ENOSPC@card@4"})
        pane.expect("TRANSACAO FINALIZADA")
        self.login(pane)
        pane.expect("Terminal Logado")
        pane.key("Enter")
        pane.expect("1-DESCARGA MESTRE")
        pane.type("1")
        pane.expect("ERRO AO GRAVAR JORNAL")
        pane.expect("ERRO AO ENVIAR LOGS")
        self.assertNotIn("LOG ENVIADO", pane.output())
        self.assertEqual(card_files(card_path)["A002"][3:8], counters, "the card keeps its log")
        told = [tuple(m.body[:2]) for m in self.host.requests(10) if m.body[:1] in ([4], [25])]
        self.assertEqual(told[-1], (4, 23))
        self.restarted(pane)
        self.assertEqual(card_files(card_path)["A002"][3:8], counters)
        self.assert_query("SELECT block, blocks, confirmed_result FROM benefit_log_blocks ORDER BY id",
                          [(1, 2, 0), (2, 2, 23)])

    def test_the_online_top_ups_receipt_is_not_printed(self):
        self.start_host(*TOPUP_MENU)
        self.write_settings()
        pane = self.start_terminal(env={"VELMORANDIX_STATE_FAULT": "write:ENOSPC@printing@55"})
        pane.expect("TRANSACAO FINALIZADA")
        self.login(pane)
        pane.expect("Terminal Logado")
        sell_online_top_up(pane)
        pane.expect("ERRO AO GRAVAR JORNAL")
        pane.expect("Transacao\nCancelada")
        self.assertNotIn("Imprimindo\nRecibo", pane.output())
        self.assertNotIn("Impresso com", pane.output())
        self.assert_ledger([(55, 501, 2000, NUMBER, "reversed", 91)])
        self.restarted(pane)
        self.assert_ledger([(55, 501, 2000, NUMBER, "reversed", 91)])
        self.assertEqual(self.confirmations_taken(55), [(55, 91)])


if __name__ == "__main__":
    unittest.main()
