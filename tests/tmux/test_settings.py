"""The settings as an operator meets them: the first start without
./terminal.conf, and the guarded settings entry, reached after a failed
start-up or with --service."""

import os
import unittest

from harness import (TerminalTestCase, build_setting, closed_port, parse_settings, service_password,
                     settings_record)

MENU_TITLE = "CONFIGURACOES\n-----------------------------"
MENU_END = "\n9 - VOLTAR"


def turn_the_reader_off_and_save(pane, enter):
    """TELVORIN 0, then VOLTAR and the save confirmed with the key enter."""
    pane.type("1")
    pane.expect("TELVORIN?")
    pane.type("0")
    pane.key("Enter")
    pane.expect(MENU_END)
    pane.type("9")
    pane.expect("SALVAR AS\nCONFIGURACOES?")
    pane.key(enter)


class FirstStart(TerminalTestCase):

    def test_leaving_the_menu_at_once_saves_the_defaults(self):
        pane = self.start_terminal(env={"VELMORANDIX_COM1": self.path("no-reader-here")})
        pane.expect("REDE QUELMARINDO")
        pane.expect_all(MENU_TITLE, "\n1 - TELVORIN", "\n8 - APN", MENU_END)
        self.assertFalse(os.path.exists(self.path("terminal.conf")))

        pane.type("9")
        pane.expect("SALVAR AS\nCONFIGURACOES?")
        pane.key("Enter")
        # Start-up goes on with the saved defaults: the reader on COM1.
        pane.expect("Inicializando Serial ...")
        pane.expect("Erro Abrindo Porta Serial")

        record = self.settings_file()
        self.assertEqual(len(record), 156)
        fields = parse_settings(record)
        self.assertEqual(
            {k: fields[k] for k in ("reader_flag", "com_port", "baud", "data_bits", "parity", "stop_bits",
                                    "port1", "port2", "timeout", "mobile_data", "host1", "host2")},
            dict(reader_flag=1, com_port=1, baud=9600, data_bits=8, parity=0, stop_bits=0,
                 port1=50081, port2=50081, timeout=30, mobile_data=0, host1="127.0.0.1", host2="127.0.0.1"))
        self.assertEqual(fields["reserved_nonzero"], [])
        # Every byte, the build's access point and PIN included.
        self.assertEqual(record.hex(), settings_record().hex())

        pane.expect("ENTER: CONFIGURAR")
        pane.type("q")
        self.assertEqual(pane.exit_code(), 2)

    def test_values_typed_in_the_menu_are_saved_and_start_up_goes_on(self):
        host = self.start_host()
        pane = self.start_terminal()
        pane.expect(MENU_END)
        pane.key("Escape")  # Esc leaves nothing: the menu again
        pane.expect_all(MENU_TITLE, MENU_END)

        # The terminal code: "7", Backspace (BS), "1".
        pane.type("6")
        pane.expect("CODIGO TERMINAL")
        pane.type("7")
        pane.key("C-h")
        pane.type("1")
        pane.key("Enter")
        pane.expect(MENU_END)
        # Port 1, with a Backspace (DEL) and keys the terminal must drop.
        pane.type("3")
        pane.expect("PORTA SCOM 1")
        port = str(host.port)
        pane.type(port[:2])
        pane.key("Left", "Up", "F1", "Home")
        pane.type(port[2:] + "9")
        pane.key("BSpace")
        pane.key("Enter")
        pane.expect(MENU_END)
        turn_the_reader_off_and_save(pane, "C-j")  # Enter as a line feed

        pane.expect("Conectando Servidor")
        pane.expect("TRANSACAO FINALIZADA")
        pane.expect("\n0001 ")
        self.assertEqual(
            self.settings_file().hex(),
            settings_record(terminal_code=1, port1=host.port, reader_flag=0).hex())
        self.assertNotIn("Inicializando Serial", pane.output())

    def test_a_port_the_next_start_would_refuse_is_said_and_asked_again(self):
        host = self.start_host()
        pane = self.start_terminal()
        pane.expect(MENU_END)
        pane.type("3")
        pane.expect("PORTA SCOM 1")
        pane.type("0")
        pane.key("Enter")
        pane.expect("VALOR INVALIDO DE 1 A 65535")
        pane.expect("PORTA SCOM 1")  # asked again
        pane.type("70000")
        pane.key("Enter")
        pane.expect("VALOR INVALIDO DE 1 A 65535")
        pane.expect("PORTA SCOM 1")
        pane.type(str(host.port))
        pane.key("Enter")
        pane.expect(MENU_END)
        pane.type("6")
        pane.expect("CODIGO TERMINAL")
        pane.type("1x")  # a code with a letter: refused
        pane.key("Enter")
        pane.expect("VALOR INVALIDO DE 0 A 9999")
        pane.expect("CODIGO TERMINAL")
        pane.type("1")
        pane.key("Enter")
        pane.expect(MENU_END)
        turn_the_reader_off_and_save(pane, "Enter")

        # What was saved is what the start-up works with: the host is reached.
        pane.expect("TRANSACAO FINALIZADA")
        self.assertEqual(self.settings_file().hex(),
                         settings_record(terminal_code=1, port1=host.port, reader_flag=0).hex())

    def test_any_other_answer_than_enter_ends_start_up_with_code_1(self):
        pane = self.start_terminal()
        pane.expect(MENU_END)
        pane.type("9")
        pane.expect("SALVAR AS\nCONFIGURACOES?")
        pane.key("Escape")
        pane.expect("ENTER: CONFIGURAR\nOUTRA TECLA: SAIR")
        pane.type("q")
        self.assertEqual(pane.exit_code(), 1)
        self.assertFalse(os.path.exists(self.path("terminal.conf")))
        self.assertNotIn("Conectando", pane.output())


