#!/usr/bin/env bash
# The main job: builds the project and runs the end-to-end demonstration.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build >/dev/null
exec build/tools/vzcam/vzcam demo "$@"
