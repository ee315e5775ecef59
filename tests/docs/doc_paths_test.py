#!/usr/bin/env python3
"""The paths that the documents name exist: every `folder/...` in backticks
in README.md and docs/ that begins with one of the tree's top folders must
name a file or folder of the tree (`*` and `{a,b}` match as in a shell, a
`file.cpp:12` line reference names file.cpp, and a program the build makes,
`bench/video/video_bench`, is named by its source video_bench.cpp). A
renamed or removed file then fails here instead of leaving the docs to
mislead."""
import glob
import os
import re
import sys

TOP = ("interface", "local", "remote", "protocol", "platform", "devices", "sim",
       "include", "tools", "tests", "bench", "docs", "scripts", "packaging")
TOKEN = re.compile(r"`([^`\s]+)`")


def named_paths(text):
    for token in TOKEN.findall(text):
        path = re.sub(r":[0-9,-]+$", "", token).rstrip(".,;:)")
        if path.split("/", 1)[0] in TOP and "/" in path:
            yield path


def expanded(path):
    braces = re.search(r"\{([^{}]*)\}", path)
    if not braces:
        return [path]
    return [alternative
            for choice in braces.group(1).split(",")
            for alternative in expanded(path[:braces.start()] + choice + path[braces.end():])]


def exists(root, path):
    for candidate in expanded(path):
        full = os.path.join(root, candidate)
        found = glob.glob(full) if "*" in candidate else os.path.exists(full)
        built = not os.path.splitext(full)[1] and os.path.exists(full + ".cpp")
        if not (found or built):
            return False
    return True


def main():
    root = sys.argv[1]
    documents = [os.path.join(root, "README.md")] + sorted(
        glob.glob(os.path.join(root, "docs", "*.md")))
    missing = []
    for document in documents:
        with open(document, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                for path in named_paths(line):
                    if not exists(root, path):
                        missing.append(f"{os.path.relpath(document, root)}:{number}: {path}")
    for entry in missing:
        print("names no file of the tree:", entry)
    checked = len(documents)
    print(f"{checked} documents checked, {len(missing)} paths missing")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
