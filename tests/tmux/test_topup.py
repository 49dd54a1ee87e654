"""Mobile top-up at the terminal, chosen from the host's menu: the fixed-value
sale of each carrier's menu and the online sale (carriers, values, the
number, the receipt and the operator's word on it), with the request on the
wire and the sale in the host's ledger."""

import sqlite3
import time
import unittest

from harness import SLOWDOWN, TerminalTestCase, wait_until

MENU = ("--menu", "1 0 0 RECARGA FIXA", "--menu", "11 1 8 TIM", "--menu", "12 1 7 CLARO",
        "--menu", "13 1 9 EMBRATEL", "--menu", "14 1 10 TELEFONICA", "--menu", "2 0 16 VENDA ONLINE",
        "--menu", "3 0 14 EXTRATO TERMINAL")


def u32(value):
    return list(value.to_bytes(4, "little"))


def u16(value):
    return list(value.to_bytes(2, "little"))


class TopUpTestCase(TerminalTestCase):

    def confirmations(self, confirmed_type):
        return [m.body[:2] for m in self.host.requests(10) if m.body[:1] == [confirmed_type]]

    def assert_confirmations(self, confirmed_type, expected):
        """The confirmations of that type the host received, once they are
        there: the terminal records one in its journal before it sends it,
        so it may reach the host a moment after the screen that follows."""
        try:
            wait_until(lambda: self.confirmations(confirmed_type) == expected, 5, "the confirmations")
        except AssertionError:
            pass
        self.assertEqual(self.confirmations(confirmed_type), expected)

    def open_item(self, pane, item):
        pane.key("Enter")
        pane.expect("1-RECARGA FIXA\n2-VENDA ONLINE")
        pane.type(item)


class FixedTopUp(TopUpTestCase):

    def choose_product(self, pane, menu_item, title, product_item):
        self.open_item(pane, "1")
        pane.expect("1-TIM\n2-CLARO")
        pane.type(menu_item)
        pane.expect(title + "\n-----------------------------")
        pane.type(product_item)

    def test_each_menu_sells_its_product_and_prints_the_hosts_receipt(self):
        # Menu item, title, product item, line 2 at "Confirma ?", group and
        # product codes on the wire, the amount the host books.
        cases = [
            ("1", "TIM", "2", " TIM R$25,00", 62, 62, 2500),
            ("2", "CLARO", "6", " CLARO R$55,00", 90, 90, 5500),
            ("3", "EMBRATEL", "5", " EMB. R$90,00", 56, 75, 9000),
            ("4", "TELEFONICA", "3", " TEL. R$25,00", 60, 102, 2500),
        ]
        for menu_item, title, product_item, confirm_line, group, product, amount in cases:
            with self.subTest(title):
                pane = self.logged_in_terminal(host_options=MENU)
                self.choose_product(pane, menu_item, title, product_item)
                pane.expect("Confirma ?\n" + confirm_line)
                pane.type("5")  # ignored: only Enter or the cancel key answer
                pane.key("Enter")
                pane.expect("Imprimindo\nRecibo")
                receipt = pane.expect("\n\n\n\n")
                self.assertIn("RECARGA CELULAR", receipt)
                self.assertIn(confirm_line.split()[-1], receipt)
                (sale,) = self.host.requests(53)
                self.assertEqual(sale.body, u32(group) + u32(product) + u32(100) + [0, 0])
                self.assert_confirmations(53, [[53, 0]])
                self.assert_ledger([(53, product, amount, "", "done", 0)])
                pane.expect("PRESSIONE ENTER")
                self.fresh_directory()

    def test_cancelling_the_list_or_the_confirmation_sends_nothing(self):
        pane = self.logged_in_terminal(host_options=MENU)
        self.choose_product(pane, "2", "CLARO", "1")
        pane.expect("Confirma ?\n CLARO R$15,00")
        pane.key("Escape")
        pane.expect("PRESSIONE ENTER")
        self.open_item(pane, "1")
        pane.expect("1-TIM\n2-CLARO")
        pane.type("1")
        pane.expect("TIM\n-----------------------------")
        pane.key("Escape")
        pane.expect("PRESSIONE ENTER")
        self.assertEqual(self.host.requests(53), [])
        self.assert_ledger([])


