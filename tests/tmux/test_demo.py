"""scripts/demo terminal as a newcomer runs it: it builds what it needs,
starts both emulators with the sample data and the benefit cards, and runs
the terminal until Ctrl-C. One walk is the README's first sale (log in, put
the card in, choose the VT recharge); the other goes from the login to a
benefit card's load, the one screen that needs every part of the demo.

The demo builds in the folder that VMX_DEMO_BUILD_DIR names, a folder of
this build's own, so that the tree's build/ is left alone while the rest of
the suite runs from it."""

import os
import unittest

from harness import SOURCE, SLOWDOWN, TerminalTestCase, write_control

DEMO_BUILD = os.environ.get("VMX_DEMO_BUILD_DIR", "")
DEMO_FOLDER = os.path.join(os.path.realpath(DEMO_BUILD), "demo-terminal")


@unittest.skipUnless(DEMO_BUILD, "run through CTest, which gives the demo a build folder of its own")
class DemoTerminal(TerminalTestCase):

    def logged_in_demo(self):
        """The demo started, its terminal at the idle screen, the sample
        operator logged in."""
        env = {"VELMORANDIX_NO_PAUSE": "1", "VMX_DEMO_BUILD_DIR": DEMO_BUILD}
        if "CMAKE_BUILD_PARALLEL_LEVEL" in os.environ:
            env["CMAKE_BUILD_PARALLEL_LEVEL"] = os.environ["CMAKE_BUILD_PARALLEL_LEVEL"]
        pane = self.start_terminal(argv=["bash", os.path.join(SOURCE, "scripts", "demo"), "terminal"],
                                   env=env)
        pane.expect(f"folder    {DEMO_FOLDER}:", timeout=240 * SLOWDOWN)
        pane.expect("operator  000001, password 123456")
        pane.expect("Press Enter to start the terminal.")
        pane.tmux("send-keys", "-t", "t", "Enter")
        pane.expect("TRANSACAO FINALIZADA")
        pane.expect("\n0001 ")
        self.login(pane)
        pane.expect("Terminal Logado")
        return pane

    def end_demo(self, pane):
        pane.key("C-c")
        pane.expect("the terminal ended (exit status 130)")

    def test_the_first_sale_recharges_the_sample_card(self):
        pane = self.logged_in_demo()
        write_control(os.path.join(DEMO_FOLDER, "reader.control"), "insert")
        pane.expect("1-VENDAS\n2-BENEFICIO")
        pane.type("1")
        pane.expect("1-VALE TRANSPORTE\n2-VALE COMUM")
        pane.type("1")
        pane.expect_all("Saldo VT:15,50", "Efetuando a Recarga", "Saldo VT:65,50", "Retire o Cartao")
        self.end_demo(pane)

    def test_the_demo_reaches_a_benefit_load_and_ends_on_ctrl_c(self):
        pane = self.logged_in_demo()
        pane.key("Enter")
        pane.expect("1-VENDAS\n2-BENEFICIO")
        pane.type("2")
        pane.expect("1-BONUS E TAXI\n2-DESCARGA MESTRE")
        pane.type("1")
        pane.expect("Saldo R$ 16,00")
        pane.expect("Recarga R$ 15,00")
        pane.expect("SALDO ATUAL: 31,00")
        self.end_demo(pane)


if __name__ == "__main__":
    unittest.main()
