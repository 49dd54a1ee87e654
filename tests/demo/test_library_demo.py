"""scripts/demo as a newcomer runs it from a shell: it builds what it needs,
reads the sample card, has the issuer prepare a recharge of R$ 10,00, writes
it and reads the card again. The demo builds in the folder that
VMX_DEMO_BUILD_DIR names, a folder of this build's own, so that the tree's
build/ is left alone while the rest of the suite runs from it."""

import os
import re
import subprocess
import unittest

SOURCE = os.environ.get("VMX_SOURCE_DIR", "")
DEMO_BUILD = os.environ.get("VMX_DEMO_BUILD_DIR", "")
CARD_MODEL = os.environ.get("VMX_CARD_MODEL", "")

SERIAL = "439041101"  # 0x1A2B3C4D, the sample card's


def section(output, heading):
    """What the demo printed under its "== heading" line, up to the next one."""
    parts = re.split(r"^== (.*)$", output, flags=re.M)
    for title, text in zip(parts[1::2], parts[2::2]):
        if title == heading:
            return text
    raise AssertionError(f"the demo printed no '== {heading}'; it printed:\n{output}")


@unittest.skipUnless(SOURCE and DEMO_BUILD and CARD_MODEL,
                     "run through CTest, which gives the demo a build folder of its own")
class LibraryDemo(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        # As from a shell with nothing to type: the demo asks for nothing.
        cls.run_ = subprocess.run(["bash", os.path.join(SOURCE, "scripts", "demo")],
                                  cwd=SOURCE, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=280,
                                  env={**os.environ, "VMX_DEMO_BUILD_DIR": DEMO_BUILD})
        cls.output = cls.run_.stdout.decode(errors="replace")
        cls.errors = cls.run_.stderr.decode(errors="replace")

    def test_it_ends_well_after_its_four_steps(self):
        self.assertEqual(self.run_.returncode, 0, f"stdout:\n{self.output}\nstderr:\n{self.errors}")
        headings = re.findall(r"^== (.*)$", self.output, flags=re.M)
        self.assertEqual(headings, ["reading the card",
                                    "the host prepares a recharge of R$ 10,00 on purse 1",
                                    "writing the recharge",
                                    "reading the card again"])

    def test_the_balances_go_from_15_50_to_25_50(self):
        first = section(self.output, "reading the card")
        self.assertIn(f"serial:  {SERIAL} (0x1A2B3C4D)", first)
        self.assertIn("purse 1: R$ 15,50\npurse 2: R$ 0,00", first)

        written = section(self.output, "writing the recharge")
        self.assertIn("Efetuando a Recarga", written)
        self.assertIn(f"recharged card {SERIAL}: purse 1 R$ 25,50, purse 2 R$ 0,00", written)

        again = section(self.output, "reading the card again")
        self.assertIn(f"serial:  {SERIAL} (0x1A2B3C4D)", again)
        self.assertIn("purse 1: R$ 25,50\npurse 2: R$ 0,00", again)

    def test_the_card_is_kept_in_the_given_folder_with_the_recharge(self):
        card = os.path.join(os.path.realpath(DEMO_BUILD), "demo", "card.txt")
        self.assertIn(f"(card: {card})", self.output)
        balances = subprocess.run([CARD_MODEL, "balances", card], check=True,
                                  stdout=subprocess.PIPE).stdout.decode().strip()
        self.assertEqual(balances, "2550 0")

    def test_the_recharge_text_is_not_shown(self):
        # The text carries purse 1's write key. The issuer makes the same text
        # again from the image of the first read.
        image = re.search(r"^image:   ([0-9A-F]{332})$", section(self.output, "reading the card"),
                          flags=re.M)
        self.assertIsNotNone(image, self.output)
        text = subprocess.run([os.path.join(DEMO_BUILD, "emulator", "vmx-issuer"), "--serial", SERIAL,
                               "--image", image.group(1), "--amount", "1000", "--purse", "1"],
                              check=True, stdout=subprocess.PIPE).stdout.decode().strip()
        self.assertRegex(text, r"^[0-9A-F]{202,}$")
        self.assertNotIn(text, self.output + self.errors)
        self.assertIn(f"recharge text of {len(text)} hexadecimal digits", self.output)


if __name__ == "__main__":
    unittest.main()
