#!/usr/bin/env python3
"""Checks a built man page against its program: the sections a reader looks for, in their
usual order; no warning from groff nor from man; the date of the newest changelog entry (or
SOURCE_DATE_EPOCH's); every option and command the program's --help names (each command's
too); each exit status the help mentions listed under EXIT STATUS; and the files and
variables the programs use, with the log's LogType=0 going to the systemd journal.

usage: check_man_page.py --page NAME.1.gz --program PROGRAM --changelog FILE [--commands]
"""

import argparse
import datetime
import gzip
import os
import re
import shutil
import subprocess
import sys

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def run(command, **kwargs):
    env = dict(os.environ)
    env["QT_QPA_PLATFORM"] = "offscreen"
    return subprocess.run(command, capture_output=True, text=True, env=env, check=False,
                          **kwargs)


def help_of(program, path):
    result = run([program] + path + ["--help"])
    if result.returncode != 0:
        fail(f"{' '.join(path + ['--help'])} exited {result.returncode}: {result.stderr}")
    return result.stdout


def commands_in(help_text):
    """The command names listed below a "Subcommands:" or "Commands:" title."""
    names, listing = [], False
    for line in help_text.splitlines():
        if line and not line.startswith(" "):
            listing = line.rstrip().rstrip(":").lower() in ("subcommands", "commands")
            continue
        match = re.match(r"^ {1,8}([a-z][a-z0-9-]*)(\s|$)", line)
        if listing and match:
            names.append(match.group(1))
    return names


def options_in(help_text):
    long_options = re.findall(r"(?<![\w-])--[a-zA-Z][a-zA-Z0-9-]*", help_text)
    short_options = re.findall(r"(?<![\w-])-[a-zA-Z](?=[,\s\[=]|$)", help_text)
    return set(long_options) | set(short_options)


def exit_codes_in(help_text):
    """Every number in the phrases that start with "exit status", up to the sentence's end."""
    codes = set()
    for match in re.finditer(r"exit status:?((?:[^.]|\.\d)*)", help_text, re.IGNORECASE):
        codes |= {int(n) for n in re.findall(r"(?<![\w.=])(\d+)(?![\w.])", match.group(1))}
    return codes


def plain(roff):
    """The page's text with roff's escapes and fonts taken out."""
    text = re.sub(r"\\f[BIRP]", "", roff)
    return text.replace("\\-", "-").replace("\\&", "").replace("\\e", "\\")


def section_bodies(roff):
    bodies, current = {}, None
    for line in roff.splitlines():
        if line.startswith(".SH "):
            current = line[4:].strip().strip('"')
            bodies[current] = []
        elif current is not None:
            bodies[current].append(line)
    return {title: "\n".join(lines) for title, lines in bodies.items()}


def expected_date(changelog):
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "").strip()
    if epoch:
        when = datetime.datetime.fromtimestamp(int(epoch), tz=datetime.timezone.utc)
        return when.strftime("%Y-%m-%d")
    # dpkg's own reading of the changelog, not the page generator's.
    result = run(["dpkg-parsechangelog", "-l", changelog, "-S", "Timestamp"])
    if result.returncode != 0:
        fail(f"dpkg-parsechangelog cannot read {changelog}: {result.stderr}")
        return None
    when = datetime.datetime.fromtimestamp(int(result.stdout.strip()), tz=datetime.timezone.utc)
    return when.strftime("%Y-%m-%d")


