"""A benefit card's load and a master card's upload stopped dead at each of
their steps, and the terminal started again in the same folder: SIGKILL
from outside while the host or the reader holds it at a step, or the
terminal ending itself right after a named write of its journal
(VELMORANDIX_JOURNAL_KILL). After the restart the host's ledger holds the
true outcome, taken once, the card agrees with it, and the journal is
empty."""

import time
import unittest

from harness import DEFAULT_TIMEOUT, TerminalTestCase, wait_until, write_control
from test_benefit import card_files, issue

MENU = ("--card-selection", "0", "--menu", "1 0 19 BONUS E TAXI", "--menu", "2 0 18 DESCARGA MESTRE")
CARD_NUMBER = 0x00012345  # the card the host's sample data credits with R$ 15,00
CREDIT = 1500
BALANCE = 2000
LOAD_ROWS = "SELECT card, reference, amount, balance, confirmed_result FROM benefit_loads ORDER BY id"
BLOCK_ROWS = "SELECT block, blocks, confirmed_result FROM benefit_log_blocks ORDER BY id"
# The reader holds its answer to an APDU this long (the APDU itself is
# carried out at once).
HOLD_MS = 2500
# An answer past the card's deadline of 10 s: the terminal has stopped
# waiting for it, the card has carried the APDU out.
LATE_MS = 10500


class BenefitKilled(TerminalTestCase):

    def ready(self, card, kill_at=None, reader_fault=None, host_control=None):
        self.sam_path = self.path("sam.card")
        self.card_path = self.path("card.card")
        issue("sam", self.sam_path)
        issue(*card(self.card_path))
        self.start_host(*MENU)
        self.start_reader("--no-card", "--sam", self.sam_path, "--benefit-card", self.card_path,
                          *(("--fault", reader_fault) if reader_fault else ()))
        self.write_settings()
        pane = self.start_terminal(env={"VELMORANDIX_JOURNAL_KILL": kill_at} if kill_at else None)
        pane.expect("TRANSACAO FINALIZADA")
        self.login(pane)
        pane.expect("Terminal Logado")
        if host_control:
            self.host.control(host_control)
        self.before = card_files(self.card_path)
        return pane

    def choose(self, pane, item):
        pane.key("Enter")
        pane.expect("1-BONUS E TAXI")
        pane.type(item)

    def told(self):
        return [tuple(m.body[:2]) for m in self.host.requests(10) if m.body[:1] in ([4], [25])]

    def stop_and_restart(self, pane, kill_at, hold, remove_card=False):
        """Stops the terminal (by its journal, or with SIGKILL once hold is
        true), starts it again once the reader is free; what the restarted
        terminal told the host."""
        if kill_at:
            self.assertEqual(pane.exit_code(), 137)
        else:
            wait_until(hold, DEFAULT_TIMEOUT, "the step held")
            self.kill_terminal(pane)
            time.sleep(HOLD_MS / 1000 + 0.5)
        if remove_card:
            self.reader_control("remove-benefit")
        before = len(self.told())
        self.restart_terminal()
        self.assertEqual(self.journal(), dict(owed=[], sale=None))
        return self.told()[before:]

    def reader_control(self, line):
        write_control(self.reader.control_path, line)
        time.sleep(0.3)