class OnlineTopUp(TopUpTestCase):

    def reach_values(self, pane, carrier_item, area):
        self.open_item(pane, "2")
        pane.expect("1-VIVO\n2-CLARO")
        pane.type(carrier_item)
        self.enter_area = pane.expect("Digite o DDD:")
        pane.type(area)
        pane.key("Enter")

    def enter_number(self, pane, number):
        pane.expect("No. do Telefone:")
        pane.type(number)
        pane.key("Enter")
        pane.expect("Confirma No.?\n" + number)
        pane.key("Enter")

    def sell_vivo(self, pane, value_item="2", number="1198765432"):
        self.reach_values(pane, "1", "11")
        pane.expect("1-R$ 10,00  + 0,00\n2-R$ 20,00  + 0,00")
        pane.type(value_item)
        self.enter_number(pane, number)
        pane.expect("Imprimindo\nRecibo")
        receipt = pane.expect("\n\n\n\n")
        pane.expect("Impresso com\nSucesso ?")
        return receipt

    def test_a_printed_sale_is_confirmed_and_done(self):
        pane = self.logged_in_terminal(host_options=MENU)
        receipt = self.sell_vivo(pane)
        pane.key("Enter")
        pane.expect("Transacao\nConcluida")
        self.assertIn("RECARGA ONLINE\n", receipt)
        self.assertIn("TELEFONE (11) 9876-5432\nVALOR R$ 20,00\n", receipt)
        # The carrier query has no body; the value query names the carrier's
        # first four bytes and the area code; the sale its 22 bytes of data.
        self.assertEqual(self.host.requests(56)[0].body, [])
        self.assertEqual(self.host.requests(57)[0].body, u16(1) + u16(1) + [11])
        (sale,) = self.host.requests(55)
        self.assertEqual(sale.body, u32(501) + u32(2000) + u32(100) + u16(10) + list(b"1198765432") +
                         u16(0) + u16(1) + u16(1))
        self.assert_confirmations(55, [[55, 0]])
        self.assert_ledger([(55, 501, 2000, "1198765432", "done", 0)])
        pane.expect("PRESSIONE ENTER")

    def test_a_sale_not_printed_is_confirmed_with_91_and_reversed(self):
        pane = self.logged_in_terminal(host_options=MENU)
        self.sell_vivo(pane, value_item="1")
        pane.type("t")
        pane.expect("Transacao\nCancelada")
        self.assert_confirmations(55, [[55, 91]])
        self.assert_ledger([(55, 501, 1000, "1198765432", "reversed", 91)])
        pane.expect("PRESSIONE ENTER")

    def test_no_answer_in_time_confirms_the_printed_sale(self):
        # The host waits for the confirmation meanwhile; a shortened wait.
        pane = self.logged_in_terminal(host_options=MENU, env={"VELMORANDIX_PRINTED_ANSWER_SECONDS": "2"})
        self.sell_vivo(pane)
        asked = time.monotonic()
        pane.expect("Transacao\nConcluida")
        self.assertGreater(time.monotonic() - asked, 1.0, "answered before the wait ran out")
        self.assert_confirmations(55, [[55, 0]])
        self.assert_ledger([(55, 501, 2000, "1198765432", "done", 0)])
        pane.expect("PRESSIONE ENTER")

    def test_the_days_statement_lists_the_sale_done_and_the_one_reversed(self):
        pane = self.logged_in_terminal(host_options=MENU + ("--clock", "2007-03-15 09:05:07"))
        self.sell_vivo(pane, value_item="2")
        pane.key("Enter")
        pane.expect("Transacao\nConcluida")
        pane.expect("PRESSIONE ENTER")
        self.sell_vivo(pane, value_item="1")
        pane.type("t")
        pane.expect("Transacao\nCancelada")
        pane.expect("PRESSIONE ENTER")

        self.open_item(pane, "3")
        receipt = self.print_statement(pane, "150307")
        transactions = [line.split()[3:] for line in receipt.splitlines() if line.startswith("15/03")]
        self.assertEqual(transactions[2:], [["OPERADORAS", "0", "0"], ["VALORES", "CEL", "0", "0"],
                                            ["CEL", "ONLINE", "0", "0"], ["OPERADORAS", "0", "0"],
                                            ["VALORES", "CEL", "0", "0"], ["CEL", "ONLINE", "0", "91"]], receipt)
        # The sale column holds the number's first nine digits.
        sales = [line.split()[1:] for line in receipt.splitlines() if " CEL " in line and "R$" in line]
        self.assertEqual(sales, [["CEL", "119876543", "R$", "20,00", "FEITA"],
                                 ["CEL", "119876543", "R$", "10,00", "ESTORNADA"]], receipt)
        self.assertEqual([line.split() for line in receipt.splitlines() if line.startswith("VENDIDO")],
                         [["VENDIDO", "R$", "20,00"]], receipt)

    def test_check_digits_are_asked_for_and_sent(self):
        pane = self.logged_in_terminal(host_options=MENU)
        self.reach_values(pane, "2", "21")  # CLARO: two check digits, no area of its own
        pane.expect("1-R$ 20,00  + 0,00\n2-R$ 40,00  + 1,00")
        pane.type("2")
        self.enter_number(pane, "2133334444")
        pane.expect("Dg. Verificador:")
        pane.type("07")
        pane.key("Enter")
        pane.expect("Impresso com\nSucesso ?")
        pane.key("Enter")
        pane.expect("Transacao\nConcluida")
        (sale,) = self.host.requests(55)
        self.assertEqual(sale.body, u32(502) + u32(4000) + u32(100) + u16(10) + list(b"2133334444") +
                         u16(2) + list(b"07") + u16(1) + u16(2))
        self.assert_ledger([(55, 502, 4000, "2133334444", "done", 0)])

    def test_a_free_value_is_held_to_the_hosts_bounds(self):
        # VIVO in area 11 takes R$ 10,00 to R$ 150,00; the bounds themselves
        # are allowed.
        cases = [
            ("15001", ["Valor Maior que Maximo Permitido", "Valor Maximo: R$ 150,00"], None),
            ("999", ["Valor Menor que Minimo Permitido", "Valor Minimo: R$ 10,00"], None),
            ("15000", [], 15000),
            ("1000", [], 1000),
        ]
        for typed, messages, sold in cases:
            with self.subTest(typed):
                pane = self.logged_in_terminal(host_options=MENU)
                self.reach_values(pane, "1", "11")
                pane.type("XXX")  # scrolled to the last line
                pane.expect("4-R$ 50,00  + 1,00\n5-Inserir Valor")
                pane.type("5")
                pane.expect("Valor R$ 0,00")
                pane.type(typed)
                pane.key("Enter")
                for message in messages:
                    pane.expect(message)
                if sold is None:
                    pane.expect("PRESSIONE ENTER")
                    self.assertEqual(self.host.requests(55), [])
                else:
                    self.enter_number(pane, "1155556666")
                    pane.expect("Impresso com\nSucesso ?")
                    pane.key("Enter")
                    pane.expect("Transacao\nConcluida")
                    self.assert_ledger([(55, 501, sold, "1155556666", "done", 0)])
                self.fresh_directory()

    def test_a_list_without_a_maximum_offers_no_free_value(self):
        pane = self.logged_in_terminal(host_options=MENU)
        self.reach_values(pane, "3", "11")  # TIM: three values, no free value
        pane.expect("1-R$ 15,00  + 0,00\n2-R$ 35,00  + 0,00")
        pane.type("X")
        pane.expect("2-R$ 35,00  + 0,00\n3-R$ 50,00  + 0,00")
        pane.type("X4")  # no line below the last, and no fourth entry
        pane.settle(1)
        self.assertNotIn("Inserir Valor", pane.output())
        pane.type("t")
        pane.expect("PRESSIONE ENTER")
        self.assertEqual(self.host.requests(55), [])
        self.assert_ledger([])


