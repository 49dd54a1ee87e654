"""The benefit cards at the terminal, chosen from the host's menu with a SAM
in contact slot 2 and a card in slot 4: the user card's log upload, its
balance and the load the host grants (selection 19), and no load while the
host has not taken the log; the master card's log unloaded block by block
with its receipt (selection 18)."""

import subprocess
import unittest

from harness import TerminalTestCase, program, wait_until

MENU = ("--card-selection", "0",
        "--menu", "1 0 19 BONUS E TAXI", "--menu", "2 0 18 DESCARGA MESTRE")

CARD_NUMBER = 0x00012345  # the card the host's sample data credits
SEEDED_CREDIT = 1500


def issue(*args):
    subprocess.run([program("vmx-benefit-issuer"), *map(str, args)], check=True, capture_output=True)


def card_files(path):
    """The files of a contact card dump: {file id: bytes}, a record file as
    the list of its records, newest first."""
    files = {}
    for line in open(path):
        words = line.split()
        if words[:1] == ["file"]:
            current = words[2]
            files[current] = bytes.fromhex(words[4]) if words[3] != "records" else []
        elif words[:1] == ["record"]:
            files[current].append(bytes.fromhex(words[2]))
    return files


def money(centavos):
    return f"{centavos // 100},{centavos % 100:02d}"


class BenefitCards(TerminalTestCase):

    def ready_terminal(self, card, host_options=(), env=None):
        self.sam_path = self.path("sam.card")
        self.card_path = self.path("card.card")
        issue("sam", self.sam_path)
        issue(*card(self.card_path))
        return self.logged_in_terminal(
            host_options=MENU + tuple(host_options),
            reader_options=("--no-card", "--sam", self.sam_path, "--benefit-card", self.card_path), env=env)

    def choose(self, pane, item):
        pane.key("Enter")
        pane.expect("1-BONUS E TAXI")
        pane.type(item)

    def wait_rows(self, sql, expected):
        wait_until(lambda: self.query(sql) == expected, 5, f"the host's rows {expected}")

    def test_a_user_card_uploads_its_log_and_takes_the_load_once(self):
        pane = self.ready_terminal(lambda p: ("user", p, "--balance", 2000, "--debit", 150, "--debit", 250))
        self.choose(pane, "1")
        pane.expect("BONUS E TAXI")
        pane.expect("Verificando Dados")
        pane.expect(f"Saldo R$ {money(1600)}")
        pane.expect(f"Recarga R$ {money(SEEDED_CREDIT)}")
        pane.expect("Efetuando Recarga...")
        pane.expect(f"SALDO ATUAL: {money(1600 + SEEDED_CREDIT)}")
        pane.expect("TRANSACAO CONCLUIDA")
        pane.expect("Retire o Cartao")

        files = card_files(self.card_path)
        self.assertEqual(int.from_bytes(files["A004"][0:4], "big"), 1600 + SEEDED_CREDIT)
        newest = files["3F03"][0]
        self.assertEqual(newest[15], 7, "the load's own log record is the newest")
        self.assertEqual(int.from_bytes(newest[12:15], "big"), SEEDED_CREDIT)
        # The two debits went up as one block of two entries, before the load.
        self.wait_rows("SELECT block, blocks, entries, master, confirmed_result FROM benefit_log_blocks",
                       [(1, 1, 2, 0, 0)])
        self.wait_rows("SELECT card, amount, balance, confirmed_result FROM benefit_loads",
                       [(CARD_NUMBER, SEEDED_CREDIT, 1600, 0)])

        # The credit is spent: the next visit loads nothing and the card keeps its balance.
        self.choose(pane, "1")
        pane.expect(f"Saldo R$ {money(1600 + SEEDED_CREDIT)}")
        pane.expect("CARTAO SEM VALOR PARA RECARGA")
        pane.expect("Retire o Cartao")
        self.assertEqual(int.from_bytes(card_files(self.card_path)["A004"][0:4], "big"), 1600 + SEEDED_CREDIT)

    def test_a_log_the_host_refuses_leaves_the_card_unloaded_until_it_is_sent(self):
        pane = self.ready_terminal(lambda p: ("user", p, "--balance", 2000, "--debit", 150, "--debit", 250),
                                   host_options=("--fault", "result 1 on=4"))
        before = card_files(self.card_path)
        self.choose(pane, "1")
        pane.expect("BONUS E TAXI")
        shown = pane.expect("ERRO AO ENVIAR LOGS")
        shown += pane.expect("Retire o Cartao")
        self.assertNotIn("Saldo R$", shown, "no load is asked for")
        self.assertNotIn("Recarga R$", shown)
        after = card_files(self.card_path)
        self.assertEqual(int.from_bytes(after["A004"][0:4], "big"), 1600)
        self.assertEqual(after["3F03"], before["3F03"], "the debits stay on top of the card's log")
        self.assertEqual(self.query("SELECT count(*) FROM benefit_loads"), [(0,)])

        # The host takes the log at the next visit, and only then is the card loaded.
        self.choose(pane, "1")
        pane.expect(f"Saldo R$ {money(1600)}")
        pane.expect(f"SALDO ATUAL: {money(1600 + SEEDED_CREDIT)}")
        pane.expect("TRANSACAO CONCLUIDA")
        self.wait_rows("SELECT block, blocks, entries, master, confirmed_result FROM benefit_log_blocks",
                       [(1, 1, 2, 0, 0)])
        self.wait_rows("SELECT card, amount, balance, confirmed_result FROM benefit_loads",
                       [(CARD_NUMBER, SEEDED_CREDIT, 1600, 0)])
        newest = card_files(self.card_path)["3F03"][0]
        self.assertEqual(newest[15], 7)

    def test_the_field_trace_of_a_load_holds_no_key_field(self):
        trace_path = self.path("field.trace")
        pane = self.ready_terminal(lambda p: ("user", p, "--balance", 2000), env={"VELMORANDIX_TRACE": trace_path})
        self.choose(pane, "1")
        pane.expect("TRANSACAO CONCLUIDA")
        (answer,) = self.host.messages("out", 25)
        # The load answer from offset 14: reference, amount, then the
        # 16-byte field, written as "**" whatever it holds.
        shown = " HRX " + " ".join("**" if 20 <= i < 36 else f"{b:02X}" for i, b in enumerate(answer.data))
        with open(trace_path) as f:
            trace = f.read()
        self.assertIn(shown + "\n", trace)

    def test_a_master_card_of_26_records_unloads_in_two_blocks_with_one_receipt(self):
        pane = self.ready_terminal(lambda p: ("master", p, "--records", 26))
        before = card_files(self.card_path)["A002"]
        self.choose(pane, "2")
        pane.expect("DESCARGA MESTRE")
        pane.expect("Enviando Log...")
        pane.expect("LOG ENVIADO COM SUCESSO")
        pane.expect("REGISTROS: 26")
        self.wait_rows("SELECT block, blocks, entries, master FROM benefit_log_blocks ORDER BY id",
                       [(1, 2, 25, 1), (2, 2, 1, 1)])
        sequences = self.query("SELECT DISTINCT sequence FROM benefit_log_blocks")
        self.assertEqual(len(sequences), 1, "one sequence number for the whole upload")
        after = card_files(self.card_path)["A002"]
        self.assertEqual(after[3:8], bytes(5), "the counters are reset once every block was sent")
        self.assertEqual(after[0:3], before[0:3], "the reset keeps what is not a counter")


if __name__ == "__main__":
    unittest.main()
