"""The terminal's journal at start-up, as the operator meets it: what it owes
goes to the host before the start-up exchange and is never dropped, a
damaged journal is set aside and said, and a folder where no journal can be
kept stops the start-up."""

import os
import stat
import struct
import unittest
import zlib

from harness import JOURNAL_SIZE, TerminalTestCase, closed_port, read_journal

MENU = ("--card-selection", "0", "--menu", "1 0 14 EXTRATO TERMINAL")


def version1_journal(owed, sale=None):
    """A journal as terminals wrote it before they kept terminal codes
    (version 1, 296 bytes): owed [(type, result, sequence)], sale (phase,
    type, confirmed type, result, sequence) or None."""
    data = bytearray(296)
    data[0:6] = b"VMXJ" + bytes([1, len(owed)])
    for i, (confirmed_type, result, sequence) in enumerate(owed):
        struct.pack_into("<BBxxI", data, 8 + 8 * i, confirmed_type, result, sequence)
    if sale:
        struct.pack_into("<BBBBI", data, 40, *sale)
    struct.pack_into("<I", data, 292, zlib.crc32(bytes(data[:292])))
    return bytes(data)


class JournalAtStartUp(TerminalTestCase):

    def owe_a_confirmation(self):
        """A terminal killed right after it recorded a statement query's
        confirmation, before it sent it."""
        self.start_host(*MENU)
        self.write_settings()
        pane = self.start_terminal(env={"VELMORANDIX_JOURNAL_KILL": "outcome@59"})
        pane.expect("TRANSACAO FINALIZADA")
        self.login(pane)
        self.assertEqual(pane.exit_code(), 137)
        (owed,) = self.journal()["owed"]
        self.assertEqual(owed[:2], (59, 0))
        return owed

    def leave_the_failed_start_up(self, pane):
        pane.expect("ENTER: CONFIGURAR\nOUTRA TECLA: SAIR")
        pane.type("x")

    def test_what_is_owed_goes_first_and_stays_owed_while_the_host_does_not_take_it(self):
        owed = self.owe_a_confirmation()
        # The host takes the connection but does not answer: the start-up
        # does not begin, the terminal says the host is unavailable and
        # keeps what it owes.
        self.host.control("withhold-confirmation")
        before = len(self.host.requests())
        pane = self.start_terminal()
        pane.expect("Erro na Rede")
        pane.expect("Servidor indisponivel!")
        self.leave_the_failed_start_up(pane)
        self.assertEqual(pane.exit_code(), 6)
        self.assertEqual([m.type for m in self.host.requests()[before:]], [10])
        self.assertEqual(self.journal()["owed"], [owed])

        # Answered at the next start: delivered with its own sequence number,
        # then the start-up exchange.
        before = len(self.host.requests())
        self.restart_terminal()
        after = self.host.requests()[before:]
        self.assertEqual([m.type for m in after[:2]], [10, 1])
        self.assertEqual((tuple(after[0].body[:2]), after[0].sequence), (owed[:2], owed[2]))
        self.assertEqual(self.journal(), dict(owed=[], sale=None))

    def test_a_full_journal_with_a_sale_in_flight_delivers_what_it_owes_first(self):
        # Four confirmations owed, the most the journal holds, and a sale
        # stopped before its request left, in a journal of the older format.
        owed = [(59, 0, sequence) for sequence in (1, 2, 3, 4)]
        journal = version1_journal(owed, sale=(1, 52, 52, 1, 5))
        self.start_host(*MENU)
        # The host cannot be reached: nothing is dropped, the sale is kept.
        self.write_settings(port1=closed_port(), port2=closed_port())
        with open(self.path("terminal.journal"), "wb") as f:
            f.write(journal)
        pane = self.start_terminal()
        pane.expect("Jornal: confirmacoes pendentes, venda guardada")
        pane.expect("Servidor indisponivel!")
        self.leave_the_failed_start_up(pane)
        self.assertEqual(pane.exit_code(), 6)
        kept = self.journal()
        self.assertEqual(kept["owed"], owed)
        self.assertEqual((kept["sale"]["type"], kept["sale"]["sequence"]), (52, 5))
        self.assertEqual(self.journal_terminals(), ([1, 1, 1, 1], 1), "the code in force when it was read")

        # The host is there: what was owed goes first, then the sale's own
        # outcome (not carried out), then the start-up.
        self.write_settings()
        self.restart_terminal()
        confirmations = [(tuple(m.body[:2]), m.sequence) for m in self.host.requests(10)]
        self.assertEqual(confirmations[:5], [((59, 0), 1), ((59, 0), 2), ((59, 0), 3), ((59, 0), 4), ((52, 1), 5)])
        self.assertEqual([m.type for m in self.host.requests()][5], 1)
        self.assertEqual(self.journal(), dict(owed=[], sale=None))

    def test_a_damaged_journal_is_set_aside_and_said(self):
        self.start_host(*MENU)
        self.write_settings()
        damaged = bytes(JOURNAL_SIZE)
        with open(self.path("terminal.journal"), "wb") as f:
            f.write(damaged)
        pane = self.start_terminal()
        pane.expect("Jornal danificado, guardado como terminal.journal.damaged-1")
        pane.expect("JORNAL DANIFICADO GUARDADO A PARTE")
        pane.expect("TRANSACAO FINALIZADA")
        with open(self.path("terminal.journal.damaged-1"), "rb") as f:
            self.assertEqual(f.read(), damaged)
        self.assertEqual(self.journal(), dict(owed=[], sale=None))
        self.assertEqual(stat.S_IMODE(os.stat(self.path("terminal.journal")).st_mode), 0o600)

    def test_a_folder_where_no_journal_can_be_kept_stops_the_start_up(self):
        self.start_host(*MENU)
        self.write_settings()
        os.mkdir(self.path("terminal.journal"))  # a folder where the file would be
        pane = self.start_terminal()
        pane.expect("ERRO NO JORNAL DO TERMINAL")
        self.leave_the_failed_start_up(pane)
        self.assertEqual(pane.exit_code(), 7)
        self.assertEqual(self.host.requests(1), [], "no start-up exchange")

    def test_a_first_start_writes_an_empty_journal(self):
        self.idle_terminal(host_options=MENU, reader_options=None)
        with open(self.path("terminal.journal"), "rb") as f:
            self.assertEqual(read_journal(f.read()), dict(owed=[], sale=None))


if __name__ == "__main__":
    unittest.main()
