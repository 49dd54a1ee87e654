"""The link to the host as the idle terminal lives it: a confirmation that got
no answer is owed and resent on the next pass, and a host that goes away and
comes back is refused, then reached again."""

import time
import unittest

from harness import TerminalTestCase


class HostLink(TerminalTestCase):

    def confirmations(self):
        return self.host.requests(10)

    def test_a_confirmation_without_answer_is_resent_on_the_next_pass(self):
        # A short time-out: the terminal waits it out for the withheld answer.
        pane = self.idle_terminal(timeout=2)
        self.host.control("withhold-confirmation times=1 on=10")
        self.login(pane)
        pane.expect("Terminal Logado")
        (login,) = self.host.requests(59)

        def login_confirmations():
            return [c for c in self.confirmations() if c.sequence == login.sequence]

        deadline = time.monotonic() + 10
        while len(login_confirmations()) < 2 and time.monotonic() < deadline:
            time.sleep(0.1)
        first, resent = login_confirmations()
        self.assertEqual(first.connection, login.connection)
        # On a connection of its own, the same sequence, confirmed type and result.
        self.assertNotEqual(resent.connection, login.connection)
        self.assertEqual(resent.body, [59, 0])
        self.assertEqual(resent.data, first.data)
        # Answered this time: owed no longer.
        pane.settle(2)
        self.assertEqual(len(self.confirmations()), 3)  # start-up's, the login's, the resend
        # Still logged in: Enter opens the host's menu.
        pane.key("Enter")
        pane.expect("1-RELATORIOS")
        pane.type("t")

    def test_while_the_confirmation_stays_owed_no_transaction_starts(self):
        pane = self.idle_terminal(timeout=2)
        self.host.control("withhold-confirmation times=0 on=10")
        self.login(pane)
        pane.expect("Terminal Logado")
        login = self.host.requests(59)[0]

        def login_confirmations():
            return [c for c in self.confirmations() if c.sequence == login.sequence]

        # Every pass tries the owed confirmation again.
        deadline = time.monotonic() + 15
        while len(login_confirmations()) < 3 and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertGreaterEqual(len({c.connection for c in login_confirmations()}), 3)

        # A logout now first tries the confirmation, which still gets no
        # answer: the logout is never sent.
        self.open_operator_menu(pane)
        pane.type("2")
        pane.expect("PRESSIONE ENTER")
        self.assertNotIn("LogOut", pane.printed_since())
        self.assertEqual(len(self.host.requests(59)), 1)

        self.host.control("clear")
        self.open_operator_menu(pane)
        pane.type("2")
        pane.expect("LogOut Ok")
        logout = self.host.requests(59)[1]
        self.assertEqual(logout.sequence, login.sequence + 1)
        # The one before the logout on its connection is the owed confirmation.
        on_logout_connection = [m for m in self.host.requests() if m.connection == logout.connection]
        self.assertEqual([m.type for m in on_logout_connection], [59, 10])
        self.assertEqual(login_confirmations()[-1].body, [59, 0])

    def test_the_host_going_away_and_coming_back(self):
        pane = self.logged_in_terminal()
        self.host.control("refuse")
        pane.key("Enter")
        pane.expect("1-RELATORIOS\n2-SERVIDOR")
        pane.type("2")
        pane.expect("1-INICIALIZAR\n2-ATUALIZAR")
        pane.type("1")
        pane.expect("Conectando Servidor")
        pane.expect("WSAECONNREFUSED")
        pane.expect("Erro na Rede")
        pane.expect("Servidor indisponivel!")
        pane.expect("PRESSIONE ENTER")
        # The terminal goes on; a logout it cannot send leaves the operator in.
        self.open_operator_menu(pane)
        pane.type("2")
        pane.expect("WSAECONNREFUSED")
        pane.expect("PRESSIONE ENTER")
        self.assertNotIn("LogOut", pane.printed_since())

        self.host.control("listen")
        pane.key("Enter")
        between = pane.expect("1-RELATORIOS")
        self.assertNotIn("FAVOR FAZER", between)
        pane.type("2")
        pane.expect("1-INICIALIZAR")
        pane.type("1")
        pane.expect("Conectando Servidor")
        pane.expect("TRANSACAO FINALIZADA")
        self.open_operator_menu(pane)
        pane.type("2")
        pane.expect("LogOut Ok")
        self.assertEqual([m.type for m in self.host.requests()], [1, 10, 59, 10, 1, 10, 59, 10])


if __name__ == "__main__":
    unittest.main()
