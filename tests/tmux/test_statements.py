"""Both statements, chosen from the host's menu: the date and the master
password (and the operator's code) typed, the report query on the wire, and
the host's receipt printed with the day's transactions."""

import unittest

from harness import HostEmulator, TerminalTestCase

# The host's clock stands on a day of its own, so the day typed is known.
HOST_CLOCK = ("--clock", "2007-03-15 09:05:07")


class Statements(TerminalTestCase):

    def type_date_and_master(self, pane, date="150307", master=HostEmulator.MASTER):
        pane.type(date)
        pane.expect("\n15/03/07")  # the mask filled from the left
        pane.key("Enter")
        self.enter_digits(pane, "SENHA MESTRE:", master)

    def test_terminal_statement_prints_the_days_transactions(self):
        pane = self.idle_terminal(host_options=HOST_CLOCK)
        self.login(pane, password="000000")  # refused: a row of its own
        pane.expect("INVALIDOS")
        self.login(pane)
        pane.expect("Terminal Logado")

        self.open_statement(pane, "1")
        self.type_date_and_master(pane)
        pane.expect("Comunicando...")
        pane.expect("Imprimindo\nRecibo")
        receipt = pane.expect("\n\n\n\n")
        lines = [line.rstrip() for line in receipt.strip("\n").splitlines()]
        self.assertEqual(lines[:3], ["REDE QUELMARINDO", "EXTRATO DO TERMINAL 0001", "DIA 15/03/07"])
        rows = [line.split() for line in lines if line[:5] == "15/03"]
        # Operator, transaction, result, the result the terminal confirmed.
        self.assertEqual([row[2:] for row in rows],
                         [["------", "INICIO", "0", "0"], ["000001", "LOGIN", "40", "40"],
                          ["000001", "LOGIN", "0", "0"]], receipt)
        totals = {" ".join(line.split()[:-1]): line.split()[-1] for line in lines[-4:]}
        self.assertEqual(totals, {"ACEITAS": "2", "RECUSADAS": "1", "SEM CONFIRMACAO": "0", "TOTAL": "3"})

        (query,) = self.host.requests(54)
        # Kind 34, the day twice (binary), the master password's length; 17 bytes.
        self.assertEqual(query.body[:9], [34, 15, 3, 7, 15, 3, 7, 6, 0])
        self.assertEqual(query.body[15:], [0, 0])
        pane.expect("PRESSIONE ENTER")

    def test_operator_statement_asks_for_the_user_code(self):
        pane = self.logged_in_terminal(host_options=HOST_CLOCK)
        self.open_statement(pane, "2")
        self.type_date_and_master(pane)
        self.enter_digits(pane, "USUARIO:", "1")
        pane.expect("Imprimindo\nRecibo")
        receipt = pane.expect("\n\n\n\n")
        self.assertIn("EXTRATO DO OPERADOR 000001", receipt)
        self.assertIn(" LOGIN ", receipt)
        (query,) = self.host.requests(54)
        self.assertEqual(len(query.body), 23)
        self.assertEqual(query.body[:9], [36, 15, 3, 7, 15, 3, 7, 6, 0])
        self.assertEqual(query.body[15:], [6, 0] + list(b"000001"))

    def test_a_wrong_master_password_prints_nothing(self):
        pane = self.logged_in_terminal(host_options=HOST_CLOCK)
        self.open_statement(pane, "1")
        self.type_date_and_master(pane, master="123123")
        pane.expect("TRANSACAO NAO AUTORIZADA")
        pane.expect("PRESSIONE ENTER")
        self.assertNotIn("Imprimindo", pane.output())

    def test_a_date_that_does_not_exist_is_sent_as_typed(self):
        pane = self.logged_in_terminal(host_options=HOST_CLOCK)
        self.open_statement(pane, "1")
        pane.type("999999")
        pane.key("Enter")
        self.enter_digits(pane, "SENHA MESTRE:", HostEmulator.MASTER)
        pane.expect("TRANSACAO INVALIDA")
        (query,) = self.host.requests(54)
        self.assertEqual(query.body[:7], [34, 99, 99, 99, 99, 99, 99])

    def test_esc_at_the_date_or_the_password_sends_nothing(self):
        pane = self.logged_in_terminal(host_options=HOST_CLOCK)
        self.open_statement(pane, "2")
        pane.type("15")
        pane.key("Escape")
        pane.expect("PRESSIONE ENTER")
        self.open_statement(pane, "1")
        pane.type("150307")
        pane.key("Enter")
        pane.expect("SENHA MESTRE:")
        pane.key("Escape")
        pane.expect("PRESSIONE ENTER")
        self.assertEqual(self.host.requests(54), [])


if __name__ == "__main__":
    unittest.main()
