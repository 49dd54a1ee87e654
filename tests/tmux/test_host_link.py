"""The link to the host as the idle terminal lives it: a confirmation that got
no answer is owed and resent on the next pass, a host that goes away and
comes back is refused, then reached again, and an operator whose transaction
got no answer is told so."""

import socket
import time
import unittest

from harness import DEFAULT_TIMEOUT, HostEmulator, TerminalTestCase, wait_until


def passes_between_tries(output):
    """The fewest idle passes (time lines) between two connects after the
    login: an owed confirmation offered at every pass has none."""
    after_login = output[output.index("Terminal Logado"):]
    between = after_login.split("Connecting to")[1:-1]
    return min(part.count("\n0001 ") for part in between) if between else None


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

        # The passes offer it again on a back-off, each time on a connection
        # of its own, with idle passes between the tries that offer nothing.
        pane.expect_all("Connecting to", "Connecting to", timeout=DEFAULT_TIMEOUT * 2)
        wait_until(lambda: len(login_confirmations()) >= 3, DEFAULT_TIMEOUT, "two resends")
        self.assertEqual(len({c.connection for c in login_confirmations()}), 3)
        self.assertGreaterEqual(passes_between_tries(pane.output()), 4)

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

    def stall_host(self):
        """The host's port stops answering connects, as a host that is down
        does: the emulator stops listening and a listener with no room in
        its backlog takes the port, so a connect runs into its time-out."""
        self.host.control("refuse")
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", self.host.port))
        listener.listen(0)
        filler = socket.create_connection(("127.0.0.1", self.host.port))
        return listener, filler

    def test_with_the_host_down_a_key_is_served_at_once_and_a_transaction_offers_the_owed_first(self):
        pane = self.idle_terminal(timeout=2)
        self.host.control("close on=10")
        self.login(pane)
        pane.expect("Terminal Logado")
        (login,) = self.host.requests(59)
        stalled = self.stall_host()

        # Each try waits out the connect time-out; passes go by between two.
        pane.expect("WSATIMEOUT")
        pane.expect("WSATIMEOUT")
        self.assertGreaterEqual(passes_between_tries(pane.output()), 4)
        # A key typed meanwhile gets its screen with no connect before it.
        self.assertNotIn("Connecting to", self.open_operator_menu(pane))
        # A logout offers the owed confirmation first, and does not start.
        pane.type("2")
        shown = pane.expect("SEM RESPOSTA DO SERVIDOR")
        self.assertIn("WSATIMEOUT", shown)
        self.assertNotIn("LogOut", shown)

        for end in stalled:
            end.close()
        self.host.control("listen")
        self.open_operator_menu(pane)
        pane.type("2")
        pane.expect("LogOut Ok")
        logout = self.host.requests(59)[1]
        resent = [c for c in self.host.requests(10) if c.sequence == login.sequence][-1]
        self.assertNotIn(resent.connection, (login.connection, logout.connection))
        self.assertLess(resent.connection, logout.connection)
        self.assertEqual(self.confirmations_taken(59), [(59, 0), (59, 0)])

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


class NoHost(TerminalTestCase):
    """Operator transactions and statements that get no answer from the host
    say so on the display, not only in the link's trace."""

    NO_ANSWER = "SEM RESPOSTA DO SERVIDOR"

    def logout(self, pane):
        self.open_operator_menu(pane)
        pane.type("2")

    def cancel_user(self, pane):
        self.open_operator_menu(pane)
        pane.type("5")
        self.enter_digits(pane, "SENHA MESTRE:", HostEmulator.MASTER)
        self.enter_digits(pane, "USUARIO:", "7")

    def terminal_statement(self, pane):
        self.open_statement(pane, "1")
        pane.type("150307")
        pane.key("Enter")
        self.enter_digits(pane, "SENHA MESTRE:", HostEmulator.MASTER)
        pane.expect("Comunicando...")

    def test_each_transaction_without_an_answer_shows_it(self):
        # what the operator does, how the host fails, the transaction's type
        cases = [
            ("logout", self.logout, "refuse", 59),
            ("cancel user", self.cancel_user, "stopped", 59),
            ("terminal statement", self.terminal_statement, "silent on=54", 54),
        ]
        for name, act, failure, kind in cases:
            with self.subTest(name, failure=failure):
                self.fresh_directory()
                pane = self.logged_in_terminal(timeout=2)
                sent_before = len(self.host.requests(kind))
                if failure == "stopped":
                    self.host.process.stop()
                else:
                    self.host.control(failure)
                act(pane)
                shown = pane.expect(self.NO_ANSWER)
                self.assertNotIn("LogOut", shown)
                self.assertNotIn("Imprimindo", shown)
                pane.expect("PRESSIONE ENTER")
                sent = len(self.host.requests(kind)) - sent_before
                # Refused or stopped: nothing reached the host; silent: the
                # request went out and nothing came back.
                self.assertEqual(sent, 1 if failure.startswith("silent") else 0)
                # Still logged in: Enter opens the host's menu, not the login.
                pane.key("Enter")
                self.assertNotIn("FAVOR FAZER", pane.expect("1-RELATORIOS"))

    def test_a_login_without_the_host_shows_it_and_asks_again(self):
        pane = self.idle_terminal()
        self.host.process.stop()
        pane.key("Enter")
        pane.expect("FAVOR FAZER    LOGIN   ")
        pane.expect("AUTENTICACAO")
        pane.type("1")
        self.enter_digits(pane, "USUARIO:", HostEmulator.OPERATOR)
        self.enter_digits(pane, "SENHA:", HostEmulator.PASSWORD)
        pane.expect(self.NO_ANSWER)
        self.assertNotIn("Logado", pane.expect("PRESSIONE ENTER"))
        pane.key("Enter")
        pane.expect("FAVOR FAZER    LOGIN   ")


if __name__ == "__main__":
    unittest.main()
