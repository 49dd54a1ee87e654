"""The SPTrans recharge sale at the terminal, as the operator runs it from
the host's menu with a card in the reader: the balance, the amount and its
confirmation, the sale on the wire, the card written, the receipt, and the
host's sale ledger."""

import os
import unittest

from harness import SOURCE, TerminalTestCase, wait_until, write_control

# The three passes as top-level menu entries; a card in the field starts
# nothing by itself (card selection 0), so the operator chooses.
SALES_MENU = ("--card-selection", "0",
              "--menu", "1 0 4 VALE TRANSPORTE", "--menu", "2 0 5 VALE COMUM",
              "--menu", "3 0 6 VALE ESTUDANTE", "--menu", "4 0 14 EXTRATO TERMINAL")

VT_CREDIT = 5000  # what the host credits a VT card that asks for no amount


def card_blocks(path):
    with open(path) as f:
        return [bytes.fromhex(line.strip()) for line in f if line.strip()]


def value(blocks, number):
    return int.from_bytes(blocks[number][0:4], "little", signed=True)


def balances(blocks):
    """(first purse, second purse) as the terminal sums them."""
    return value(blocks, 21) + value(blocks, 25), value(blocks, 29) + value(blocks, 33)


def money(centavos):
    return f"{centavos // 100},{centavos % 100:02d}"


def value_block(value, number):
    """A value block as the card keeps it: the value, its inverse and the
    value again (little-endian), then the block's address four times, the
    second and fourth inverted."""
    v = value & 0xFFFFFFFF
    return (v.to_bytes(4, "little") + (v ^ 0xFFFFFFFF).to_bytes(4, "little") + v.to_bytes(4, "little")
            + bytes([number, number ^ 0xFF, number, number ^ 0xFF]))


def write_card(path, values):
    """The sample card with some value blocks set: {block: centavos}."""
    with open(os.path.join(SOURCE, "emulator", "cards", "sample-card.txt")) as f:
        blocks = [bytes.fromhex(line.strip()) for line in f if line.strip()]
    for number, centavos in values.items():
        blocks[number] = value_block(centavos, number)
        blocks[number + 1] = blocks[number]  # the value's copy
    with open(path, "w") as f:
        f.writelines(block.hex().upper() + "\n" for block in blocks)