class BenefitLoadKilled(BenefitKilled):

    def load_rows(self):
        return self.query(LOAD_ROWS)

    def newest_log_kind(self):
        records = card_files(self.card_path)["3F03"]
        return records[0][15] if records else None

    def balance(self):
        return int.from_bytes(card_files(self.card_path)["A004"][0:4], "big")

    def test_each_step(self):
        # A card with no debit to upload: the load is the only sale.
        card = lambda p: ("user", p, "--balance", BALANCE)
        grant = lambda result: [(CARD_NUMBER, 1, CREDIT, BALANCE, result)]
        cards_balance_untouched = (BALANCE, False)
        credited = (BALANCE + CREDIT, True)
        steps = [
            # name, how it stops, the load row(s), what the host is told, (balance, certified)
            ("before the request left", dict(kill_at="sale@25"), [], [(25, 1)], cards_balance_untouched),
            ("while the host answered", dict(host_control="delay 3000 on=25",
                                             hold=lambda: self.load_rows() == grant(None)),
             grant(1), [(25, 1)], cards_balance_untouched),
            ("before the card was touched", dict(kill_at="card@25"), grant(4), [(25, 4)], cards_balance_untouched),
            ("after the log record", dict(reader_fault=f"slow:slot=4,ins=0xDC,delay={HOLD_MS}",
                                          hold=lambda: self.newest_log_kind() == 7),
             grant(7), [(25, 7)], cards_balance_untouched),
            ("after the credit, before the certificate",
             dict(reader_fault=f"slow:slot=4,ins=0x32,delay={HOLD_MS}",
                  hold=lambda: self.balance() == BALANCE + CREDIT),
             grant(0x20), [(25, 0x20)], (BALANCE + CREDIT, False)),
            ("after the certificate", dict(reader_fault=f"slow:slot=4,ins=0xD6,skip=1,delay={HOLD_MS}",
                                           hold=lambda: card_files(self.card_path)["A003"][0:2] == b"\0\x01"),
             grant(0), [(25, 0)], credited),
            ("after the outcome was recorded", dict(kill_at="outcome@25"), grant(0), [(25, 0)], credited),
            ("after the host took the confirmation, unanswered",
             dict(host_control="withhold-confirmation", hold=lambda: (25, 0) in self.told()),
             grant(0), [(25, 0)], credited),
            ("after the host took the confirmation", dict(kill_at="taken@25"), grant(0), [], credited),
            ("before the card was touched, the card gone", dict(kill_at="card@25", remove_card=True),
             grant(66), [(25, 66)], cards_balance_untouched),
        ]
        for name, how, rows, told, (balance, certified) in steps:
            with self.subTest(step=name):
                self.fresh_directory()
                pane = self.ready(card, how.get("kill_at"), how.get("reader_fault"), how.get("host_control"))
                self.choose(pane, "1")
                self.assertEqual(self.stop_and_restart(pane, how.get("kill_at"), how.get("hold"),
                                                       how.get("remove_card", False)), told)
                self.assert_query(LOAD_ROWS, rows)
                self.assertEqual(self.balance(), balance)
                reference = int.from_bytes(card_files(self.card_path)["A003"][0:2], "big")
                self.assertEqual(reference == 1, certified, "the certificate carries the granted reference")
                if rows and rows[0][4] == 0:
                    self.assertEqual(self.confirmations_taken(25), [(25, 0)], "taken once")


    def test_a_late_answer_to_a_write_is_told_as_what_the_card_holds(self):
        """The reader answers one APDU of the load after the card's deadline,
        the card having carried it out. The terminal reads the card back:
        the host is told once what it holds, and the operator sees the same.
        The writes are those where the card's reading changes what the
        failed step alone would say: the log record (logged, not "nothing
        written"), the credit (credited, not "not credited"), the
        certificate (done); and the credit with the card taken out before it
        could be read back. (A late load record is told 7, as its refusal.)"""
        late = lambda ins, skip=0: f"slow:slot=4,ins={ins},skip={skip},delay={LATE_MS}"
        outcomes = ("TRANSACAO CONCLUIDA", "ERRO AO DEBITAR", "ERRO DE ESCRITA NO CARTAO",
                    "VENDA INTERROMPIDA RESULTADO INCERTO")
        done, logged, not_certified, unknown = outcomes
        cases = [
            # the late write, the card taken out once credited, what the
            # operator sees, the code the host is told, the card's balance
            # and whether it is certified
            (late(0xDC), False, logged, 7, BALANCE, False),
            (late(0x32), False, not_certified, 0x20, BALANCE + CREDIT, False),
            (late(0xD6, skip=1), False, done, 0, BALANCE + CREDIT, True),  # the first 0xD6: the load record
            (late(0x32), True, unknown, 66, BALANCE + CREDIT, False),
        ]
        for fault, card_taken, screen, code, balance, certified in cases:
            with self.subTest(fault=fault, card_taken=card_taken):
                self.fresh_directory()
                pane = self.ready(lambda p: ("user", p, "--balance", BALANCE), reader_fault=fault)
                self.choose(pane, "1")
                pane.expect("Efetuando Recarga...")
                if card_taken:
                    wait_until(lambda: self.balance() == BALANCE + CREDIT, DEFAULT_TIMEOUT, "the credit")
                    self.reader_control("remove-benefit")
                printed = pane.expect(screen, timeout=LATE_MS / 1000 + DEFAULT_TIMEOUT) + pane.expect("\n0001 ")
                self.assertEqual([other for other in outcomes if other in printed], [], "another outcome shown")
                self.assertEqual(self.told(), [(25, code)])
                self.assert_query(LOAD_ROWS, [(CARD_NUMBER, 1, CREDIT, BALANCE, code)])
                self.assertEqual(self.confirmations_taken(25), [(25, code)], "taken once")
                self.assertEqual(self.newest_log_kind(), 7, "the load's log record")
                self.assertEqual(self.balance(), balance)
                reference = int.from_bytes(card_files(self.card_path)["A003"][0:2], "big")
                self.assertEqual(reference == 1, certified, "the certificate carries the granted reference")
                self.assertEqual(self.journal(), dict(owed=[], sale=None))

    def test_a_load_torn_twice_is_told_against_the_card_before_the_first(self):
        # The first attempt is cut off after the credit: told 32. The host
        # offers the grant again; the retry, with only the certificate left,
        # is stopped before it touches the card: still credited and not
        # certified, 32 again (not "nothing written").
        pane = self.ready(lambda p: ("user", p, "--balance", BALANCE),
                          reader_fault=f"slow:slot=4,ins=0x32,delay={HOLD_MS}")
        self.choose(pane, "1")
        wait_until(lambda: self.balance() == BALANCE + CREDIT, DEFAULT_TIMEOUT, "the credit")
        self.kill_terminal(pane)
        time.sleep(HOLD_MS / 1000 + 0.5)
        before = len(self.told())
        pane = self.start_terminal(env={"VELMORANDIX_JOURNAL_KILL": "card@25"})
        pane.expect("TRANSACAO FINALIZADA")
        self.login(pane)
        pane.expect("Terminal Logado")
        self.assertEqual(self.told()[before:], [(25, 0x20)])
        self.choose(pane, "1")
        self.assertEqual(pane.exit_code(), 137)
        before = len(self.told())
        self.restart_terminal()
        self.assertEqual(self.told()[before:], [(25, 0x20)])
        self.assertEqual(self.journal(), dict(owed=[], sale=None))
        self.assertEqual(self.balance(), BALANCE + CREDIT)
        self.assertEqual(card_files(self.card_path)["A003"][0:2], b"\0\0", "not certified")
        self.assertEqual([row[4] for row in self.load_rows()], [0x20, 0x20])


