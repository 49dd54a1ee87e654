"""The online top-up and the parking sale stopped dead at each of their
steps, and the terminal started again in the same folder: SIGKILL from
outside while the host holds it at a step, or the terminal ending itself
right after a named write of its journal (VELMORANDIX_JOURNAL_KILL). After
the restart the host's ledger holds each sale's true outcome, taken once,
and the journal is empty."""

import unittest

from harness import DEFAULT_TIMEOUT, TerminalTestCase, wait_until

TOPUP_MENU = ("--menu", "1 0 16 VENDA ONLINE", "--menu", "2 0 14 EXTRATO TERMINAL")
FIXED_MENU = ("--menu", "1 0 0 RECARGA FIXA", "--menu", "11 1 8 TIM", "--menu", "2 0 14 EXTRATO TERMINAL")
PARKING_MENU = ("--menu", "1 0 12 SP", "--menu", "2 0 14 EXTRATO TERMINAL")
NUMBER = "1198765432"
PLATE_KEYS = "2&22&222&q1234"
PLATE = "ABC1234"


def sell_online_top_up(pane, before_confirming=lambda: None):
    """VIVO, area 11, R$ 20,00 to NUMBER, from the idle screen up to the
    number confirmed."""
    pane.key("Enter")
    pane.expect("1-VENDA ONLINE")
    pane.type("1")
    pane.expect("1-VIVO\n2-CLARO")
    pane.type("1")
    pane.expect("Digite o DDD:")
    pane.type("11")
    pane.key("Enter")
    pane.expect("1-R$ 10,00  + 0,00\n2-R$ 20,00  + 0,00")
    pane.type("2")
    pane.expect("No. do Telefone:")
    pane.type(NUMBER)
    pane.key("Enter")
    pane.expect("Confirma No.?\n" + NUMBER)
    before_confirming()
    pane.key("Enter")


class HostSaleKilled(TerminalTestCase):
    """The steps every sale of the host has; each subclass sells its own."""

    TYPE = None

    host_holds = False

    def ready(self, menu, kill_at, host_control):
        self.host_holds = bool(host_control and host_control.startswith("delay"))
        self.start_host(*menu)
        self.write_settings()
        pane = self.start_terminal(env={"VELMORANDIX_JOURNAL_KILL": kill_at} if kill_at else None)
        pane.expect("TRANSACAO FINALIZADA")
        self.login(pane)
        pane.expect("Terminal Logado")
        self.control_left = host_control
        return pane

    def arm(self):
        """The host's fault for this step, armed just before the sale's own
        exchange (a confirmation withheld is the next one to come)."""
        if self.control_left:
            self.host.control(self.control_left)
            self.control_left = None

    def stop_and_restart(self, pane, kill_at, hold=None):
        """Stops the terminal (by its journal, or with SIGKILL once hold is
        true) and starts it again; what the host is told from then on."""
        if kill_at:
            self.assertEqual(pane.exit_code(), 137)
        else:
            wait_until(hold, DEFAULT_TIMEOUT, "the sale held at its step")
            self.kill_terminal(pane)
        before = len(self.confirmations_of(self.TYPE))
        self.restart_terminal()
        self.assertEqual(self.journal(), dict(owed=[], sale=None))
        return self.confirmations_of(self.TYPE)[before:]

    def run_steps(self):
        """Each step: how it is stopped, then the ledger's row (state and
        code, or nothing) and what the restarted terminal told the host."""
        steps = [
            ("before the request left", dict(kill_at=f"sale@{self.TYPE}"), None, [(self.TYPE, 1)]),
            ("while the host answered", dict(host_control=f"delay 3000 on={self.TYPE}",
                                             hold=lambda: [r[4] for r in self.ledger()] == ["pending"]),
             ("rolled back", 1), [(self.TYPE, 1)]),
            *self.own_steps(),
            ("after the outcome was recorded", dict(kill_at=f"outcome@{self.TYPE}"), ("done", 0), [(self.TYPE, 0)]),
            ("after the host took the confirmation, unanswered",
             dict(host_control="withhold-confirmation", hold=lambda: len(self.confirmations_of(self.TYPE)) == 1),
             ("done", 0), [(self.TYPE, 0)]),
            ("after the host took the confirmation", dict(kill_at=f"taken@{self.TYPE}"), ("done", 0), []),
        ]
        for name, how, row, told in steps:
            with self.subTest(step=name):
                self.fresh_directory()
                kill_at = how.get("kill_at")
                pane = self.ready(self.MENU, kill_at, how.get("host_control"))
                self.sell(pane)
                self.assertEqual(self.stop_and_restart(pane, kill_at, how.get("hold")), told)
                self.assert_ledger([] if row is None else [self.row(*row)])
                if row is not None and row[0] == "done":
                    self.assertEqual(self.confirmations_taken(self.TYPE), [(self.TYPE, 0)], "taken once")

    def own_steps(self):
        return []

    def run_receipt_steps(self, receipt_line):
        """A sale the host accepted, stopped before its receipt printed: the
        restarted terminal prints it, marked as a copy, and the host is told
        it was done, once. Once printed, it is not printed again."""
        steps = [
            ("before its outcome was owed", f"done@{self.TYPE}", [(self.TYPE, 0)], True),
            ("after its outcome was owed", f"outcome@{self.TYPE}", [(self.TYPE, 0)], True),
            ("after it printed", f"printed@{self.TYPE}", [], False),
        ]
        for name, kill_at, told, copy in steps:
            with self.subTest(step=name):
                self.fresh_directory()
                pane = self.ready(self.MENU, kill_at, None)
                self.sell(pane)
                self.assertEqual(pane.exit_code(), 137)
                printed = pane.output()
                self.assertEqual(receipt_line in printed, not copy, "the receipt before the stop")
                before = len(self.confirmations_of(self.TYPE))
                restarted = self.restart_terminal()
                self.assertEqual(self.confirmations_of(self.TYPE)[before:], told)
                output = restarted.output()
                if copy:
                    self.assertRegex(output, r"2a VIA\s*(.|\n)*" + receipt_line)
                else:
                    self.assertNotIn(receipt_line, output)
                self.assertEqual(self.journal(), dict(owed=[], sale=None))
                self.assert_ledger([self.row("done", 0)])
                self.assertEqual(self.confirmations_taken(self.TYPE), [(self.TYPE, 0)], "taken once")


