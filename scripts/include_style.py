#!/usr/bin/env python3
"""The one include style: every quoted include names its folder.

A header of the repository is included by its path from the repository
root ("devices/serial_line.h", "tests/support/served_pty.h"), except the
programs' own, which are included by their path from tools/
("vzcamd/http/http_server.h", "vzcam/commands.h"), and the tools' generated
version header, "tools/vzcam_version.h". The public header is
"include/vzcam.h". A bare name ("users.h") or a relative path ("../x.h")
is refused.

  include_style.py check   list every include that breaks the rule (exit 1)
  include_style.py fix     rewrite the bare and relative ones in place
"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INCLUDE = re.compile(r'^(\s*#\s*include\s+)"([^"]+)"', re.M)
# Quoted includes of what the build makes, by their rooted name.
GENERATED = {"tools/vzcam_version.h": "tools/vzcam_version.h.in"}
# Where the bare names of the old style were found, after the including
# file's own folder.
SEARCH = ["include", "protocol", "local/service", "tools/vzcamd", "tools/vzcamd/onvif",
          "tools/vzcamd/video", "tools/vzcamd/http", "tools/vzcamd/web", "tools/vzcam",
          "tools"]


def sources():
    out = subprocess.run(["git", "ls-files", "-co", "--exclude-standard", "*.c", "*.cpp",
                          "*.h", "*.cmake"], cwd=ROOT, capture_output=True, text=True,
                         check=True).stdout.split()
    return [f for f in out if not f.startswith(("build", "cmake/"))
            and os.path.exists(os.path.join(ROOT, f))]


def rooted(repo_path):
    """The rooted spelling of a repository file."""
    if repo_path.startswith("tools/") and repo_path.count("/") >= 2:
        return repo_path[len("tools/"):]
    return repo_path


def target(spelling):
    """The repository file a rooted spelling names, or None."""
    if spelling in GENERATED:
        return GENERATED[spelling]
    for candidate in (spelling, "tools/" + spelling):
        if os.path.isfile(os.path.join(ROOT, candidate)):
            if candidate == spelling and candidate.startswith("tools/"):
                return None  # a program's header is named from tools/
            if candidate != spelling and rooted(candidate) != spelling:
                return None
            return candidate
    return None


def resolve_old(including, spelling):
    """The repository file that an include of the old style reached."""
    base = os.path.dirname(including)
    if spelling == "vzcam_version.h":
        return "tools/vzcam_version.h"
    for folder in [base] + SEARCH:
        path = os.path.normpath(os.path.join(folder, spelling))
        if os.path.isfile(os.path.join(ROOT, path)):
            return path
    if os.path.isfile(os.path.join(ROOT, spelling)):
        return spelling
    return None


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else "check"
    bad = []
    for f in sources():
        path = os.path.join(ROOT, f)
        text = open(path, encoding="utf-8").read()
        changed = False

        def fix(m):
            nonlocal changed
            spelling = m.group(2)
            if f.endswith(".cmake"):
                return m.group(0)
            if target(spelling) is not None and ".." not in spelling.split("/"):
                return m.group(0)
            found = resolve_old(f, spelling)
            if mode == "fix" and found is not None:
                changed = True
                return m.group(1) + '"' + (found if found in GENERATED else rooted(found)) + '"'
            bad.append(f"{f}: #include \"{spelling}\"")
            return m.group(0)

        new = INCLUDE.sub(fix, text)
        if f.endswith(".cmake"):
            # Generated sources: their includes are checked as written.
            for m in re.finditer(r'#include \\"([^"\\]+)\\"', text):
                if "${" not in m.group(1) and target(m.group(1)) is None:
                    bad.append(f"{f}: #include \"{m.group(1)}\"")
        if changed:
            open(path, "w", encoding="utf-8").write(new)
    for line in bad:
        print(line)
    if bad:
        print(f"{len(bad)} include(s) without their folder; see scripts/include_style.py",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
