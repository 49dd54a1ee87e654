"""The keyboard as a terminal sends it: Enter as CR or LF, Backspace as BS or
DEL, "." clearing a masked field, the escape sequences of arrow and function
keys dropped (were they read, their Esc would cancel the entry), and the
host's menu browsed with its keys."""

import unittest

from harness import HostEmulator, TerminalTestCase, closed_port


class Keys(TerminalTestCase):

    def login_typed(self, pane, user_keys, password_keys):
        """Logs in with each field typed as a list of literal texts and
        named keys (a name in braces, e.g. "{BSpace}")."""
        self.open_operator_menu(pane)
        pane.type("1")
        for prompt, keys in (("USUARIO:", user_keys), ("SENHA:", password_keys)):
            pane.expect(prompt)
            for key in keys:
                if key.startswith("{"):
                    pane.key(key[1:-1])
                else:
                    pane.type(key)

    def test_enter_backspace_and_dropped_keys_in_masked_entries(self):
        pane = self.idle_terminal()
        cases = [
            ("Enter as CR", ["1", "{Enter}"], [HostEmulator.PASSWORD, "{Enter}"]),
            ("Enter as LF", ["1", "{C-j}"], [HostEmulator.PASSWORD, "{C-j}"]),
            ("Backspace as DEL and as BS", ["9", "{BSpace}", "1", "{Enter}"],
             ["12345", "9", "{BSpace}", "{C-h}", "56", "{Enter}"]),
            ("dot clears the field", ["77", ".", "1", "{Enter}"], ["99", ".", HostEmulator.PASSWORD, "{Enter}"]),
            ("arrow and function keys dropped", ["{Up}", "{Left}", "1", "{Down}", "{F1}", "{F5}", "{Enter}"],
             ["123", "{Right}", "{Home}", "{PageUp}", "456", "{Enter}"]),
        ]
        for name, user_keys, password_keys in cases:
            with self.subTest(name):
                self.login_typed(pane, user_keys, password_keys)
                pane.expect("Terminal Logado")
                self.open_operator_menu(pane)
                pane.type("2")
                pane.expect("LogOut Ok")
        logins = [m for m in self.host.requests(59) if m.body[0] == 1]
        self.assertEqual(len(logins), len(cases))
        for login in logins:
            self.assertEqual(bytes(login.body[5:11]), b"000001")

    def test_arrow_keys_do_not_leave_a_menu(self):
        pane = self.idle_terminal()
        self.open_operator_menu(pane)
        pane.key("Up", "Down", "Left", "F2", "End")
        pane.type("1")
        between = pane.expect("USUARIO:")
        self.assertNotIn("PRESSIONE ENTER", between)
        pane.key("Escape")
        pane.expect("PRESSIONE ENTER")

    def test_the_mask_shows_what_was_typed(self):
        pane = self.idle_terminal()
        self.open_operator_menu(pane)
        pane.type("1")
        pane.expect("USUARIO:\n______")
        pane.type("4")
        pane.expect("\n_____4")
        pane.type("2")
        pane.expect("\n____42")
        pane.key("BSpace")
        pane.expect("\n_____4")
        pane.key("Enter")
        pane.expect("SENHA:\n______")
        pane.type("12")
        pane.expect("\n____**")
        pane.key("Enter")  # not full: not taken
        pane.type("3")
        pane.expect("\n___***")
        self.assertNotIn("Enviando", pane.printed_since())
        pane.key("Escape")
        pane.expect("PRESSIONE ENTER")
        self.assertEqual(self.host.requests(59), [])

    def test_keys_typed_ahead_in_one_burst_all_arrive_in_order(self):
        pane = self.idle_terminal()
        # The whole login at once, while the terminal is still in its idle
        # pass: menu choice, user code, Enter, password, Enter.
        pane.type("@11\r" + HostEmulator.PASSWORD + "\r")
        pane.expect("Terminal Logado")
        (login,) = self.host.requests(59)
        self.assertEqual(bytes(login.body[5:11]), b"000001")

    def test_the_terminal_mode_comes_back_on_exit_and_on_ctrl_c(self):
        pane = self.idle_terminal()
        pane.key("C-c")  # once the keypad reads
        self.assertEqual(pane.exit_code(), 130)  # stopped by SIGINT
        self.assertEqual(pane.tty_mode(), {"icanon", "echo"})

        self.fresh_directory()
        closed = closed_port()
        self.write_settings(port1=closed, port2=closed, terminal_code=1)
        pane = self.start_terminal()
        pane.expect("ENTER: CONFIGURAR")
        pane.type("n")
        self.assertEqual(pane.exit_code(), 6)
        self.assertEqual(pane.tty_mode(), {"icanon", "echo"})

    def test_the_host_menu_scrolls_enters_submenus_and_is_left(self):
        pane = self.logged_in_terminal()
        pane.key("Enter")
        pane.expect("1-RELATORIOS\n2-SERVIDOR")
        pane.type("X")
        pane.expect("2-SERVIDOR\n3-VOLTAR")
        pane.type("X")  # no further: the last two lines stay, and are not drawn again
        self.assertEqual(pane.settle(1.5), "")
        self.assertIn("2-SERVIDOR\n3-VOLTAR", pane.screen())
        pane.type("B")
        pane.expect("1-RELATORIOS\n2-SERVIDOR")
        pane.type("2")
        pane.expect("1-INICIALIZAR\n2-ATUALIZAR")
        pane.type("X")
        pane.expect("2-ATUALIZAR\n3-TESTE DE CONEXAO")
        pane.type("3")  # the periodic message: the host takes it
        pane.expect("PRESSIONE ENTER")
        self.assertEqual(len(self.host.requests(7)), 1)
        pane.key("Enter")
        pane.expect("1-RELATORIOS")
        pane.type("t")
        pane.expect("PRESSIONE ENTER")
        pane.key("Enter")
        pane.expect("1-RELATORIOS")
        pane.type("3")  # VOLTAR: selection 17, which does nothing
        pane.expect("PRESSIONE ENTER")
        self.assertEqual([m.type for m in self.host.requests()][-3:], [59, 10, 7])


if __name__ == "__main__":
    unittest.main()