class OnlineTopUpKilled(HostSaleKilled):
    TYPE = 55
    MENU = TOPUP_MENU

    def sell(self, pane):
        """The sale; the operator says the receipt printed."""
        sell_online_top_up(pane, self.arm)
        self.answer_printed(pane)

    def answer_printed(self, pane):
        """Enter at "Impresso com" / "Sucesso ?", unless the terminal stops
        (or is held) before it."""
        asked = lambda: "Impresso com\nSucesso ?" in pane.printed_since()
        wait_until(lambda: asked() or not pane.running() or self.held_before_printing(), DEFAULT_TIMEOUT,
                   "the question")
        if asked() and pane.running():
            pane.key("Enter")

    def held_before_printing(self):
        return [r[4] for r in self.ledger()] == ["pending"] and self.host_holds

    def row(self, state, code):
        return (55, 501, 2000, NUMBER, state, code)

    def own_steps(self):
        # The receipt printing, the operator's word not given: neither done
        # nor undone, and said so.
        return [("while the receipt printed", dict(kill_at="printing@55"), ("unknown", 66), [(55, 66)])]

    def test_each_step(self):
        self.run_steps()


class ParkingSaleKilled(HostSaleKilled):
    TYPE = 58
    MENU = PARKING_MENU

    def sell(self, pane):
        """ZONA AZUL SP, plate ABC1234, no mobile number, two periods."""
        self.arm()
        pane.key("Enter")
        pane.expect("1-SP")
        pane.type("1")
        pane.expect("Digite a Placa:")
        pane.type(PLATE_KEYS)
        pane.key("Enter")
        pane.expect("Confirma Placa:")
        pane.type(PLATE_KEYS)
        pane.key("Enter")
        pane.expect("DDD+Celular:\n__-________")
        pane.key("Escape")
        pane.expect("Quant. de Periodo(s):")
        pane.type("2")
        pane.key("Enter")
        pane.expect("CONFIRMA PERIODO(S)?\n002")
        pane.key("Enter")

    def row(self, state, code):
        return (58, 97, 1000, PLATE, state, code)

    def test_each_step(self):
        self.run_steps()

    def test_a_receipt_stopped_before_it_printed_prints_at_the_next_start(self):
        self.run_receipt_steps("PLACA " + PLATE)


class FixedTopUpKilled(HostSaleKilled):
    TYPE = 53
    MENU = FIXED_MENU

    def sell(self, pane):
        """TIM R$ 25,00."""
        self.arm()
        pane.key("Enter")
        pane.expect("1-RECARGA FIXA")
        pane.type("1")
        pane.expect("1-TIM")
        pane.type("1")
        pane.expect("TIM\n-----------------------------")
        pane.type("2")
        pane.expect("Confirma ?\n TIM R$25,00")
        pane.key("Enter")

    def row(self, state, code):
        return (53, 62, 2500, "", state, code)

    def test_each_step(self):
        self.run_steps()

    def test_a_receipt_stopped_before_it_printed_prints_at_the_next_start(self):
        self.run_receipt_steps("RECARGA CELULAR")


if __name__ == "__main__":
    unittest.main()
