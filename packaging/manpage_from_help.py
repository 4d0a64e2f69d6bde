#!/usr/bin/env python3
"""Writes a gzip-compressed man page from a program's --help (and, for a program with
commands, each command's --help, down to the commands of a command), so that the page never
drifts from the program. The sections that --help cannot give (EXIT STATUS, ENVIRONMENT,
FILES, EXAMPLES) come from roff files, merged by section title and put in the usual order.

The page's date is the day of SOURCE_DATE_EPOCH when it is set, else the day of the newest
entry of the changelog: the same sources give the same page.

usage: manpage_from_help.py --name NAME --summary TEXT --version VERSION --output FILE.1.gz
                   --changelog FILE [--commands] [--extra FILE.roff ...]
                   [--see-also NAME ...] -- PROGRAM
"""

import argparse
import datetime
import email.utils
import gzip
import os
import re
import subprocess
import sys

# The order of a man page's sections; others go after EXAMPLES, in the order they came.
SECTION_ORDER = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS", "EXIT STATUS",
                 "ENVIRONMENT", "FILES", "EXAMPLES"]
# What --help calls the list of commands, in CLI11's words and in the usual ones.
COMMAND_SECTIONS = ("subcommands", "commands")
# An entry (an option or an argument) starts at most this far in; its description's next
# lines are indented further, to the description column.
ENTRY_INDENT_MAX = 8


def run_help(program, args):
    env = dict(os.environ)
    # The wizard is a Qt program: no display is needed to print its help.
    env["QT_QPA_PLATFORM"] = "offscreen"
    # Sanitizer builds run this too; a leak report at exit is not the page's business.
    env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
    result = subprocess.run([program] + args + ["--help"], env=env, capture_output=True,
                            text=True, check=False)
    if result.returncode != 0:
        sys.exit(f"manpage_from_help: {program} {' '.join(args)} --help failed: {result.stderr}")
    return result.stdout