class MasterUploadKilled(BenefitKilled):

    def block_rows(self):
        return self.query(BLOCK_ROWS)

    def counters(self):
        return card_files(self.card_path)["A002"][3:8]

    def test_each_step(self):
        card = lambda p: ("master", p, "--records", 26)
        reset = True
        kept = False
        steps = [
            # name, how it stops, the blocks the host keeps, what it is told, the counters reset
            ("before the first block left", dict(kill_at="sale@4"), [], [(4, 23)], kept),
            ("while the host answered the first block",
             dict(host_control="delay 3000 on=4", hold=lambda: self.block_rows() == [(1, 2, None)]),
             [(1, 2, 23)], [(4, 23)], kept),
            ("after the first block's outcome was recorded", dict(kill_at="outcome@25:1"),
             [(1, 2, 23)], [(25, 0), (4, 23)], kept),
            ("after the host took the first block's confirmation, unanswered",
             dict(host_control="withhold-confirmation", hold=lambda: (25, 0) in self.told()),
             [(1, 2, 23)], [(25, 0), (4, 23)], kept),
            ("before the counters' reset", dict(kill_at="card@4"), [(1, 2, 0), (2, 2, 23)], [(4, 23)], kept),
            ("after the counters' reset", dict(reader_fault=f"slow:slot=4,ins=0xD6,delay={HOLD_MS}",
                                               hold=lambda: self.counters() == bytes(5)),
             [(1, 2, 0), (2, 2, 0)], [(25, 0)], reset),
            ("after the reset was recorded", dict(kill_at="done@4"), [(1, 2, 0), (2, 2, 0)], [(25, 0)], reset),
            # The last block's confirmation is the outcome, and ends the upload:
            # the host hears it once.
            ("after the last block's outcome was recorded", dict(kill_at="outcome@25:2"),
             [(1, 2, 0), (2, 2, 0)], [(25, 0)], reset),
            ("after the host took the last block's confirmation", dict(kill_at="taken@25:2"),
             [(1, 2, 0), (2, 2, 0)], [], reset),
        ]
        for name, how, rows, told, counters_reset in steps:
            with self.subTest(step=name):
                self.fresh_directory()
                pane = self.ready(card, how.get("kill_at"), how.get("reader_fault"), how.get("host_control"))
                counters = self.counters()
                self.choose(pane, "2")
                self.assertEqual(self.stop_and_restart(pane, how.get("kill_at"), how.get("hold")), told)
                self.assert_query(BLOCK_ROWS, rows)
                self.assertEqual(self.counters(), bytes(5) if counters_reset else counters)


    def test_stopped_after_the_reset_and_again_at_its_outcome_is_told_once(self):
        # Killed once the counters are reset; the restart reads them back
        # and is stopped right after it recorded the outcome; the card is
        # taken out; the next start tells the host that one outcome.
        pane = self.ready(lambda p: ("master", p, "--records", 26),
                          reader_fault=f"slow:slot=4,ins=0xD6,delay={HOLD_MS}")
        self.choose(pane, "2")
        wait_until(lambda: self.counters() == bytes(5), DEFAULT_TIMEOUT, "the counters reset")
        self.kill_terminal(pane)
        time.sleep(HOLD_MS / 1000 + 0.5)
        before = len(self.told())
        pane = self.start_terminal(env={"VELMORANDIX_JOURNAL_KILL": "outcome@25"})
        self.assertEqual(pane.exit_code(), 137)
        self.reader_control("remove-benefit")
        self.restart_terminal()
        self.assertEqual(self.told()[before:], [(25, 0)])
        self.assert_query(BLOCK_ROWS, [(1, 2, 0), (2, 2, 0)])
        self.assertEqual(self.counters(), bytes(5))
        self.assertEqual(self.journal(), dict(owed=[], sale=None))


if __name__ == "__main__":
    unittest.main()
