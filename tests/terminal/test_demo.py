"""scripts/demo terminal as a newcomer runs it: it builds what it needs,
starts both emulators with the sample data and the benefit cards, and runs
the terminal until Ctrl-C. The walk goes from the login to a benefit card's
load, the one screen that needs every part of the demo.

It runs the source tree's build/ (the demo's own folder), so only the build
in build/ runs it."""

import os
import unittest

from harness import BUILD, SOURCE, SLOWDOWN, TerminalTestCase


@unittest.skipUnless(os.path.realpath(BUILD) == os.path.realpath(os.path.join(SOURCE, "build")),
                     "the demo runs build/, not this build")
class DemoTerminal(TerminalTestCase):

    def test_the_demo_reaches_a_benefit_load_and_ends_on_ctrl_c(self):
        pane = self.start_terminal(argv=["bash", os.path.join(SOURCE, "scripts", "demo"), "terminal"],
                                   env={"VELMORANDIX_NO_PAUSE": "1"})
        pane.expect("operator  000001, password 123456", timeout=240 * SLOWDOWN)
        pane.expect("Press Enter to start the terminal.")
        pane.tmux("send-keys", "-t", "t", "Enter")
        pane.expect("TRANSACAO FINALIZADA")
        pane.expect("\n0001 ")
        self.login(pane)
        pane.expect("Terminal Logado")
        pane.key("Enter")
        pane.expect("1-VENDAS\n2-BENEFICIO")
        pane.type("2")
        pane.expect("1-BONUS E TAXI\n2-DESCARGA MESTRE")
        pane.type("1")
        pane.expect("Saldo R$ 16,00")
        pane.expect("Recarga R$ 15,00")
        pane.expect("SALDO ATUAL: 31,00")
        pane.key("C-c")
        pane.expect("the terminal ended (exit status 130)")


if __name__ == "__main__":
    unittest.main()
