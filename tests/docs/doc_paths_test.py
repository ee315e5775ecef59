#!/usr/bin/env python3
"""The paths that the documents name exist: every `folder/...` in backticks
in README.md and docs/, and every folder/... in the comments of the headers
of the source folders, that begins with one of the tree's top folders must
name a file or folder of the tree (`*` and `{a,b}` match as in a shell, a
`file.cpp:12` line reference names file.cpp, a program the build makes,
`bench/video/video_bench`, is named by its source video_bench.cpp, and a
folder that .gitignore names, one the build or a package manager makes,
counts as there). A renamed or removed file then fails here instead of
leaving the docs and comments to mislead."""
import glob
import os
import re
import sys

TOP = ("interface", "local", "remote", "protocol", "platform", "devices", "sim",
       "include", "tools", "tests", "bench", "docs", "scripts", "packaging")
TOKEN = re.compile(r"`([^`\s]+)`")
# Comments name paths bare: "(local/link_calls.h)", "see devices/link_gate.h".
BARE = re.compile(r"(?<![\w/.:-])((?:%s)/(?:[\w.*{},/-]*[\w*}/])?)" % "|".join(TOP))
# The folders whose headers' comments are checked.
SOURCE_FOLDERS = ("interface", "local", "remote", "protocol", "platform", "devices", "sim",
                  "include", "tools", "tests", "bench")


def named_paths(text):
    for token in TOKEN.findall(text):
        path = re.sub(r":[0-9,-]+$", "", token).rstrip(".,;:)")
        if path.split("/", 1)[0] in TOP and "/" in path:
            yield path


def comment_text(text):
    """(line number, comment text) for each line with a // or /* */ comment;
    string literals are not told apart, which the headers do not need."""
    in_block = False
    for number, line in enumerate(text.splitlines(), 1):
        parts = []
        i = 0
        while i < len(line):
            if in_block:
                end = line.find("*/", i)
                if end < 0:
                    parts.append(line[i:])
                    break
                parts.append(line[i:end])
                i = end + 2
                in_block = False
                continue
            slashes, block = line.find("//", i), line.find("/*", i)
            if slashes < 0 and block < 0:
                break
            if block < 0 or 0 <= slashes < block:
                parts.append(line[slashes + 2:])
                break
            in_block = True
            i = block + 2
        if parts:
            yield number, " ".join(parts)


def header_paths(text):
    for number, comment in comment_text(text):
        for path in BARE.findall(comment):
            yield number, path.rstrip(".,;:)")


def generated_folders(root):
    """The tree's own .gitignore entries that are folders: /tests/clients/node_modules/."""
    try:
        with open(os.path.join(root, ".gitignore"), encoding="utf-8") as f:
            return [line.strip().strip("/") for line in f
                    if line.strip().startswith("/") and line.strip().endswith("/")]
    except FileNotFoundError:
        return []


def expanded(path):
    braces = re.search(r"\{([^{}]*)\}", path)
    if not braces:
        return [path]
    return [alternative
            for choice in braces.group(1).split(",")
            for alternative in expanded(path[:braces.start()] + choice + path[braces.end():])]


def exists(root, path, generated=()):
    if any(path == g or path.startswith(g + "/") for g in generated):
        return True
    for candidate in expanded(path):
        full = os.path.join(root, candidate)
        found = glob.glob(full) if "*" in candidate else os.path.exists(full)
        built = not os.path.splitext(full)[1] and os.path.exists(full + ".cpp")
        if not (found or built):
            return False
    return True


# What the comment reader takes from a header's text: (text, paths).
READER_CASES = [
    ("// the table (local/local_backend.cpp).\n", ["local/local_backend.cpp"]),
    ('#include "local/link_calls.h"\n', []),
    ("int x;  // see devices/link_gate.h, then remote/\n", ["devices/link_gate.h", "remote/"]),
    ("/* one\n * include/vzcam.h: the header */ int y; // protocol/wire_format.h\n",
     ["include/vzcam.h", "protocol/wire_format.h"]),
    ("/* platform/timer.h */ int z; /* sim/sim_camera.h */\n",
     ["platform/timer.h", "sim/sim_camera.h"]),
    ("// vz::devices::vcc1 and devices::CALL_TAKEN, no paths\n", []),
]


def reader_faults():
    faults = []
    for text, expected in READER_CASES:
        found = [path for _, path in header_paths(text)]
        if found != expected:
            faults.append(f"comment reader: {text!r} gave {found}, not {expected}")
    return faults


def main():
    root = sys.argv[1]
    faults = reader_faults()
    for fault in faults:
        print(fault)
    if faults:
        return 1
    documents = [os.path.join(root, "README.md")] + sorted(
        glob.glob(os.path.join(root, "docs", "*.md")))
    generated = generated_folders(root)
    missing = []
    for document in documents:
        with open(document, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                for path in named_paths(line):
                    if not exists(root, path, generated):
                        missing.append(f"{os.path.relpath(document, root)}:{number}: {path}")
    headers = sorted(h for folder in SOURCE_FOLDERS
                     for h in glob.glob(os.path.join(root, folder, "**", "*.h"), recursive=True))
    for header in headers:
        with open(header, encoding="utf-8") as f:
            for number, path in header_paths(f.read()):
                if not exists(root, path, generated):
                    missing.append(f"{os.path.relpath(header, root)}:{number}: {path}")
    for entry in missing:
        print("names no file of the tree:", entry)
    print(f"{len(documents)} documents and {len(headers)} headers checked, "
          f"{len(missing)} paths missing")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
