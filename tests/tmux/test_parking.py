"""The parking sale at the terminal, chosen from the host's menu: the plate
typed twice on the multi-tap keys, the optional mobile number, the periods,
the sale on the wire, the host's receipt and its second copy, and the
ticket in the host's sale ledger."""

import unittest

from harness import TerminalTestCase

# The six schemes by their selection codes: (menu name, title shown).
SCHEMES = {11: ("CAMPOS", "ZONA AZUL CAMPOS"), 12: ("SP", "ZONA AZUL SP"), 13: ("PACAEMBU", "ZONA AZUL PACAEM"),
           20: ("FERRAZ", "ZONA AZUL FERRAZ"), 21: ("BERTIOGA 60", "Z.A BERTIOGA 60 Min"),
           22: ("BERTIOGA 180", "Z.A BERTIOGA 180 Min")}

# Multi-tap: "2" once is A, twice B, three times C; "&" accepts a letter and
# "q" switches to digits.
PLATE_KEYS = "2&22&222&q1234"
PLATE = "ABC1234"
NUMBER = "1198765432"


class ParkingSale(TerminalTestCase):

    def ready_terminal(self, selection, host_options=()):
        """A logged-in terminal whose menu holds the one scheme, and the
        terminal's statement second."""
        self.selection = selection
        menu = ("--menu", f"1 0 {selection} {SCHEMES[selection][0]}", "--menu", "2 0 14 EXTRATO")
        return self.logged_in_terminal(host_options=menu + tuple(host_options))

    def choose(self, pane):
        name, title = SCHEMES[self.selection]
        pane.key("Enter")
        pane.expect("1-" + name)
        pane.type("1")
        pane.expect(title)

    def plate(self, pane, first=PLATE_KEYS, second=PLATE_KEYS):
        pane.expect("Digite a Placa:")
        pane.type(first)
        pane.key("Enter")
        pane.expect("Confirma Placa:")
        pane.type(second)
        pane.key("Enter")

    def number(self, pane, number=NUMBER):
        pane.expect("DDD+Celular:\n__-________")
        if number is None:
            pane.key("Escape")
            return
        pane.type(number)
        pane.key("Enter")
        pane.expect("CONFIRMA NUMERO\n" + number)
        pane.key("Enter")

    def periods(self, pane, typed, shown):
        pane.expect("Quant. de Periodo(s):")
        pane.type(typed)
        pane.key("Enter")
        pane.expect("CONFIRMA PERIODO(S)?\n" + shown)
        pane.key("Enter")

    def receipt(self, pane):
        pane.expect("Imprimindo\nRecibo")
        return pane.expect("\n\n\n\n").strip("\n")

    def confirmations(self):
        return [tuple(m.body[:2]) for m in self.host.requests(10) if len(m.body) >= 2 and m.body[0] == 58]

    def test_a_sale_with_a_mobile_number_prints_the_receipt_twice(self):
        pane = self.ready_terminal(12)
        self.choose(pane)
        self.plate(pane)
        self.number(pane)
        self.periods(pane, "2", "002")
        receipt = self.receipt(pane)
        lines = receipt.splitlines()
        self.assertEqual(lines[:2], ["REDE QUELMARINDO", "ZONA AZUL SP"], receipt)
        self.assertIn("PLACA ABC1234", lines)
        self.assertIn("CELULAR 11-98765432", lines)
        self.assertIn("PERIODOS 2 (120 MIN)", lines)
        self.assertIn("VALOR R$ 10,00", lines)
        pane.expect("Imprimir 2a Via?")
        pane.key("Enter")
        self.assertEqual(self.receipt(pane), receipt)

        (sale,) = self.host.requests(58)
        self.assertEqual(len(sale.body), 31)
        self.assertEqual(sale.body[:4], [0, 120, 7, 0])
        self.assertEqual(bytes(sale.body[4:11]).decode(), PLATE)
        self.assertEqual(sale.body[11:20], [0, 0, 0, 0, 97, 0, 0, 0, 10])
        self.assertEqual(sale.body[20], 0)
        self.assertEqual(bytes(sale.body[21:31]).decode(), NUMBER)
        self.assertEqual(self.confirmations(), [(58, 0)])
        self.assert_ledger([(58, 97, 1000, PLATE, "done", 0)])
        # Only one second copy is offered.
        pane.expect("\n0001 ")
        self.assertEqual(pane.output().count("Imprimir 2a Via?"), 1)

    def test_without_a_mobile_number_the_body_is_21_bytes(self):
        pane = self.ready_terminal(20)
        self.choose(pane)
        self.plate(pane)
        self.number(pane, None)
        self.periods(pane, "1", "001")
        receipt = self.receipt(pane)
        self.assertNotIn("CELULAR", receipt)
        self.assertIn("PERIODOS 1 (60 MIN)", receipt)
        pane.expect("Imprimir 2a Via?")
        pane.key("Escape")  # any key but Enter: no second copy
        pane.expect("\n0001 ")
        self.assertEqual(pane.output().count("Imprimindo\nRecibo"), 1)
        (sale,) = self.host.requests(58)
        self.assertEqual(len(sale.body), 21)
        self.assertEqual(sale.body[:3], [0, 60, 7])
        self.assertEqual(sale.body[15], 105)
        self.assertEqual(sale.body[19:21], [0, 0])
        self.assert_ledger([(58, 105, 200, PLATE, "done", 0)])

    def test_a_number_not_confirmed_is_asked_again(self):
        pane = self.ready_terminal(11)
        self.choose(pane)
        self.plate(pane)
        pane.expect("DDD+Celular:")
        pane.type("2199999999")
        pane.key("Enter")
        pane.expect("CONFIRMA NUMERO\n2199999999")
        pane.type("5")
        self.number(pane)
        self.periods(pane, "3", "003")
        self.receipt(pane)
        (sale,) = self.host.requests(58)
        self.assertEqual(bytes(sale.body[21:31]).decode(), NUMBER)
        self.assertEqual(sale.body[15], 91)

    def test_plates_that_differ_are_typed_again_and_never_sent(self):
        pane = self.ready_terminal(13)
        self.choose(pane)
        # (first, confirmation): the start of the first is not enough, nor one
        # letter changed.
        for first, second in [(PLATE_KEYS, "2&22&222&q123"), (PLATE_KEYS, "2&22&3&q1234")]:
            self.plate(pane, first, second)
            pane.expect("PLACA NAO CONFERE")
            pane.expect("TENTE NOVAMENTE")
        self.plate(pane)
        self.number(pane, None)
        self.periods(pane, "1", "001")
        self.receipt(pane)
        (sale,) = self.host.requests(58)
        self.assertEqual(bytes(sale.body[4:11]).decode(), PLATE)
        self.assertEqual(sale.body[15], 80)

    def test_periods_outside_one_to_a_hundred_are_asked_again(self):
        pane = self.ready_terminal(21)
        self.choose(pane)
        self.plate(pane)
        self.number(pane, None)
        pane.expect("Quant. de Periodo(s):")
        for typed, first, second in [("0", "VALOR MENOR QUE", "MINIMO PERMITIDO"),
                                     ("", "VALOR MENOR QUE", "MINIMO PERMITIDO"),
                                     ("101", "VALOR MAIOR QUE", "MAXIMO PERMITIDO")]:
            pane.type(typed)
            pane.key("Enter")
            pane.expect(f"{first} {second}")
            pane.expect("Quant. de Periodo(s):")
        # A period count not confirmed is asked again.
        pane.type("7")
        pane.key("Enter")
        pane.expect("CONFIRMA PERIODO(S)?\n007")
        pane.type("1")
        self.periods(pane, "100", "100")
        receipt = self.receipt(pane)
        self.assertIn("PERIODOS 100 (6000 MIN)", receipt)
        (sale,) = self.host.requests(58)
        self.assertEqual(sale.body[:2], [0x17, 0x70])
        self.assertEqual(sale.body[15], 116)

    def test_a_refused_sale_prints_nothing_and_is_confirmed_with_its_code(self):
        pane = self.ready_terminal(22, host_options=("--fault", "result 1 on=58"))
        self.choose(pane)
        self.plate(pane)
        self.number(pane, None)
        self.periods(pane, "1", "001")
        pane.expect("TRANSACAO NAO AUTORIZADA")
        pane.expect("\n0001 ")
        self.assertNotIn("Imprimindo", pane.output())
        self.assertEqual(self.confirmations(), [(58, 1)])
        self.assert_ledger([])

    def sell(self, pane, plate_keys, periods):
        self.choose(pane)
        self.plate(pane, plate_keys, plate_keys)
        self.number(pane, None)
        self.periods(pane, periods, f"{int(periods):03d}")
        self.receipt(pane)
        pane.expect("Imprimir 2a Via?")
        pane.key("Escape")
        pane.expect("\n0001 ")

    def test_the_days_statement_lists_the_tickets_sold(self):
        pane = self.ready_terminal(12)
        self.sell(pane, PLATE_KEYS, "2")
        self.sell(pane, "2&2&2&q9876", "1")  # AAA9876
        pane.key("Enter")
        pane.expect("2-EXTRATO")
        pane.type("2")
        lines = [line.split() for line in self.print_statement(pane).splitlines()]
        listed = [words[1:] for words in lines if len(words) >= 5 and words[1] == "EST"]
        self.assertEqual(listed, [["EST", PLATE, "R$", "10,00", "FEITA"], ["EST", "AAA9876", "R$", "5,00", "FEITA"]],
                         lines)
        self.assertIn(["VENDIDO", "R$", "15,00"], lines)

    def test_cancelling_the_plate_or_the_periods_sends_nothing(self):
        pane = self.ready_terminal(12)
        self.choose(pane)
        pane.expect("Digite a Placa:")
        pane.type("22t")  # "t" cancels a multi-tap entry
        pane.expect("\n0001 ")
        self.choose(pane)
        self.plate(pane)
        self.number(pane, None)
        pane.expect("Quant. de Periodo(s):")
        pane.key("Escape")
        pane.expect("\n0001 ")
        self.assertEqual(self.host.requests(58), [])


if __name__ == "__main__":
    unittest.main()
