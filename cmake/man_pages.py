#!/usr/bin/env python3
# Copyright (c) 2026, the kora developers.
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Writes the man pages of kora and of each subcommand with help2man, from
the command's own help: kora.1 from `kora --help`, kora-SUB.1 from
`kora SUB --help`. The help names the documents and examples below PREFIX
(KORA_HELP_PREFIX), the prefix of the install the pages go into.

help2man reads options and sections from the help; the examples, commands
with a comment after them or a note above them, it would fill into one
paragraph, so this script hands it an EXAMPLES section in roff of its own,
made from the same lines, and a SEE ALSO section naming the other pages.

Usage: man_pages.py --kora KORA --help2man HELP2MAN --prefix PREFIX
                    --version VERSION --out DIR
"""
import argparse
import gzip
import os
import re
import subprocess
import sys
import tempfile


def run_help(kora, prefix, args):
    env = dict(os.environ, KORA_HELP_PREFIX=prefix, COLUMNS="80")
    return subprocess.run([kora] + args, env=env, check=True, capture_output=True, text=True).stdout


def subcommands(overview):
    """The subcommands and their summaries, from the overview's list."""
    found = []
    listing = False
    for line in overview.splitlines():
        if line.startswith("Subcommands:"):
            listing = True
            continue
        if listing:
            m = re.match(r"^  (\S+)\s{2,}(.*)$", line)
            if m:
                found.append([m.group(1), m.group(2)])
            elif line.startswith("    ") and found:
                found[-1][1] += " " + line.strip()
            elif not line.strip() or not line.startswith(" "):
                listing = False
    return found


def roff(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in (".", "'") else text


def examples_roff(help_text):
    """The Examples block of a help as roff, and the lines after it."""
    lines = help_text.splitlines()
    try:
        start = lines.index("Examples:") + 1
    except ValueError:
        return None, []
    out = []
    note = []
    rest = []
    i = start
    while i < len(lines):
        line = lines[i]
        if not line.startswith(" "):
            rest = lines[i:]
            break
        body = line.strip()
        if body.startswith("# "):
            note.append(body[2:])
        elif body:
            parts = re.split(r"\s{2,}", body, maxsplit=1)
            command, comment = parts[0], parts[1] if len(parts) > 1 else ""
            # A comment too long for the line follows it, indented deeper.
            while i + 1 < len(lines) and lines[i + 1].startswith("      ") and not lines[i + 1].strip().startswith(("kora ", "# ")):
                i += 1
                comment = (comment + " " + lines[i].strip()).strip()
            out.append(".PP")
            if note:
                out.append(roff(" ".join(note)))
                out.append(".br")
                note = []
            out += [".nf", "\\fB" + roff(command) + "\\fR", ".fi"]
            if comment.strip():
                out += [".RS", roff(comment.strip()), ".RE"]
        i += 1
    return "\n".join(out), rest


def write_page(args, name, summary, help_args, others, workdir):
    help_text = run_help(args.kora, args.prefix, help_args)
    # help2man runs a program; this one prints the help already read.
    program = os.path.join(workdir, name)
    with open(program, "w") as f:
        f.write("#!/bin/sh\ncat <<'KORA_HELP_END'\n" + help_text + "KORA_HELP_END\n")
    os.chmod(program, 0o755)
    include = os.path.join(workdir, name + ".h2m")
    examples, rest = examples_roff(help_text)
    with open(include, "w") as f:
        if examples is not None:
            f.write("[=EXAMPLES]\n" + examples + "\n")
        if rest:
            f.write("[>DESCRIPTION]\n" + "\n".join(roff(line) for line in rest if line.strip()) + "\n")
        f.write("[SEE ALSO]\n" + ",\n".join("\\fB%s\\fR(1)" % o for o in others if o != name) + "\n.PP\n" +
                roff("The description format, the JSON reports and the table's interface: " +
                     os.path.join(args.prefix, "share/doc/kora/docs")) + "\n")
    page = os.path.join(workdir, name + ".1")
    subprocess.run([args.help2man, "--no-info", "--section=1", "--version-string=" + args.version,
                    "--source=kora " + args.version, "--manual=kora", "--name=" + summary, "--include=" + include,
                    "--output=" + page, program], check=True)
    with open(page, "rb") as f:
        data = f.read()
    # gzip without a name or time in its header, so that two builds agree.
    with open(os.path.join(args.out, name + ".1.gz"), "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=9, mtime=0) as z:
            z.write(data)


def lower_first(text):
    text = text.rstrip(".")
    return text[:1].lower() + text[1:]


def main():
    parser = argparse.ArgumentParser()
    for option in ("--kora", "--help2man", "--prefix", "--version", "--out"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    overview = run_help(args.kora, args.prefix, ["--help"])
    subs = [(s, summary) for s, summary in subcommands(overview) if s != "help"]
    if not subs:
        sys.exit("man_pages.py: no subcommands in kora --help")
    pages = ["kora"] + ["kora-" + s for s, _ in subs]
    with tempfile.TemporaryDirectory() as workdir:
        write_page(args, "kora", "the KORA table driver on a simulated platform, and its table on ACPICA", ["--help"],
                   pages, workdir)
        for sub, summary in subs:
            write_page(args, "kora-" + sub, lower_first(summary), [sub, "--help"], pages, workdir)


if __name__ == "__main__":
    main()
