"""The transit recharge sale stopped dead at each of its steps, and the
terminal started again in the same folder: SIGKILL from outside while the
host or the reader holds it at a step, or the terminal ending itself right
after a named write of its journal (VELMORANDIX_JOURNAL_KILL). After the
restart the host's ledger holds the sale's true outcome, the card agrees
with it, nothing is credited twice, and the journal is empty."""

import time
import unittest

from harness import DEFAULT_TIMEOUT, TerminalTestCase, wait_until, write_control
from test_transit import money

MENU = ("--card-selection", "0", "--menu", "1 0 5 VALE COMUM", "--menu", "2 0 14 EXTRATO TERMINAL")
AMOUNT = 1250
# The reader holds its answer to a block write this long (the write itself
# is on the card at once): the terminal is killed meanwhile, well within the
# deadline it waits for the answer, and started again once the reader is
# free.
HOLD_MS = 2500
# An answer past the reader's deadline of 750 ms: the terminal has stopped
# waiting for it, the card has carried the request out.
LATE_MS = 1000


def card_blocks(path):
    with open(path) as f:
        return [bytes.fromhex(line.strip()) for line in f if line.strip()]


def second_purse(blocks):
    """The VC balance, as the terminal sums it."""
    return sum(int.from_bytes(blocks[b][0:4], "little", signed=True) for b in (29, 33))


