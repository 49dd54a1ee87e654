"""The operator menu against the host: login refused and accepted,
registration and its new code, password change, logout, and the host
logging the operator out."""

import unittest

from harness import HostEmulator, TerminalTestCase

LOGIN_ASKED = "FAVOR FAZER    LOGIN   "


def field(length, digits):
    """A field of the operator body: the length byte, 0, the digits."""
    return [length, 0] + list(digits.encode())


class Operators(TerminalTestCase):

    def operator_requests(self):
        return [m for m in self.host.requests(59)]

    def test_a_refused_login_asks_again_and_an_accepted_one_opens_the_menu(self):
        pane = self.idle_terminal()
        pane.key("Enter")
        pane.expect(LOGIN_ASKED)
        pane.type("1")
        self.enter_digits(pane, "USUARIO:", "1")
        self.enter_digits(pane, "SENHA:", "654321")
        # The host's own text, over both lines.
        pane.expect("USUARIO OU SENHA\nINVALIDOS")
        self.assertNotIn("Logado", pane.printed_since())

        pane.key("Enter")
        pane.expect(LOGIN_ASKED)
        pane.type("1")
        self.enter_digits(pane, "USUARIO:", "1")
        self.enter_digits(pane, "SENHA:", HostEmulator.PASSWORD)
        pane.expect("Terminal Logado")
        pane.key("Enter")
        between = pane.expect("1-RELATORIOS\n2-SERVIDOR")
        self.assertNotIn(LOGIN_ASKED, between)
        pane.type("t")

        refused, accepted = self.operator_requests()
        # Login: operation 1, user code at 5..10, password at 15..20 (the
        # transcript masks the digits): 23 bytes.
        for request in (refused, accepted):
            self.assertEqual(request.body[:13], [1, 0, 0] + field(6, "000001") + [0, 0])
            self.assertEqual(request.body[13:15], [6, 0])
            self.assertEqual(len(request.body), 23)

    def test_registration_shows_the_new_code_which_then_logs_in(self):
        pane = self.logged_in_terminal()
        self.open_operator_menu(pane)
        pane.type("3")
        self.enter_digits(pane, "SENHA MESTRE:", HostEmulator.MASTER)
        self.enter_digits(pane, "SENHA USUARIO:", "246810")
        self.enter_digits(pane, "CONF. SENHA:", "246810")
        new_code = pane.expect_match(r"CODIGO USUARIO:\n(\d{6})").group(1)
        self.assertNotEqual(new_code, HostEmulator.OPERATOR)
        # The new code waits on the display for a key; the host has its
        # confirmation already.
        self.assertEqual([m.type for m in self.host.requests()][-2:], [59, 10])
        pane.type("0")

        pane.expect("PRESSIONE ENTER")
        self.login(pane, user=new_code.lstrip("0"), password="246810")
        pane.expect("Terminal Logado")
        register = self.operator_requests()[1]
        self.assertEqual(len(register.body), 23)
        self.assertEqual([register.body[0], register.body[1], register.body[2], register.body[13], register.body[14]],
                         [3, 6, 0, 6, 0])

    def test_registration_with_a_confirmation_that_differs_sends_nothing(self):
        pane = self.logged_in_terminal()
        self.open_operator_menu(pane)
        pane.type("3")
        self.enter_digits(pane, "SENHA MESTRE:", HostEmulator.MASTER)
        self.enter_digits(pane, "SENHA USUARIO:", "246810")
        self.enter_digits(pane, "CONF. SENHA:", "246811")
        pane.expect("Senha nao Confere")
        pane.expect("PRESSIONE ENTER")
        self.assertEqual(len(self.operator_requests()), 1)  # the login alone

    def test_password_change_with_a_mismatch_then_for_real(self):
        pane = self.logged_in_terminal()

        def change(current, new, confirmation):
            self.open_operator_menu(pane)
            pane.type("4")
            self.enter_digits(pane, "USUARIO:", "1")
            self.enter_digits(pane, "SENHA:", current)
            self.enter_digits(pane, "NOVA SENHA:", new)
            self.enter_digits(pane, "CONF. SENHA:", confirmation)

        change(HostEmulator.PASSWORD, "111111", "111112")
        pane.expect("Senha nao Confere")
        pane.expect("PRESSIONE ENTER")
        self.assertEqual(len(self.operator_requests()), 1)

        change(HostEmulator.PASSWORD, "111111", "111111")
        pane.expect("Enviando\nTransacao")
        pane.expect("PRESSIONE ENTER")
        change_request = self.operator_requests()[1]
        self.assertEqual(len(change_request.body), 29)
        self.assertEqual(change_request.body[:11], [4, 0, 0] + field(6, "000001"))
        self.assertEqual(change_request.body[13:15] + change_request.body[21:23], [6, 0, 6, 0])

        self.logout(pane)
        self.login(pane)  # the old password
        pane.expect("USUARIO OU SENHA\nINVALIDOS")
        self.login(pane, password="111111")
        pane.expect("Terminal Logado")

    def logout(self, pane):
        self.open_operator_menu(pane)
        pane.type("2")
        pane.expect("LogOut Ok")

    def test_logout_asks_for_login_again(self):
        pane = self.logged_in_terminal()
        pane.key("Enter")
        pane.expect("1-RELATORIOS")
        pane.type("t")
        # "@" opens the operator menu at once, without asking for a login.
        self.assertNotIn("FAVOR FAZER", self.open_operator_menu(pane))
        pane.type("2")
        pane.expect("LogOut Ok")
        self.assertEqual(self.operator_requests()[-1].body, [2])
        pane.key("Enter")
        pane.expect(LOGIN_ASKED)

    def test_the_host_logs_the_operator_out_with_code_39(self):
        pane = self.logged_in_terminal(host_options=("--fault", "result 39 on=54"))
        pane.key("Enter")
        pane.expect("1-RELATORIOS")
        pane.type("1")
        pane.expect("1-EXTRATO TERMINAL")
        pane.type("1")
        self.enter_digits(pane, "Extrato do dia:", "010107")
        self.enter_digits(pane, "SENHA MESTRE:", HostEmulator.MASTER)
        pane.expect("LOGIN EXPIROU")
        self.assertNotIn("Imprimindo", pane.printed_since())
        pane.key("Enter")
        pane.expect(LOGIN_ASKED)

    def test_esc_in_any_entry_sends_nothing(self):
        pane = self.idle_terminal()
        for operation, prompts in [("1", ["USUARIO:", "SENHA:"]),
                                   ("3", ["SENHA MESTRE:", "SENHA USUARIO:", "CONF. SENHA:"]),
                                   ("6", ["SENHA MESTRE:", "USUARIO:", "NOVA SENHA:", "CONF. SENHA:"])]:
            for left_at in range(len(prompts)):
                with self.subTest(operation=operation, prompt=prompts[left_at]):
                    self.open_operator_menu(pane)
                    pane.type(operation)
                    for prompt in prompts[:left_at]:
                        self.enter_digits(pane, prompt, "123456")
                    pane.expect(prompts[left_at])
                    pane.type("12")
                    pane.key("Escape")
                    pane.expect("PRESSIONE ENTER")
        # The menu itself, left with Esc.
        self.open_operator_menu(pane)
        pane.key("Escape")
        pane.expect("PRESSIONE ENTER")
        self.assertEqual(self.operator_requests(), [])
        self.assertNotIn("Senha nao", pane.output())


if __name__ == "__main__":
    unittest.main()
