#!/usr/bin/env python3
"""The manual pages match the programs and the library they describe:

- every long option of each program's --help (vzcam and each of its
  commands, vzcamd, vzcam-sim) is documented in its page, and every option
  a page documents is one the program takes;
- every function the library exports (interface/vzcam.map, and each
  VZCAM_API declaration of include/vzcam.h) is in libvzcam(3)'s synopsis;
- each page carries the project's version in its .TH line and names the
  dialects the camera link speaks, VISCA and Pelco-D.

Usage: man_pages_test.py SOURCE_DIR VERSION VZCAM VZCAMD VZCAM_SIM

Each failure names the option or function and the page, so that an option
added to a program without its page fails here with what to write."""
import re
import subprocess
import sys

LONG_OPTION = re.compile(r"--[a-z0-9][a-z0-9-]*")
# The first column of a CLI11 help line: "  -o,--output TEXT", "  --a,--b".
HELP_NAMES = re.compile(r"^\s+((?:-\w,)?--[a-z0-9][\w-]*(?:,--[a-z0-9][\w-]*)*)")
FONT = re.compile(r"\\f(?:\[[^]]*\]|\(..|.)")


def run_help(argv):
    result = subprocess.run(argv, capture_output=True, text=True, timeout=30)
    if result.returncode != 0:
        raise SystemExit("%s exited %d: %s" % (" ".join(argv), result.returncode, result.stderr))
    return result.stdout


def help_options(text):
    """The long options a help text lists, each as the tuple of its names."""
    options = []
    for line in text.splitlines():
        match = HELP_NAMES.match(line)
        if match:
            names = tuple(n for n in match.group(1).split(",") if n.startswith("--"))
            options.append(names)
    return options


def help_commands(text):
    """The command names under "Subcommands:"."""
    commands = []
    inside = False
    for line in text.splitlines():
        if line.startswith("Subcommands:"):
            inside = True
            continue
        if inside:
            match = re.match(r"^\s+([a-z][\w-]*)", line)
            if not match:
                if line.strip():
                    inside = False
                continue
            commands.append(match.group(1))
    return commands


def plain(roff):
    """The page's text with fonts dropped and roff's escapes read."""
    text = FONT.sub("", roff)
    return text.replace("\\-", "-").replace("\\(em", "-").replace("\\e", "\\")


def line_text(line):
    """One line's words: a font macro's (.B, .BI, .BR, ...) arguments joined
    as roff sets them, quotes dropped."""
    text = plain(line)
    if re.match(r"^\.(B|I|R|BI|BR|IB|IR|RB|RI)\b", text):
        text = text.split(None, 1)[1] if " " in text else ""
        text = text.replace('"', "")
    return text


class Page:
    def __init__(self, path):
        self.path = path
        with open(path, encoding="utf-8") as f:
            self.roff = f.read()
        self.lines = self.roff.splitlines()

    def section(self, name):
        """The lines of one .SH section."""
        out = []
        inside = False
        for line in self.lines:
            if line.startswith(".SH"):
                inside = line[3:].strip().strip('"') == name
                continue
            if inside:
                out.append(line)
        return out

    def items(self, section):
        """The .TP items of a section: (tag text, whole item text)."""
        items = []
        lines = self.section(section)
        i = 0
        while i < len(lines):
            if lines[i].startswith(".TP") and i + 1 < len(lines):
                tag = line_text(lines[i + 1])
                body = [tag]
                i += 2
                while i < len(lines) and not lines[i].startswith((".TP", ".SH")):
                    body.append(plain(lines[i]))
                    i += 1
                items.append((tag, "\n".join(body)))
                continue
            i += 1
        return items

    def text(self):
        return plain(self.roff)


failures = []


def fail(message):
    failures.append(message)


def check_options(tool, page, options, section="OPTIONS"):
    """Each option is a tag of the section (its other names are mentioned
    there), and each option tagged there is one of the program's."""
    items = page.items(section)
    tags = set()
    for tag, _ in items:
        tags.update(LONG_OPTION.findall(tag))
    whole = "\n".join(plain(l) for l in page.section(section))
    known = set()
    for names in options:
        known.update(names)
        if names[0] not in tags:
            fail("%s: %s (in `%s --help`) is not documented in %s: add a .TP item for it "
                 "under .SH %s" % (page.path, names[0], tool, page.path, section))
        for alias in names[1:]:
            if alias not in LONG_OPTION.findall(whole):
                fail("%s: %s, another name of %s (in `%s --help`), is not mentioned under "
                     ".SH %s" % (page.path, alias, names[0], tool, section))
    for tag in sorted(tags - known):
        fail("%s: documents %s under .SH %s, but `%s --help` lists no such option"
             % (page.path, tag, section, tool))


