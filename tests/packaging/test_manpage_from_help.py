#!/usr/bin/env python3
"""The man page generator's reading of --help, in CLI11's layout and in the usual one that
the help text may take: the same entries either way."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "packaging"))
import manpage_from_help  # noqa: E402

CLI11_HELP = """\
dormane-cli: read and switch the setting.
Usage: /build/cli/dormane-cli [OPTIONS] SUBCOMMAND

Options:
  -h,--help                   Print this help message and exit
  --simulate{}                Use the simulated speaker instead of USB; SCENARIO is a
                              comma-separated list
  --record TEXT               Write every USB request to FILE

Subcommands:
  verify                      Check a firmware image file
  set                         Switch auto-standby on or off
"""

USUAL_HELP = """\
Usage: dormane-cli [OPTIONS] COMMAND
dormane-cli: read and switch the setting.

Options:
  -h, --help               Print this help message and exit
      --simulate[=SCENARIO]
                           Use the simulated speaker instead of USB; SCENARIO is a
                           comma-separated list
      --record FILE        Write every USB request to FILE

Commands:
  verify                   Check a firmware image file
  set                      Switch auto-standby on or off
"""


class ParseHelp(unittest.TestCase):
    def test_both_layouts_give_the_same_entries(self):
        cases = [
            ("cli11", CLI11_HELP, ["-h,--help", "--simulate{}", "--record TEXT"], "Subcommands"),
            ("usual", USUAL_HELP, ["-h, --help", "--simulate[=SCENARIO]", "--record FILE"],
             "Commands"),
        ]
        for name, text, options, commands_title in cases:
            with self.subTest(name):
                description, usage, sections = manpage_from_help.parse(text)
                self.assertEqual(description, ["dormane-cli: read and switch the setting."])
                self.assertEqual(manpage_from_help.usage_without_path(usage, "dormane-cli"),
                                 "dormane-cli [OPTIONS] " +
                                 ("SUBCOMMAND" if name == "cli11" else "COMMAND"))
                self.assertEqual([title for title, _ in sections], ["Options", commands_title])
                entries = dict((e, d) for e, d in sections[0][1])
                self.assertEqual(list(entries), options)
                # A description too long for its column goes on below it, and stays whole.
                self.assertEqual(entries[options[1]],
                                 "Use the simulated speaker instead of USB; SCENARIO is a "
                                 "comma-separated list")
                self.assertEqual(entries[options[2]], "Write every USB request to FILE")
                self.assertTrue(manpage_from_help.is_command_section(commands_title))
                self.assertEqual([e for e, _ in sections[1][1]], ["verify", "set"])

    def test_escapes_what_roff_would_take_for_its_own(self):
        cases = [("--help", "\\-\\-help"), (".hidden", "\\&.hidden"), ("a\\b", "a\\eb"),
                 ("'quoted", "\\&'quoted")]
        for text, want in cases:
            with self.subTest(text):
                self.assertEqual(manpage_from_help.esc(text), want)


if __name__ == "__main__":
    unittest.main()