class WhatBadListsGet(TopUpTestCase):
    """Lists from the host that the terminal cannot use are refused as an
    invalid message, confirmed with 3, and nothing more is asked or sold."""

    def test_a_carrier_list_cut_short_is_refused(self):
        # Four carriers announced and the answer cut within the first record;
        # an answer cut before the count's place.
        for kept in (40, 18):
            with self.subTest(kept=kept):
                pane = self.logged_in_terminal(host_options=MENU + ("--fault", f"close {kept} on=56"))
                self.open_item(pane, "2")
                pane.expect("TRANSACAO INVALIDA")
                pane.expect("PRESSIONE ENTER")
                self.assertNotIn("Digite o DDD:", pane.output())
                # The confirmation went out on a connection the host had
                # closed; the idle loop gives it again.
                wait_until(lambda: self.confirmations(56) == [[56, 3]], 10 * SLOWDOWN, "the confirmation of the list")
                self.assertEqual(self.host.requests(57), [])
                self.fresh_directory()

    def test_more_check_digits_than_the_entry_holds_are_refused(self):
        with sqlite3.connect(self.path("host.db")) as db:
            db.executescript("""
                CREATE TABLE topup_carriers(network INTEGER NOT NULL, carrier INTEGER NOT NULL,
                    product INTEGER NOT NULL, name TEXT NOT NULL, PRIMARY KEY(network, carrier));
                CREATE TABLE topup_areas(network INTEGER NOT NULL, carrier INTEGER NOT NULL,
                    area_code INTEGER NOT NULL, check_digits INTEGER NOT NULL, minimum INTEGER NOT NULL,
                    maximum INTEGER NOT NULL, PRIMARY KEY(network, carrier, area_code));
                CREATE TABLE topup_values(network INTEGER NOT NULL, carrier INTEGER NOT NULL,
                    area_code INTEGER NOT NULL, value INTEGER NOT NULL, fee INTEGER NOT NULL);
                INSERT INTO topup_carriers VALUES(3, 9, 777, 'LONGA');
                INSERT INTO topup_areas VALUES(3, 9, 0, 16, 0, 0);
                INSERT INTO topup_values VALUES(3, 9, 0, 1000, 0);""")
        pane = self.logged_in_terminal(host_options=MENU)
        self.open_item(pane, "2")
        pane.expect("1-LONGA")
        pane.type("1")
        self.enter_digits(pane, "Digite o DDD:", "11")
        pane.expect("TRANSACAO INVALIDA")
        pane.expect("PRESSIONE ENTER")
        self.assertEqual(self.confirmations(57), [[57, 3]])
        self.assertNotIn("No. do Telefone:", pane.output())
        self.assertEqual(self.host.requests(55), [])

if __name__ == "__main__":
    unittest.main()