def check_vzcam(page, vzcam):
    top = run_help([vzcam, "--help"])
    check_options("vzcam", page, help_options(top))
    commands = dict()
    for tag, body in page.items("COMMANDS"):
        words = tag.split()
        if words:
            commands[words[0].strip('"')] = body
    for command in help_commands(top):
        if command not in commands:
            fail("%s: command %s (in `vzcam --help`) has no .TP item under .SH COMMANDS"
                 % (page.path, command))
            continue
        mentioned = set(LONG_OPTION.findall(commands[command]))
        for names in help_options(run_help([vzcam, command, "--help"])):
            if names[0] == "--help":
                continue
            for name in names:
                if name not in mentioned:
                    fail("%s: %s of `vzcam %s` (in `vzcam %s --help`) is not mentioned in "
                         "the command's item under .SH COMMANDS" % (page.path, name, command,
                                                                     command))


def check_server_tool(tool, path, page):
    """A program's options under OPTIONS; a subcommand's (a `vzcamd users`)
    anywhere in the page, with the subcommand itself."""
    top = run_help([path, "--help"])
    check_options(tool, page, help_options(top))
    text = page.text()
    for command in help_commands(top):
        if not re.search(r"\b%s\b" % re.escape(command), text):
            fail("%s: the command %s of %s (in `%s --help`) is not mentioned"
                 % (page.path, command, tool, tool))
        mentioned = set(LONG_OPTION.findall(text))
        for names in help_options(run_help([path, command, "--help"])):
            for name in names:
                if name != "--help" and name not in mentioned:
                    fail("%s: %s of `%s %s` (in `%s %s --help`) is not mentioned"
                         % (page.path, name, tool, command, tool, command))


def exported_functions(source):
    names = set()
    with open(source + "/interface/vzcam.map", encoding="utf-8") as f:
        text = f.read()
    global_part = text.split("global:", 1)[1].split("local:", 1)[0]
    names.update(re.findall(r"([A-Za-z_]\w*)\s*;", global_part))
    with open(source + "/include/vzcam.h", encoding="utf-8") as f:
        header = f.read()
    names.update(re.findall(r"^VZCAM_API\s+[^(;]*?\b(\w+)\s*\(", header, re.MULTILINE))
    return names


def check_library(page, source):
    synopsis = plain("\n".join(page.section("SYNOPSIS")))
    for name in sorted(exported_functions(source)):
        if not re.search(r"\b%s\s*\(" % re.escape(name), synopsis):
            fail("%s: the library exports %s (interface/vzcam.map, include/vzcam.h), but the "
                 "page's SYNOPSIS does not declare it" % (page.path, name))
        if len(re.findall(r"\b%s\b" % re.escape(name), page.text())) < 2:
            fail("%s: %s is declared but not described anywhere else in the page"
                 % (page.path, name))


def check_common(page, version):
    match = re.match(r'\.TH\s+\S+\s+\S+\s+"[^"]*"\s+"vzcam ([^"]*)"', page.roff)
    if not match:
        fail('%s: the .TH line does not end in "vzcam VERSION" "..."' % page.path)
    elif match.group(1) != version:
        fail("%s: the .TH line says version %s, the project is %s"
             % (page.path, match.group(1), version))
    text = page.text()
    for dialect in ("VISCA", "Pelco-D"):
        if dialect not in text:
            fail("%s: does not mention %s, a dialect the camera link speaks"
                 % (page.path, dialect))


def main():
    source, version, vzcam, vzcamd, vzcam_sim = sys.argv[1:6]
    man = source + "/docs/man/"
    pages = {name: Page(man + name) for name in
             ("vzcam.1", "vzcamd.8", "vzcam-sim.1", "libvzcam.3")}
    for page in pages.values():
        check_common(page, version)
    check_vzcam(pages["vzcam.1"], vzcam)
    check_server_tool("vzcamd", vzcamd, pages["vzcamd.8"])
    check_server_tool("vzcam-sim", vzcam_sim, pages["vzcam-sim.1"])
    check_library(pages["libvzcam.3"], source)
    for message in failures:
        print(message)
    if failures:
        print("%d mismatches between the manual pages and the programs" % len(failures))
        return 1
    print("the manual pages match the programs and the library")
    return 0


if __name__ == "__main__":
    sys.exit(main())
