"""What the host sends that it should not, and how TCP really carries it: an
answer in pieces, an answer cut short, a connection closed under the
terminal's confirmation, malformed start-up data and host texts that look
like formats. The terminal shows what the operator must know and goes on."""

import sqlite3
import unittest

from harness import DEFAULT_TIMEOUT, TerminalTestCase, wait_until


class StartupAnswers(TerminalTestCase):

    CASES = [
        # fault on the start-up answer, what the operator sees, the prompt
        # after start-up (None: start-up failed)
        ("split 7 30", ["TRANSACAO FINALIZADA"], "PRESSIONE ENTER\nOU INSIRA O CARTAO"),
        ("close", ["Erro no Envio dos dados !!", "Servidor indisponivel!"], None),
        # Cut inside the start-up data: what was read stays, there is no menu.
        ("close 30", ["TRANSACAO FINALIZADA", "MENSAGEM INVALIDA"], "PRESSIONE ENTER\n \n"),
        # Waited for until the time-out, then taken as it came.
        ("overstate 40", ["TRANSACAO FINALIZADA"], "PRESSIONE ENTER\nOU INSIRA O CARTAO"),
        ("wrong-terminal 9", ["TERMINAL NAO CADASTRADO", "Servidor indisponivel!"], None),
        ("wrong-sequence 77", ["TRANSACAO FINALIZADA"], "PRESSIONE ENTER\nOU INSIRA O CARTAO"),
        ("schedule-items 7", ["TRANSACAO FINALIZADA", "TIPO DA MENSAGEM INVALIDO"], "PRESSIONE ENTER"),
        ("long-name 20", ["TRANSACAO FINALIZADA", "LIMITE DE TEXTO EXCEDIDO"], "PRESSIONE ENTER"),
        ("menu-entries 31", ["TRANSACAO FINALIZADA", "LIMITE DE ITENS DE MENU EXCEDIDO"], "PRESSIONE ENTER"),
    ]

    def test_each_fault_of_the_start_up_answer(self):
        for fault, messages, prompt in self.CASES:
            with self.subTest(fault):
                self.fresh_directory()
                self.start_host("--fault", fault + " on=1")
                self.write_settings(timeout=2)
                pane = self.start_terminal()
                for message in messages:
                    pane.expect(message)
                if prompt is None:
                    pane.expect("ENTER: CONFIGURAR")
                    pane.type("n")
                    self.assertEqual(pane.exit_code(), 6)
                else:
                    pane.expect(prompt)
                    self.assertTrue(pane.running())

    def test_without_a_menu_enter_initialises_again(self):
        self.start_host("--fault", "menu-entries 0 on=1")
        self.write_settings()
        pane = self.start_terminal()
        pane.expect("LIMITE DE ITENS DE MENU EXCEDIDO")
        pane.expect("PRESSIONE ENTER\nOU INSIRA O CARTAO")
        pane.key("Enter")  # no login without a menu: selection 1
        pane.expect("Conectando Servidor")
        pane.expect("TRANSACAO FINALIZADA")
        pane.expect("PRESSIONE ENTER\nOU INSIRA O CARTAO")
        pane.key("Enter")
        pane.expect("FAVOR FAZER    LOGIN   ")


class TransactionAnswers(TerminalTestCase):

    def test_a_statement_answer_in_pieces_is_printed_whole(self):
        pane = self.logged_in_terminal(host_options=("--clock", "2007-03-15 09:05:07"))
        self.host.control("split 16 20 on=54")
        pane.key("Enter")
        pane.expect("1-RELATORIOS")
        pane.type("1")
        pane.expect("1-EXTRATO TERMINAL")
        pane.type("1")
        self.enter_digits(pane, "Extrato do dia:", "150307")
        self.enter_digits(pane, "SENHA MESTRE:", self.host.MASTER)
        pane.expect("Imprimindo\nRecibo")
        receipt = pane.expect("\n\n\n\n")
        self.assertIn("EXTRATO DO TERMINAL 0001", receipt)
        self.assertRegex(receipt, r"\nTOTAL +2$")

    def test_a_host_that_closes_under_the_confirmation_does_not_stop_the_terminal(self):
        pane = self.idle_terminal(timeout=2)
        self.host.control("close on=10")
        self.login(pane)
        pane.expect("Terminal Logado")
        # The confirmation is owed, resent on a later pass, and the terminal
        # serves on.
        login = self.host.requests(59)[0]
        wait_until(lambda: len([c for c in self.host.requests(10) if c.sequence == login.sequence]) >= 2,
                   DEFAULT_TIMEOUT, "the owed confirmation resent")
        pane.expect("PRESSIONE ENTER")
        self.assertTrue(pane.running())

    def test_a_host_text_is_shown_as_text(self):
        pane = self.idle_terminal()
        self.host.control("result 50 %s%n%x %08d FIM on=59")
        self.login(pane)
        pane.expect("%s%n%x %08d FIM")
        pane.expect("PRESSIONE ENTER")
        self.assertTrue(pane.running())


class NamesAsText(TerminalTestCase):
    """Menu and carrier names come from the host: control bytes in them are
    shown as "?", and the operator's terminal is neither retitled nor
    cleared by them."""

    MENU = ("--menu", "1 0 16 VENDA ONLINE", "--menu", "2 0 14 EXTRATO TERMINAL")

    def pane_title(self, pane):
        return pane.tmux("display-message", "-p", "-t", "t", "#{pane_title}").decode().strip()

    def test_a_menu_name_with_control_sequences_is_shown_as_text(self):
        pane = self.logged_in_terminal(host_options=self.MENU + ("--fault", "control-name on=1"))
        pane.key("Enter")
        pane.expect("1-?]0;X??[2JVENDA ON\n2-EXTRATO TERMINAL")
        self.assertNotIn(b"\x1b]0;X", pane.raw_output())
        self.assertNotEqual(self.pane_title(pane), "X")

    def test_a_carrier_name_with_control_sequences_is_shown_as_text(self):
        pane = self.logged_in_terminal(host_options=self.MENU)
        # The host makes its catalogue at the first carrier query; the name
        # is changed in it before the second.
        pane.key("Enter")
        pane.expect("1-VENDA ONLINE")
        pane.type("1")
        pane.expect("1-VIVO\n2-CLARO")
        pane.type("t")
        pane.expect("PRESSIONE ENTER")
        db = sqlite3.connect(self.path("host.db"))
        try:
            db.execute("UPDATE topup_carriers SET name = ? WHERE name = 'VIVO'", ("\x1b]0;Y\x07\x1b[2JVIVO",))
            db.commit()
        finally:
            db.close()
        pane.key("Enter")
        pane.expect("1-VENDA ONLINE")
        pane.type("1")
        pane.expect("1-?]0;Y??[2JVIVO\n2-CLARO")
        self.assertNotIn(b"\x1b]0;Y", pane.raw_output())
        self.assertNotEqual(self.pane_title(pane), "Y")


if __name__ == "__main__":
    unittest.main()