class TransitSale(TerminalTestCase):

    def ready_terminal(self, reader_options=(), host_options=(), env=None):
        pane = self.logged_in_terminal(host_options=SALES_MENU + tuple(host_options),
                                       reader_options=("--no-card", *reader_options), env=env)
        self.card_path = self.path("reader-card.txt")
        self.reader.insert()
        pane.settle(0.3)
        return pane

    def choose(self, pane, item):
        pane.key("Enter")
        pane.expect("1-VALE TRANSPORTE\n2-VALE COMUM")
        pane.type(item)

    def sell(self, pane, item, balance_label, typed):
        """Chooses the pass, types the amount and confirms it."""
        self.choose(pane, item)
        pane.expect(balance_label)
        pane.type(typed)
        pane.key("Enter")
        pane.expect("Confirma Valor?")
        pane.key("Enter")

    def confirmations(self):
        return [(m.body[0], m.body[1]) for m in self.host.requests(10) if len(m.body) >= 2 and m.body[0] == 52]

    def test_each_product_recharges_its_purse_and_prints_its_receipt(self):
        # item, title, label, product key, purse index, amount typed (None: VT asks none)
        cases = [("1", "VALE TRANSPORTE", "VT", 2, 0, None),
                 ("2", "VALE COMUM", "VC", 59, 1, 1250),
                 ("3", "VALE ESTUDANTE", "VE", 60, 0, 700)]
        for item, title, label, product, purse, amount in cases:
            with self.subTest(product=label):
                self.fresh_directory()
                pane = self.ready_terminal()
                before = card_blocks(self.card_path)
                serial = int.from_bytes(before[0][0:4], "little")
                self.choose(pane, item)
                pane.expect(title)
                pane.expect("Nao Retire\no Cartao")
                pane.expect(f"Saldo {label}:{money(balances(before)[purse])}")
                if amount is not None:
                    pane.type(str(amount))
                    pane.key("Enter")
                    pane.expect(f"Confirma Valor?\nR$ {money(amount)}")
                    pane.key("Enter")
                credited = VT_CREDIT if amount is None else amount
                pane.expect("Efetuando a Recarga")
                after_write = pane.expect("Retire o Cartao")
                after = card_blocks(self.card_path)
                self.assertEqual(balances(after)[purse], balances(before)[purse] + credited)
                self.assertEqual(balances(after)[1 - purse], balances(before)[1 - purse])
                self.assertIn(f"Saldo {label}:{money(balances(after)[purse])}", after_write)
                if amount is None:
                    self.assertNotIn("Imprimindo", after_write)
                else:
                    self.assertIn("Imprimindo\nRecibo", after_write)
                    self.assertIn(f"RECARGA {title}\nCARTAO {serial:010d}\nVALOR R$ {money(credited)}",
                                  after_write)
                (sale,) = self.host.requests(52)
                self.assertEqual(len(sale.body), 179)
                self.assertEqual(sale.body[0:4], list(product.to_bytes(4, "little")))
                self.assertEqual(sale.body[4:8], list(serial.to_bytes(4, "little")))
                self.assertEqual(sale.body[8], 2)
                self.assertEqual(sale.body[9:13], list((amount or 0).to_bytes(4, "little")))
                self.assertEqual(bytes(sale.body[13:29]), before[8])  # the image starts with block 8
                self.assertEqual(self.confirmations(), [(52, 0)])
                self.assert_ledger([(52, product, credited, str(serial), "done", 0)])
                self.reader.remove()

    def test_the_field_trace_of_a_sale_holds_no_purse_key(self):
        trace_path = self.path("field.trace")
        pane = self.ready_terminal(env={"VELMORANDIX_TRACE": trace_path})
        self.choose(pane, "1")
        pane.expect("Efetuando a Recarga")
        pane.expect("Retire o Cartao")
        (answer,) = self.host.messages("out", 52)
        # The recharge data from offset 15; their purse key at 79..84.
        key = answer.data[94:100]
        shown = " HRX " + " ".join("**" if 94 <= i < 100 else f"{b:02X}" for i, b in enumerate(answer.data))
        with open(trace_path) as f:
            trace = f.read()
        self.assertIn(shown + "\n", trace)
        self.assertNotIn(" ".join(f"{b:02X}" for b in key), trace)
        self.assertEqual(self.confirmations(), [(52, 0)])

    def test_a_cancelled_confirmation_leaves_the_card_and_the_host_alone(self):
        pane = self.ready_terminal()
        before = card_blocks(self.card_path)
        self.choose(pane, "2")
        pane.expect("Saldo VC:")
        pane.type("500")
        pane.key("Enter")
        pane.expect("Confirma Valor?\nR$ 5,00")
        pane.key("Escape")
        pane.expect("\n0001 ")
        pane.settle(0.5)
        self.assertEqual(card_blocks(self.card_path), before)
        self.assertEqual(self.host.requests(52), [])
        self.assert_ledger([])

    def test_a_write_that_fails_midway_is_confirmed_with_its_code(self):
        # The purse's value block (25) refuses its write once the main record
        # is on the card.
        pane = self.ready_terminal(reader_options=("--fault", "fail-write:block=25"))
        self.sell(pane, "3", "Saldo VE:", "300")
        pane.expect("Recarga Nao Efetuada")
        ((confirmed, code),) = self.confirmations()
        self.assertNotEqual(code, 0)
        ((_, _, _, _, state, ledger_code),) = self.ledger()
        # 33: the value block is not on the card (the terminal read it
        # back): rolled back.
        self.assertEqual((state, ledger_code), ("rolled back", code))

    def test_a_write_that_fails_after_the_value_shows_what_the_card_holds(self):
        # The VE sale (purse 1) with its data block (24) refused after the
        # value block went on: 31, which leaves the credit on the card. The
        # operator sees the card's new balance, never "Recarga Nao
        # Efetuada", and the host books it done.
        pane = self.ready_terminal(reader_options=("--fault", "fail-write:block=24"))
        before = card_blocks(self.card_path)
        self.sell(pane, "3", "Saldo VE:", "300")
        printed = pane.expect(f"Saldo VE:{money(balances(before)[0] + 300)}") + pane.expect("\n0001 ")
        self.assertNotIn("Recarga Nao Efetuada", printed)
        self.assertEqual(balances(card_blocks(self.card_path))[0], balances(before)[0] + 300)
        self.assertEqual(self.confirmations(), [(52, 31)])
        self.assertEqual([row[4:] for row in self.ledger()], [("done", 31)])

    def test_a_card_swapped_while_the_host_answers_is_not_written(self):
        pane = self.ready_terminal(host_options=("--fault", "delay 1500 on=52"))
        before = card_blocks(self.card_path)
        self.sell(pane, "2", "Saldo VC:", "900")
        pane.expect("Enviando\nTransacao")
        write_control(self.reader.control_path, "swap 0x0BADCAFE")
        pane.expect("Cartao\nFoi Trocado")
        pane.expect("Recarga Nao Efetuada")
        self.assertEqual(card_blocks(self.card_path), before)
        self.assertEqual(self.confirmations(), [(52, 20)])
        self.assertEqual([row[4:] for row in self.ledger()], [("rolled back", 20)])

    def test_an_answer_too_short_for_the_recharge_data_writes_nothing(self):
        # The host accepts, but only 100 of the 101 bytes that carry the
        # recharge data reach the terminal.
        pane = self.ready_terminal(host_options=("--fault", "close 100 on=52"))
        before = card_blocks(self.card_path)
        self.sell(pane, "2", "Saldo VC:", "900")
        pane.expect("MENSAGEM INVALIDA")
        pane.expect("Recarga Nao Efetuada")
        self.assertEqual(card_blocks(self.card_path), before)
        self.reader.remove()
        # The confirmation could not be sent on the closed connection: it is
        # owed, and given at the next idle pass.
        wait_until(lambda: self.confirmations() == [(52, 3)], 10, "the owed confirmation")
        self.assertEqual([row[4:] for row in self.ledger()], [("rolled back", 3)])

    def test_the_days_statement_lists_the_sales_from_the_ledger(self):
        pane = self.ready_terminal(reader_options=("--fault", "fail-write:block=25"))
        serial = int.from_bytes(card_blocks(self.card_path)[0][0:4], "little")
        for item, amount in (("2", "1250"), ("3", "300")):
            self.choose(pane, item)
            pane.expect("Saldo V")
            pane.type(amount)
            pane.key("Enter")
            pane.expect("Confirma Valor?")
            pane.key("Enter")
            pane.expect("Retire o Cartao")
        # The VE sale's value block (25) refused its write: 33, which the
        # host books rolled back.
        self.assertEqual([c for c in self.confirmations() if c[1] != 0], [(52, 33)])

        self.choose(pane, "4")
        receipt = self.print_statement(pane)
        lines = [line.split() for line in receipt.splitlines()]
        listed = [words[1:] for words in lines if len(words) >= 5 and words[1] in ("VC", "VE")]
        self.assertEqual(listed, [["VC", str(serial), "R$", "12,50", "FEITA"],
                                  ["VE", str(serial), "R$", "3,00", "DESF.", "33"]], receipt)
        self.assertIn(["VENDIDO", "R$", "12,50"], lines, receipt)

    def test_a_purse_below_zero_shows_its_balance_with_the_sign(self):
        # item, label, value blocks of the purse (sum), balance shown
        cases = [("1", "VT", {21: 0, 25: -50}, "-0,50"),
                 ("2", "VC", {29: -2000, 33: 766}, "-12,34"),
                 ("3", "VE", {21: -100000, 25: -1}, "-1000,01")]
        for item, label, purse, shown in cases:
            with self.subTest(product=label):
                self.fresh_directory()
                write_card(self.path("reader-card.txt"), purse)
                pane = self.ready_terminal()
                self.choose(pane, item)
                pane.expect(f"Saldo {label}:{shown}\n")
                if label == "VT":
                    # The host credits the pass; the new balance counts from
                    # below zero.
                    pane.expect(f"Saldo VT:{money(VT_CREDIT - 50)}")
                    pane.expect("Retire o Cartao")
                else:
                    pane.expect("Valor R$ 0,00")
                    pane.key("Enter")  # no amount: nothing sold
                    pane.expect("\n0001 ")
                    self.assertEqual(self.host.requests(52), [])
                self.assertNotIn("4294967", pane.output())

    def test_a_card_presented_with_selection_24_recharges_the_transit_pass(self):
        pane = self.logged_in_terminal(host_options=("--card-selection", "24"), reader_options=("--no-card",))
        self.reader.insert()
        pane.expect("VALE TRANSPORTE")
        pane.expect("Saldo VT:15,50")
        pane.expect("Efetuando a Recarga")
        pane.expect(f"Saldo VT:{money(1550 + VT_CREDIT)}")
        pane.expect("Retire o Cartao")
        self.reader.remove()
        self.assertEqual(self.confirmations()[0], (52, 0))


if __name__ == "__main__":
    unittest.main()