def check_warnings(path):
    groff = run(["groff", "-man", "-Tutf8", "-ww", "-z", path])
    if groff.returncode != 0 or groff.stderr.strip():
        fail(f"groff -man -ww warns: {groff.stderr.strip()}")
    if shutil.which("man"):
        man = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", path],
                             capture_output=True, text=True, check=False,
                             env=dict(os.environ, MANWIDTH="80", MANPAGER="cat", PAGER="cat"))
        if man.returncode != 0 or man.stderr.strip():
            fail(f"man --warnings -l warns: {man.stderr.strip()}")
        if not man.stdout.strip():
            fail("man -l shows nothing")
    else:
        fail("man is not installed")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--changelog", required=True)
    parser.add_argument("--commands", action="store_true")
    parser.add_argument("--scratch", default=os.environ.get("TMPDIR", "/tmp"))
    args = parser.parse_args()
    name = os.path.basename(args.page).split(".")[0]

    with gzip.open(args.page, "rt", encoding="utf-8") as f:
        roff = f.read()
    text = plain(roff)

    # The header: name, section, the changelog's date.
    th = re.match(r'^\.TH (\S+) 1 "([^"]*)" "([^"]*)"', roff)
    if not th:
        fail("no .TH line first")
    else:
        if plain(th.group(1)) != name.upper():
            fail(f".TH names {plain(th.group(1))}, not {name.upper()}")
        want = expected_date(args.changelog)
        if want and th.group(2) != want:
            fail(f".TH date is '{th.group(2)}', not the changelog's {want}")

    # The sections, in the usual order.
    titles = [line[4:].strip().strip('"') for line in roff.splitlines()
              if line.startswith(".SH ")]
    wanted = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS"]
    wanted += ["COMMANDS"] if args.commands else []
    wanted += ["EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES"]
    present = [t for t in titles if t in wanted]
    if present != wanted:
        fail(f"sections {titles}, expected {wanted} in this order")
    if len(set(titles)) != len(titles):
        fail(f"a section comes twice: {titles}")
    bodies = section_bodies(roff)
    for title in wanted:
        if not plain(bodies.get(title, "")).strip():
            fail(f"section {title} is empty")

    # Rendered by groff and by man as a reader's man would, without a warning.
    page_path = os.path.join(args.scratch, f"check-man-{os.getpid()}-{name}.1")
    with open(page_path, "w", encoding="utf-8") as f:
        f.write(roff)
    try:
        check_warnings(page_path)
    finally:
        os.remove(page_path)

    # Every option and command --help names, the commands' own included.
    top_help = help_of(args.program, [])
    helps = {(): top_help}
    pending = [[c] for c in commands_in(top_help)] if args.commands else []
    while pending:
        path = pending.pop(0)
        helps[tuple(path)] = help_of(args.program, path)
        pending += [path + [c] for c in commands_in(helps[tuple(path)])]
        heading = ".SS " + " ".join(path).replace("-", "\\-")
        if heading not in roff.splitlines():
            fail(f"no subsection for the command '{' '.join(path)}'")
    if args.commands and len(helps) < 2:
        fail("--help lists no commands")
    for path, help_text in helps.items():
        options = options_in(help_text)
        if not options:
            fail(f"'{' '.join(path)} --help' names no option (is --help itself gone?)")
        for option in sorted(options):
            if not re.search(r"(?<![\w-])" + re.escape(option) + r"(?![\w-])", text):
                fail(f"{option} (from '{' '.join(path + ('--help',))}') is not in the page")

    # Each exit status the program's help mentions for itself or a command of its own (a
    # command with commands below it has codes of its own) is listed.
    listed = {int(n) for n in re.findall(r"^\.B (\d+)$", bodies.get("EXIT STATUS", ""), re.M)}
    if not listed:
        fail("EXIT STATUS lists no code")
    mentioned = exit_codes_in(top_help)
    for path, help_text in helps.items():
        if len(path) == 1 and not commands_in(help_text):
            mentioned |= exit_codes_in(help_text)
    if not mentioned - {0} and args.commands:
        fail("the help mentions no exit status at all: the check would be empty")
    for code in sorted(mentioned - listed):
        fail(f"exit status {code}, which --help mentions, is not under EXIT STATUS")

    # What the programs read and write.
    files = plain(bodies.get("FILES", ""))
    for path in ["$XDG_CONFIG_HOME/Voxtrel/FWUpdateTool.conf", "$TMPDIR/VXFWUpdate.log",
                 "$XDG_STATE_HOME/dormane/backups/", "$XDG_STATE_HOME/dormane/journal/",
                 "/dev/bus/usb/", "$XDG_DATA_HOME/Temp/VanteqUpdate.bin",
                 "70-dormane.rules"]:
        if path not in files:
            fail(f"FILES does not name {path}")
    log_type = re.search(r"LogType=0\W([^.;]*)", " ".join(files.split()))
    if not log_type or "systemd journal" not in log_type.group(1):
        fail(f"FILES does not say that LogType=0 logs to the systemd journal: "
             f"{log_type.group(0) if log_type else 'LogType=0 is not named'}")
    if re.search(r"LogType=0[^.;]*standard error", " ".join(files.split())):
        fail("FILES says LogType=0 logs to standard error")
    environment = plain(bodies.get("ENVIRONMENT", ""))
    for variable in ["XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "TMPDIR",
                     "https_proxy", "http_proxy", "NO_PROXY", "DORMANE_LOGIND_BUS_ADDRESS",
                     "DORMANE_LOCAL_APPDATA"]:
        if not re.search(r"(?<![\w])" + re.escape(variable) + r"(?![\w])", environment):
            fail(f"ENVIRONMENT does not name {variable}")
    if "DORMANE_LOCK_DIR" in text:
        fail("the page names DORMANE_LOCK_DIR: the lock stands on the speaker")
    examples = plain(bodies.get("EXAMPLES", ""))
    if not re.search(r"^(?:\.B )?" + re.escape(name) + r"( |$)", examples, re.M):
        fail(f"EXAMPLES holds no {name} command line")

    if failures:
        print(f"{len(failures)} check(s) failed for {args.page}")
        sys.exit(1)
    print(f"{name}.1: all checks passed ({len(helps)} help texts)")


if __name__ == "__main__":
    main()
