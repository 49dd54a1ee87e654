"""A benefit load with velmorandix-terminal.exe under Wine, in a real
terminal: the Windows launcher loads the Win32 DES library stm4xw32.dll
from its own folder at run time, opens the SAM in contact slot 2 and the
user's card in slot 4 of the reader emulator (COM1 through the Wine
prefix's registry mapping), and loads the credit vmx-host-emu holds for the
card. The screens, the card's balance in its dump and the host's ledger show
the load done once.

usage: benefit_wine_test.py --exe PATH|--no-mingw --work DIR [--require]
  (the options of terminal_wine_test.py, whose prefix and pane it shares)
Exit status: 0 passed, 1 failed, 77 skipped.
"""

import os
import sqlite3

import terminal_wine_test as wine
from harness import wait_until
from test_benefit import CARD_NUMBER, SEEDED_CREDIT, card_files, issue, money

BALANCE = 2000


class BenefitLoadUnderWine(wine.WineTerminalTestCase):

    def host_rows(self, sql):
        db = sqlite3.connect(self.path("host.db"))
        try:
            return db.execute(sql).fetchall()
        finally:
            db.close()

    def test_a_user_card_takes_the_hosts_credit(self):
        sam_path = self.path("sam.card")
        card_path = self.path("card.card")
        issue("sam", sam_path)
        issue("user", card_path, "--balance", BALANCE)
        dll = os.path.join(os.path.dirname(wine.TERMINAL_EXE), "stm4xw32.dll")
        self.assertTrue(os.path.isfile(dll), "the DES library ships beside the launcher")

        self.start_host("--card-selection", "0", "--menu", "1 0 19 BONUS E TAXI")
        self.start_reader("--no-card", "--sam", sam_path, "--benefit-card", card_path,
                          "--apdu-transcript", self.path("apdu.transcript"))
        self.write_settings()
        pane = self.start_wine_terminal()
        pane.expect("TRANSACAO FINALIZADA", timeout=60)
        self.log_in_from_idle(pane)

        pane.expect("PRESSIONE ENTER")
        pane.key("Enter")
        pane.expect("1-BONUS E TAXI")
        pane.type("1")
        pane.expect_all("BONUS E TAXI", "Verificando Dados", f"Saldo R$ {money(BALANCE)}",
                        f"Recarga R$ {money(SEEDED_CREDIT)}", "Efetuando Recarga...",
                        f"SALDO ATUAL: {money(BALANCE + SEEDED_CREDIT)}", "TRANSACAO CONCLUIDA",
                        "Retire o Cartao", timeout=30)
        shown = pane.output()
        for failure in ("ERRO Crypt", "DADOS INVALIDOS", "ERRO DE ESCRITA", "ERRO AO LER"):
            self.assertNotIn(failure, shown)

        files = card_files(card_path)
        self.assertEqual(int.from_bytes(files["A004"][0:4], "big"), BALANCE + SEEDED_CREDIT)
        newest = files["3F03"][0]
        self.assertEqual(newest[15], 7, "the load's log record is the newest")
        self.assertEqual(int.from_bytes(newest[12:15], "big"), SEEDED_CREDIT)
        self.assertEqual(int.from_bytes(files["A003"][0:2], "big"), 1, "the host's reference, certified")

        expected = [(CARD_NUMBER, 1, SEEDED_CREDIT, BALANCE, 0)]
        wait_until(lambda: self.host_rows(
            "SELECT card, reference, amount, balance, confirmed_result FROM benefit_loads") == expected,
            5, f"the host's ledger {expected}")
        self.assertIn([25, 0], [m.body[:2] for m in self.host.requests(type=10)])


if __name__ == "__main__":
    wine.main()