class GuardedEntry(TerminalTestCase):
    """The entry code, the day's service password, then the settings menu."""

    ENTRY_CODE = build_setting("VMX_SERVICE_ENTRY_CODE")

    def open_entry(self, pane, terminal_code):
        pane.expect("Iniciando...")
        pane.type(self.ENTRY_CODE)
        pane.expect("ENTER password:")
        pane.type(service_password(terminal_code))
        pane.key("Enter")
        pane.expect_all(MENU_TITLE, MENU_END)

    def set_host_in_menu(self, pane, port, reader="0"):
        for item, prompt, value in (("6", "CODIGO TERMINAL", "1"), ("3", "PORTA SCOM 1", str(port)),
                                    ("1", "TELVORIN?", reader)):
            pane.type(item)
            pane.expect(prompt)
            pane.type(value)
            pane.key("Enter")
            pane.expect(MENU_END)
        pane.type("9")
        pane.expect("SALVAR AS\nCONFIGURACOES?")

    def test_after_a_failed_start_up_new_settings_start_the_terminal(self):
        host = self.start_host()
        self.start_reader("--no-card")
        # Terminal 2 is unknown to the host: start-up fails after the reader's.
        self.write_settings(terminal_code=2)
        pane = self.start_terminal()
        pane.expect("Carregando Serial PIC ...")
        pane.expect("TERMINAL NAO CADASTRADO")
        pane.expect("Servidor indisponivel!")
        pane.expect("ENTER: CONFIGURAR\nOUTRA TECLA: SAIR")
        pane.key("Enter")
        self.open_entry(pane, 2)
        self.set_host_in_menu(pane, host.port, reader="1")
        pane.key("Enter")
        pane.expect("CONFIGURACOES GRAVADAS")
        # Start-up again, on the new settings, the reader opened afresh.
        pane.expect("REDE QUELMARINDO")
        pane.expect("Carregando Serial PIC ...")
        pane.expect("TRANSACAO FINALIZADA")
        pane.expect("\n0001 ")
        self.assertEqual(parse_settings(self.settings_file())["terminal_code"], 1)
        self.reader.insert()
        pane.expect("FAVOR FAZER    LOGIN   ")

    def test_a_refused_entry_leaves_the_settings_and_exits_with_the_start_up_code(self):
        cases = [
            ("a wrong entry code", lambda pane: pane.type("0000"), None),
            ("a wrong password", self.wrong_password, None),
            ("declining to save", self.decline_saving, "Erro ao gravar Config. mantida"),
        ]
        for name, refuse, message in cases:
            with self.subTest(name):
                self.fresh_directory()
                self.start_host()
                self.write_settings(terminal_code=2)
                before = self.settings_file()
                pane = self.start_terminal()
                pane.expect("ENTER: CONFIGURAR")
                pane.key("Enter")
                pane.expect("Iniciando...")
                refuse(pane)
                if message:
                    pane.expect(message)
                self.assertEqual(pane.exit_code(), 6)
                self.assertEqual(self.settings_file(), before)
                self.assertNotIn("GRAVADAS", pane.output())

    def wrong_password(self, pane):
        pane.type(self.ENTRY_CODE)
        pane.expect("ENTER password:")
        right = service_password(2)
        pane.type(str((int(right) + 1) % 1000000))
        pane.key("Enter")

    def decline_saving(self, pane):
        pane.type(self.ENTRY_CODE)
        pane.expect("ENTER password:")
        pane.type(service_password(2))
        pane.key("Enter")
        pane.expect(MENU_END)
        pane.type("9")
        pane.expect("SALVAR AS\nCONFIGURACOES?")
        pane.type("n")

    def test_service_opens_the_entry_before_start_up(self):
        host = self.start_host()
        self.write_settings(terminal_code=2)
        pane = self.start_terminal(args=["--service"])
        self.open_entry(pane, 2)
        self.set_host_in_menu(pane, host.port)
        pane.key("Enter")
        pane.expect("CONFIGURACOES GRAVADAS")
        before = pane.expect("TRANSACAO FINALIZADA")
        self.assertNotIn("TERMINAL NAO CADASTRADO", before)
        pane.expect("\n0001 ")

    def test_changing_one_item_keeps_every_other_field_of_the_file(self):
        host = self.start_host()
        # A working terminal whose settings differ from the defaults in every
        # field the menu does not touch here.
        working = dict(terminal_code=1, host2="10.9.8.7", port2=4321, timeout=12, com_port=3, baud=19200,
                       data_bits=7, parity=2, stop_bits=1, apn="apn.example", pin="4321",
                       apn_user="joao", apn_password="segredo", reserved8=0, reserved69=0,
                       reserved124=0, reserved132=0)
        self.write_settings(port1=closed_port(), **working)
        pane = self.start_terminal(args=["--service"])
        self.open_entry(pane, 1)
        pane.type("3")
        pane.expect("PORTA SCOM 1")
        pane.type(str(host.port))
        pane.key("Enter")
        pane.expect(MENU_END)
        pane.type("9")
        pane.expect("SALVAR AS\nCONFIGURACOES?")
        pane.key("Enter")
        pane.expect("CONFIGURACOES GRAVADAS")
        pane.expect("TRANSACAO FINALIZADA")
        expected = settings_record(reader_flag=0, host1="127.0.0.1", port1=host.port, **working)
        self.assertEqual(self.settings_file().hex(), expected.hex())

    def test_service_with_a_wrong_code_starts_on_the_old_settings(self):
        host = self.start_host()
        self.start_reader("--no-card")
        self.write_settings()
        before = self.settings_file()
        pane = self.start_terminal(args=["--service"])
        pane.expect("Iniciando...")
        pane.type("1111")
        pane.expect("REDE QUELMARINDO")
        pane.expect("TRANSACAO FINALIZADA")
        pane.expect("\n0001 ")
        self.assertNotIn("ENTER password:", pane.output())
        self.assertEqual(self.settings_file(), before)
        self.assertEqual([m.type for m in host.requests()][:2], [1, 10])


if __name__ == "__main__":
    unittest.main()