class TransitSaleKilled(TerminalTestCase):

    def sale_to_the_step(self, kill_at=None, reader_faults=(), host_control=None, host_options=()):
        """Host, reader with the card out, a logged-in terminal; then the VC
        sale of R$ 12,50 up to where it stops."""
        self.start_host(*MENU, *host_options)
        self.start_reader("--no-card", *(option for fault in reader_faults for option in ("--fault", fault)))
        self.write_settings()
        pane = self.start_terminal(env={"VELMORANDIX_JOURNAL_KILL": kill_at} if kill_at else None)
        pane.expect("TRANSACAO FINALIZADA")
        self.login(pane)
        pane.expect("Terminal Logado")
        self.card_path = self.path("reader-card.txt")
        self.reader.insert()
        pane.settle(0.3)
        self.before = card_blocks(self.card_path)
        self.serial = int.from_bytes(self.before[0][0:4], "little")
        if host_control:
            self.host.control(host_control)
        pane.key("Enter")
        pane.expect("1-VALE COMUM")
        pane.type("1")
        pane.expect("Saldo VC:")
        pane.type(str(AMOUNT))
        pane.key("Enter")
        pane.expect("Confirma Valor?")
        pane.key("Enter")
        return pane

    def restart(self):
        return self.restart_terminal()

    def confirmations_since(self, count):
        """The type-52 confirmations the host received after the first count."""
        return self.confirmations_of(52)[count:]

    def type52_confirmations(self):
        return len(self.confirmations_of(52))

    def assert_after_restart(self, ledger, credited, told, taken=None):
        """The ledger, the card (credited or as before), what the terminal
        told the host since told_before, and an empty journal."""
        self.assert_ledger(ledger)
        after = card_blocks(self.card_path)
        expected = second_purse(self.before) + (AMOUNT if credited else 0)
        self.assertEqual(second_purse(after), expected, "the card's VC balance")
        if not credited:
            self.assertEqual([after[b] for b in (29, 30, 32, 33, 34)], [self.before[b] for b in (29, 30, 32, 33, 34)])
        self.assertEqual(self.confirmations_since(self.told_before), told)
        self.assertEqual(self.journal(), dict(owed=[], sale=None))
        if taken is not None:
            self.assertEqual(self.confirmations_taken(52), taken)

    def killed_by_its_journal(self, pane):
        self.assertEqual(pane.exit_code(), 137)
        self.told_before = self.type52_confirmations()

    def sale_row(self, state, code):
        return [(52, 59, AMOUNT, str(self.serial), state, code)]

    # ---- the steps ---------------------------------------------------------

    def test_stopped_before_the_request_left(self):
        pane = self.sale_to_the_step(kill_at="sale@52")
        self.killed_by_its_journal(pane)
        self.assertEqual(self.journal()["sale"]["phase"], 1)
        self.restart()
        # The host never saw the sale: it acknowledges the confirmation and
        # keeps nothing of it.
        self.assert_after_restart([], credited=False, told=[(52, 1)])

    def test_stopped_while_the_host_answered(self):
        pane = self.sale_to_the_step(host_control="delay 3000 on=52")
        wait_until(lambda: self.ledger() == self.sale_row("pending", None), DEFAULT_TIMEOUT,
                   "the host's pending sale")
        self.kill_terminal(pane)
        self.told_before = self.type52_confirmations()
        self.restart()
        self.assert_after_restart(self.sale_row("rolled back", 1), credited=False, told=[(52, 1)])

    def test_stopped_before_the_first_block_was_written(self):
        pane = self.sale_to_the_step(kill_at="card@52")
        self.killed_by_its_journal(pane)
        self.assertEqual(self.journal()["sale"]["phase"], 2)
        self.restart()
        # Read back: nothing of the recharge on the card. The host's recharge
        # leaves the main record as it was, so the first write the card does
        # not hold is the purse's value block: its code, which the host books
        # rolled back.
        self.assert_after_restart(self.sale_row("rolled back", 33), credited=False, told=[(52, 33)])

    def killed_while_the_reader_holds_its_write_of(self, block):
        """SIGKILL once the block's write is on the card, its answer held;
        then the terminal again, once the reader is free."""
        pane = self.sale_to_the_step(reader_faults=[f"slow:command=17,block={block},delay={HOLD_MS}"])
        wait_until(lambda: card_blocks(self.card_path)[block] != self.before[block], DEFAULT_TIMEOUT,
                   f"block {block} written")
        self.kill_terminal(pane)
        self.told_before = self.type52_confirmations()
        time.sleep(HOLD_MS / 1000 + 0.5)
        self.restart()

    def test_stopped_in_the_middle_of_the_purse(self):
        self.killed_while_the_reader_holds_its_write_of(33)
        after = card_blocks(self.card_path)
        self.assertEqual((after[34], after[32]), (self.before[34], self.before[32]))
        # The value block on the card, its copy and the data block not: the
        # code of the data block's write, which says the value is there, as
        # the recharge says it of a card torn at the same write. The host books
        # what the card holds: the credit.
        self.assert_after_restart(self.sale_row("done", 31), credited=True, told=[(52, 31)])

    def test_stopped_after_the_last_block_was_written(self):
        self.killed_while_the_reader_holds_its_write_of(32)
        self.assert_after_restart(self.sale_row("done", 0), credited=True, told=[(52, 0)])

    def test_stopped_after_the_outcome_was_recorded(self):
        pane = self.sale_to_the_step(kill_at="outcome@52")
        self.killed_by_its_journal(pane)
        self.assertEqual(self.journal()["owed"][-1][:2], (52, 0))
        self.restart()
        self.assert_after_restart(self.sale_row("done", 0), credited=True, told=[(52, 0)])

    def test_stopped_after_the_host_took_the_confirmation_unanswered(self):
        pane = self.sale_to_the_step(host_control="withhold-confirmation")
        wait_until(lambda: self.type52_confirmations() == 1, DEFAULT_TIMEOUT, "the confirmation at the host")
        self.kill_terminal(pane)
        self.told_before = self.type52_confirmations()
        self.restart()
        # Sent again, taken once.
        self.assert_after_restart(self.sale_row("done", 0), credited=True, told=[(52, 0)], taken=[(52, 0)])

    def test_stopped_after_the_host_took_the_confirmation(self):
        pane = self.sale_to_the_step(kill_at="taken@52")
        self.killed_by_its_journal(pane)
        self.restart()
        self.assert_after_restart(self.sale_row("done", 0), credited=True, told=[])

    def test_the_terminal_code_changed_before_the_restart(self):
        # Terminal 1 owes its sale's outcome; the technician gives the folder
        # terminal code 2 (which the host knows too) before it starts again.
        pane = self.sale_to_the_step(kill_at="outcome@52", host_options=("--terminal", "2"))
        self.killed_by_its_journal(pane)
        self.assertEqual(self.journal_terminals(), ([1], None))
        self.write_settings(terminal_code=2)
        pane = self.start_terminal()
        pane.expect("TRANSACAO FINALIZADA")
        pane.expect("\n0002 ")
        # Sent as terminal 1's, taken as its own; the start-up is terminal 2's.
        sent = [(m.body[:2], m.data[9:13]) for m in self.host.requests(10) if m.body[:1] == [52]]
        self.assertEqual(sent[self.told_before:], [([52, 0], [1, 0, 0, 0])])
        self.assert_query("SELECT terminal, state, code FROM sales", [(1, "done", 0)])
        self.assert_after_restart(self.sale_row("done", 0), credited=True, told=[(52, 0)], taken=[(52, 0)])
        self.assertEqual(self.host.requests(1)[-1].data[9:13], [2, 0, 0, 0])

    def test_stopped_in_the_card_write_with_the_card_gone_is_unknown(self):
        pane = self.sale_to_the_step(kill_at="card@52")
        self.killed_by_its_journal(pane)
        self.reader.remove()
        pane = self.restart()
        self.assertIn("VENDA INTERROMPIDA RESULTADO INCERTO", pane.output())
        self.assert_after_restart(self.sale_row("unknown", 66), credited=False, told=[(52, 66)])

    # ---- late answers from the reader --------------------------------------

    def test_a_late_answer_to_a_write_is_told_as_what_the_card_holds(self):
        """The reader answers one write of the recharge after its deadline,
        the card having carried it out. The terminal asks the card: the host
        is told once what the card holds, and the operator sees the same."""
        late_write = lambda block: f"slow:command=17,block={block},delay={LATE_MS}"
        # The sale's balance and the recharge's own reading read block 33
        # before it is written: the third read is the one after the write.
        late_read_back = f"slow:command=16,block=33,skip=2,delay={LATE_MS}"
        outcomes = ("Recarga Efetuada", "Recarga Nao Efetuada", "VENDA INTERROMPIDA RESULTADO INCERTO")
        done, not_done, unknown = outcomes
        cases = [
            # the reader's faults, the card taken out once this block is
            # written, what the operator sees, the ledger's state and code
            # (the host's confirmation), the purse's blocks the card holds
            *[([late_write(block)], None, done, "done", 0, [32, 33, 34])
              for block in (12, 13, 14, 16, 17, 18, 33, 34, 32)],
            # The value block held, its copy and the data block not written:
            # 31, which leaves the credit on the card: its balance is shown,
            # and no outcome's text.
            ([late_write(33), late_read_back], None, None, "done", 31, [33]),
            ([late_write(33)], 33, unknown, "unknown", 66, [33]),
        ]
        for faults, taken_at, screen, state, code, purse_written in cases:
            with self.subTest(faults=faults, card_taken_at=taken_at):
                self.fresh_directory()
                pane = self.sale_to_the_step(reader_faults=faults)
                pane.expect("Efetuando a Recarga")
                if taken_at is not None:
                    wait_until(lambda: card_blocks(self.card_path)[taken_at] != self.before[taken_at],
                               DEFAULT_TIMEOUT, f"block {taken_at} written")
                    self.reader.remove()
                new_balance = f"Saldo VC:{money(second_purse(self.before) + AMOUNT)}"
                # What expect() returns stops before what it waited for.
                printed = pane.expect(screen or new_balance) + pane.expect("\n0001 ")
                self.assertEqual([other for other in outcomes if other in printed], [], "another outcome shown")
                if screen is not None:
                    self.assertEqual(new_balance in printed, screen == done, "the new balance shown")
                after = card_blocks(self.card_path)
                self.assertEqual([b for b in (32, 33, 34) if after[b] != self.before[b]], purse_written)
                self.told_before = 0
                self.assert_after_restart(self.sale_row(state, code), credited=True, told=[(52, code)],
                                          taken=[(52, code)])

    # ---- the host's answers to the sale's confirmation ---------------------

    def test_a_confirmation_the_host_does_not_take_stays_owed_until_it_does(self):
        """The sale's (52, 0) answered badly once; the operator sees the sale
        done and the confirmation pending; then the terminal is killed and
        started again, or left to its idle passes. The host takes it once."""
        # the host's answer, the terminal killed (else left running)
        cases = [
            ("result 96 on=10", True),
            ("result 96 on=10", False),
            ("wrong-sequence on=10", True),
            ("wrong-terminal on=10", True),
            ("wrong-type on=10", False),
            ("close 5 on=10", True),
            ("close on=10", True),
            ("silent on=10", True),
        ]
        for answer, killed in cases:
            with self.subTest(answer=answer, killed=killed):
                self.fresh_directory()
                pane = self.sale_to_the_step(host_control=answer)
                shown = pane.expect("Confirmacao pendente: tipo 52, sequencia ")
                pane.expect("Recibo")
                self.assertNotIn("Nao Efetuada", shown + pane.expect("Retire o Cartao"))
                self.assertEqual(self.journal()["owed"][0][:2], (52, 0))
                self.told_before = 0
                if killed:
                    self.kill_terminal(pane)
                    self.restart()
                else:
                    self.reader.remove()  # the sale ends, the idle passes go on
                    wait_until(lambda: self.journal()["owed"] == [], DEFAULT_TIMEOUT, "the idle passes' resend")
                self.assert_after_restart(self.sale_row("done", 0), credited=True, told=[(52, 0), (52, 0)],
                                          taken=[(52, 0)])

    def test_an_owed_confirmation_the_host_refuses_at_the_restart_is_taken_at_a_later_pass(self):
        pane = self.sale_to_the_step(kill_at="outcome@52")
        self.killed_by_its_journal(pane)
        self.host.control("result 96 on=10")
        self.reader.remove()  # nothing to read back: the idle passes go on
        pane = self.restart()
        self.assertEqual(self.confirmations_since(self.told_before), [(52, 0)])
        self.assertEqual(self.ledger(), self.sale_row("pending", None))
        self.assertEqual(self.journal()["owed"][0][:2], (52, 0))
        wait_until(lambda: self.journal()["owed"] == [], DEFAULT_TIMEOUT, "the idle passes' resend")
        self.assert_after_restart(self.sale_row("done", 0), credited=True, told=[(52, 0), (52, 0)],
                                  taken=[(52, 0)])


if __name__ == "__main__":
    unittest.main()
