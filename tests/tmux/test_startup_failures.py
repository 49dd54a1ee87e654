"""Each way start-up fails: the operator's message, and the launcher's exit
code once the operator declines the settings entry it offers (or walks
away)."""

import os
import unittest

from harness import TerminalTestCase, build_setting, closed_port, parse_settings, settings_record

OFFER = "ENTER: CONFIGURAR\nOUTRA TECLA: SAIR"


class StartupFailures(TerminalTestCase):

    def no_serial_port(self):
        self.write_settings(reader_flag=1)
        return {"VELMORANDIX_COM1": self.path("no-reader-here")}

    def reader_without_module(self):
        self.start_reader("--no-module")
        self.write_settings()
        return {}

    def silent_serial_line(self):
        # A serial line that opens and on which nothing ever answers.
        master, line = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, line)
        self.write_settings(reader_flag=1)
        return {"VELMORANDIX_COM1": os.ttyname(line)}

    def mobile_data(self):
        self.start_host()
        self.write_settings(mobile_data=1, apn=build_setting("VMX_APN_CLARO_1"))
        return {}

    def host_refuses(self):
        closed = closed_port()
        self.write_settings(port1=closed, port2=closed, terminal_code=1)
        return {}

    def host_by_name(self):
        # Only dotted addresses: a name is not looked up, at either entry.
        self.start_host()
        self.write_settings(host1="localhost", host2="localhost")
        return {}

    def host_silent(self):
        self.start_host("--fault", "silent")
        self.write_settings(timeout=2)
        return {}

    def host_blocks_the_terminal(self):
        self.start_host("--fault", "result 7")
        self.write_settings()
        return {}

    CASES = [
        # what, how, messages in order, exit code
        ("serial port not opened", no_serial_port,
         ["Inicializando Serial ...", "Erro Abrindo Porta Serial"], 2),
        ("no security module", reader_without_module,
         ["Inicializando Serial ...", "Carregando Serial PIC ...", "Leitora Cartao Ausente/sem PIC"], 3),
        ("no reader on the line", silent_serial_line,
         ["Carregando Serial PIC ...", "Leitora Cartao Ausente/sem PIC"], 3),
        ("mobile data", mobile_data, ["Inicializando Rede GPRS ..."], 4),
        ("host refuses the connection", host_refuses,
         ["Conectando Servidor", "WSAECONNREFUSED", "Erro na Rede", "Servidor indisponivel!"], 6),
        ("host address not dotted", host_by_name,
         ["Conectando Servidor", "INVALID_ADDRESS", "Erro na Rede", "Servidor indisponivel!"], 6),
        ("host does not answer", host_silent,
         ["Conectando Servidor", "Enviando\nTransacao", "Erro no Envio dos dados !!", "Servidor indisponivel!"], 6),
        ("host refuses the terminal", host_blocks_the_terminal,
         ["Conectando Servidor", "TERMINAL BLOQUEADO", "Servidor indisponivel!"], 6),
    ]

    def test_each_failure_shows_its_message_and_exits_with_its_code(self):
        for what, prepare, messages, code in self.CASES:
            with self.subTest(what):
                self.fresh_directory()
                env = prepare(self)
                pane = self.start_terminal(env=env)
                pane.expect("REDE QUELMARINDO")
                for message in messages:
                    pane.expect(message)
                pane.expect(OFFER)
                pane.type("n")
                self.assertEqual(pane.exit_code(), code)
                self.assertNotIn("PRESSIONE ENTER", pane.output())
                if code == 4:
                    # Start-up stops before the host, and the first CLARO
                    # access point name has been replaced in the file.
                    self.assertNotIn("Conectando", pane.output())
                    self.assertEqual(parse_settings(self.settings_file())["apn"],
                                     build_setting("VMX_APN_CLARO_2"))

    # ---- A settings file that cannot be a settings record ---------------

    def write_file(self, record):
        with open(self.path("terminal.conf"), "wb") as f:
            f.write(record)

    def test_a_damaged_settings_file_stops_the_start_up_and_is_never_used(self):
        # what, the file's bytes, the field the screen names. A host and a
        # reader are there and would serve a sound file.
        cases = [
            ("a short file", lambda: settings_record()[:100], "TAMANHO DO ARQUIVO"),
            ("a longer file", lambda: settings_record() + b"\0", "TAMANHO DO ARQUIVO"),
            ("a host time-out of 0", lambda: self.record(timeout=0), "TIMEOUT HOST"),
            ("port 0", lambda: self.record(port1=0), "PORTA SCOM 1"),
            ("serial port 0", lambda: self.record(com_port=0), "PORTA SERIAL"),
            ("9 data bits", lambda: self.record(data_bits=9), "BITS DE DADOS"),
            ("parity 7", lambda: self.record(parity=7), "PARIDADE"),
            ("a host address without its end", lambda: self.record(host1="1" * 20), "HOST SCOM 1"),
            ("an access point name with ESC", lambda: self.record(apn="claro\x1b[2J"), "APN"),
        ]
        for what, record, field in cases:
            with self.subTest(what):
                self.fresh_directory()
                self.start_host()
                self.start_reader()
                written = record()
                self.write_file(written)
                pane = self.start_terminal()
                pane.expect("REDE QUELMARINDO")
                pane.expect("Config. invalida " + field)
                pane.expect(OFFER)
                pane.type("n")
                self.assertEqual(pane.exit_code(), 5)
                # Nothing of it was used: no port, no host; and the file is
                # left as it was for whoever mends it.
                self.assertNotIn("Inicializando", pane.output())
                self.assertNotIn("Conectando", pane.output())
                self.assertEqual(self.host.requests(), [])
                self.assertEqual(self.settings_file(), written)

    def record(self, **changes):
        """A sound record for the host and reader that run, with changes."""
        fields = {"reader_flag": 1, "terminal_code": 1, "port1": self.host.port, "port2": self.host.port}
        fields.update(changes)
        return settings_record(**fields)

    def test_nobody_at_the_keyboard_the_offer_ends_by_itself(self):
        closed = closed_port()
        self.write_settings(port1=closed, port2=closed, terminal_code=1)
        pane = self.start_terminal()
        pane.expect("Servidor indisponivel!")
        pane.expect(OFFER)
        # The offer waits 30 key waits of half a second.
        self.assertEqual(pane.exit_code(timeout=30), 6)


if __name__ == "__main__":
    unittest.main()