def esc(text):
    """Escapes text for roff: backslashes and hyphens, and a leading control character."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    if text.startswith((".", "'")):
        text = "\\&" + text
    return text


def parse(help_text):
    """Splits help text into description lines, the usage line and sections of
    (entry, description) pairs, in order. Takes CLI11's layout ("Subcommands:",
    "-h,--help", "FILE TEXT REQUIRED") and the usual one ("Commands:", "-h, --help",
    "--simulate[=SCENARIO]"), with the description before or after the usage line."""
    description, usage, sections = [], "", []
    current = None
    lines = help_text.splitlines()
    i = 0
    while i < len(lines):
        line = lines[i].rstrip()
        i += 1
        if not line.strip():
            continue
        if line.startswith("Usage:"):
            usage = line[len("Usage:"):].strip()
            # A usage too long for one line goes on, indented, on the next ones.
            while i < len(lines) and lines[i].startswith(" ") and lines[i].strip() and \
                    current is None:
                usage += " " + lines[i].strip()
                i += 1
            continue
        if not line.startswith(" ") and line.endswith(":"):
            current = (line[:-1].strip(), [])
            sections.append(current)
            continue
        if current is None:
            description.append(line.strip())
            continue
        indent = len(line) - len(line.lstrip())
        if indent <= ENTRY_INDENT_MAX:
            # The entry, then its description after a run of two spaces or more.
            parts = re.split(r"\s{2,}", line.strip(), maxsplit=1)
            current[1].append([parts[0], parts[1] if len(parts) > 1 else ""])
        elif current[1]:
            entry = current[1][-1]
            entry[1] = (entry[1] + " " + line.strip()).strip()
        else:
            # Text below a title that lists nothing (a footer).
            description.append(line.strip())
    return description, usage, sections


def is_command_section(title):
    return title.strip().lower() in COMMAND_SECTIONS


def usage_without_path(usage, name):
    # CLI11 prints the program as it was started (a build path); the page names it plainly.
    return re.sub(r"^\S*" + re.escape(name) + r"\b", name, usage)


def entries_roff(entries):
    out = []
    for entry, text in entries:
        out.append(".TP")
        out.append("\\fB" + esc(entry) + "\\fR")
        out.append(esc(text) if text else "\\&")
    return out


def page_date(changelog):
    """YYYY-MM-DD: SOURCE_DATE_EPOCH's day (UTC) when set, else the newest changelog entry's."""
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "").strip()
    if epoch:
        if not epoch.isdigit():
            sys.exit(f"manpage_from_help: SOURCE_DATE_EPOCH is not a number: {epoch}")
        day = datetime.datetime.fromtimestamp(int(epoch), tz=datetime.timezone.utc)
        return day.strftime("%Y-%m-%d")
    with open(changelog, encoding="utf-8") as f:
        for line in f:
            # The trailer line of an entry: " -- NAME <MAIL>  DATE" (RFC 2822 date).
            match = re.match(r"^ -- .*>  (.+)$", line.rstrip("\n"))
            if match:
                parsed = email.utils.parsedate_to_datetime(match.group(1).strip())
                return parsed.strftime("%Y-%m-%d")
    sys.exit(f"manpage_from_help: no dated entry in {changelog}")


def read_sections(path):
    """The .SH sections of a roff file as (title, lines) pairs, in order."""
    sections = []
    with open(path, encoding="utf-8") as f:
        for line in f.read().rstrip("\n").splitlines():
            if line.startswith(".SH "):
                sections.append((line[4:].strip().strip('"'), []))
            elif sections:
                sections[-1][1].append(line)
            elif line.strip() and not line.startswith('.\\"'):
                sys.exit(f"manpage_from_help: {path}: text before the first .SH")
    return sections


def command_roff(program, name, path):
    """Each command below path, and the commands below it, as .SS subsections."""
    lines = []
    _, _, sections = parse(run_help(program, path))
    for title, entries in sections:
        if not is_command_section(title):
            continue
        for command, _ in entries:
            sub_path = path + [command]
            sub_description, sub_usage, sub_sections = parse(run_help(program, sub_path))
            lines.append(".SS " + esc(" ".join(sub_path)))
            lines.append(".B " + esc(usage_without_path(sub_usage, name)))
            lines.append(".PP")
            lines += [esc(d) for d in sub_description]
            for sub_title, sub_entries in sub_sections:
                lines.append(".PP")
                lines.append("\\fI" + esc(sub_title) + "\\fR")
                lines += entries_roff(sub_entries)
            lines += command_roff(program, name, sub_path)
    return lines


def page(args):
    description, usage, sections = parse(run_help(args.program, []))
    body = {
        "NAME": [f"{esc(args.name)} \\- {esc(args.summary)}"],
        "SYNOPSIS": [".B " + esc(usage_without_path(usage, args.name))],
        "DESCRIPTION": [esc(d) for d in description],
    }
    order = list(SECTION_ORDER)
    for title, entries in sections:
        if is_command_section(title):
            continue
        key = title.upper()
        body.setdefault(key, [])
        body[key] += entries_roff(entries)
        if key not in order:
            order.insert(order.index("COMMANDS"), key)
    if args.commands:
        body["COMMANDS"] = command_roff(args.program, args.name, [])
    for extra in args.extra:
        for title, lines in read_sections(extra):
            body.setdefault(title, [])
            body[title] += lines
            if title not in order:
                order.append(title)
    if args.see_also:
        body["SEE ALSO"] = [", ".join(f"\\fB{esc(n)}\\fR(1)" for n in args.see_also)]
        order.append("SEE ALSO")

    lines = [f'.TH {esc(args.name.upper())} 1 "{page_date(args.changelog)}" '
             f'"dormane {esc(args.version)}" "User Commands"']
    for title in order:
        if body.get(title):
            lines.append(".SH " + (f'"{title}"' if " " in title else title))
            lines += body[title]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--name", required=True)
    parser.add_argument("--summary", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--changelog", required=True)
    parser.add_argument("--commands", action="store_true")
    parser.add_argument("--extra", action="append", default=[])
    parser.add_argument("--see-also", nargs="*", default=[])
    parser.add_argument("program")
    args = parser.parse_args()
    text = page(args).encode("utf-8")
    # No name or time in the gzip header: the same program gives the same file.
    with open(args.output, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0, compresslevel=9) as gz:
            gz.write(text)


if __name__ == "__main__":
    main()
