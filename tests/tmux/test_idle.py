"""The idle screen: the time line, the prompt that the host's card selection
chooses, and what a card put into the reader's field starts."""

import datetime
import unittest

from harness import IDLE_PROMPTS, OTHER_PROMPT, TIME_LINE, TerminalTestCase


class IdlePrompt(TerminalTestCase):

    def test_the_prompt_follows_the_card_selection(self):
        # 0 is kept as 100; 7 has no prompt of its own.
        for selection, prompt in [(1, IDLE_PROMPTS[1]), (14, IDLE_PROMPTS[14]), (24, IDLE_PROMPTS[24]),
                                  (100, IDLE_PROMPTS[100]), (0, IDLE_PROMPTS[100]), (7, OTHER_PROMPT)]:
            with self.subTest(card_selection=selection):
                self.fresh_directory()
                pane = self.idle_terminal(host_options=("--card-selection", str(selection)))
                # Right below the time line.
                time_line = pane.expect("\n".join(prompt) + "\n")
                self.assertRegex(time_line, r"^\d\d/\d\d \d\d:\d\d:\d\d\n$")
                # The prompt comes back on every pass, below the time line.
                pane.expect_all("\n0001 ", "\n" + "\n".join(prompt) + "\n")

    def test_the_time_line_shows_the_terminal_code_and_the_local_clock(self):
        self.start_host("--terminal", "42")
        self.write_settings(terminal_code=42)
        pane = self.start_terminal()
        pane.expect("TRANSACAO FINALIZADA")
        pane.expect("PRESSIONE ENTER")
        now = datetime.datetime.now()
        match = TIME_LINE.search(pane.output())
        self.assertIsNotNone(match, pane.output())
        code, day, month, hour, minute, second = (int(g) for g in match.groups())
        self.assertEqual(code, 42)
        shown = now.replace(day=day, month=month, hour=hour, minute=minute, second=second)
        self.assertLess(abs((now - shown).total_seconds()), 10)


class CardPresented(TerminalTestCase):
    """A card in the field starts the card selection's handler, for a
    logged-in operator; the prompt comes back once the card is out."""

    def test_a_card_asks_for_login_first(self):
        pane = self.idle_terminal()
        pane.expect("OU INSIRA O CARTAO")
        self.reader.insert()
        pane.expect("FAVOR FAZER    LOGIN   ")
        pane.expect("AUTENTICACAO\n-----------------------------")
        self.reader.remove()
        pane.key("Escape")
        pane.expect("\n".join(IDLE_PROMPTS[100]))
        self.assertEqual([m.type for m in self.host.requests()], [1, 10])

    def test_each_card_selection_runs_its_handler(self):
        cases = [
            (100, self.menu_opens),
            (14, self.terminal_statement_starts),
            (1, self.initialisation_runs),
            (24, self.transit_recharge_starts),
        ]
        for selection, check in cases:
            with self.subTest(card_selection=selection):
                self.fresh_directory()
                pane = self.logged_in_terminal(host_options=("--card-selection", str(selection)))
                prompt = "\n".join(IDLE_PROMPTS[selection])
                pane.expect(prompt)
                self.reader.insert()
                check(pane)
                pane.expect(prompt)

    def menu_opens(self, pane):
        pane.expect("1-RELATORIOS\n2-SERVIDOR")
        self.reader.remove()
        pane.type("t")

    def terminal_statement_starts(self, pane):
        pane.expect("Relatorio\nExtrato do dia:\n__/__/__")
        self.reader.remove()
        pane.key("Escape")

    def initialisation_runs(self, pane):
        pane.expect("Conectando Servidor")
        pane.expect("TRANSACAO FINALIZADA")
        self.reader.remove()
        self.assertGreaterEqual([m.type for m in self.host.requests()].count(1), 2)

    def transit_recharge_starts(self, pane):
        pane.expect("VALE TRANSPORTE")
        pane.expect("Nao Retire\no Cartao")
        self.reader.remove()


if __name__ == "__main__":
    unittest.main()
