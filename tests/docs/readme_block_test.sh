#!/usr/bin/env bash
# readme_block_test.sh SOURCE BUILD: runs every shell block of README.md
# marked "<!-- runnable -->" as written, in a temporary folder, against the
# programs in BUILD, and fails when a command in it fails. It runs in a
# network namespace of its own when it can, since the block listens on
# fixed ports (5100, 5101, 8080, 8554) that other tests must not meet.
set -euo pipefail
source_dir=$1
build=$(cd "$2" && pwd)
if [ -z "${VZCAM_README_TEST_NETNS:-}" ] && command -v unshare >/dev/null &&
  unshare --net true 2>/dev/null; then
  export VZCAM_README_TEST_NETNS=1
  exec unshare --net bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/vzcam-readme.XXXXXX")
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
python3 - "$source_dir/README.md" "$work" <<'PY'
import pathlib, sys
text = pathlib.Path(sys.argv[1]).read_text()
blocks, lines, i = [], text.split("\n"), 0
while i < len(lines):
    if lines[i].strip() == "<!-- runnable -->" and i + 1 < len(lines) and lines[i + 1].startswith("```sh"):
        j = i + 2
        while lines[j] != "```":
            j += 1
        blocks.append("\n".join(lines[i + 2:j]))
        i = j
    i += 1
if not blocks:
    sys.exit("README.md has no runnable block")
for n, block in enumerate(blocks):
    pathlib.Path(sys.argv[2], f"block{n}.sh").write_text(block + "\n")
print(f"{len(blocks)} runnable block(s)")
PY
cd "$work"
# A step that waits for a server is bounded by the whole run's timeout
# (ctest's); each block runs with errexit, as typed.
for block in "$work"/block*.sh; do
  echo "--- $(basename "$block")"
  VZCAM_BUILD=$build timeout 120 bash -e -x "$block" || {
    echo "readme_block_test: $(basename "$block") failed" >&2
    exit 1
  }
done
[ -s frame.png ] || { echo "readme_block_test: no frame.png" >&2; exit 1; }
echo "README blocks: ok"
