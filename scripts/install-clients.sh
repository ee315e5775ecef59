#!/usr/bin/env bash
# Installs the third-party clients that the server's tests drive (the ONVIF
# client libraries and playwright-core for Debian's Chromium) into
# tests/clients/node_modules, exactly as package-lock.json pins them. npm
# downloads no browser: the tests point playwright-core at /usr/bin/chromium.
set -euo pipefail
cd "$(dirname "$0")/../tests/clients"
stamp=node_modules/.package-lock.json
if [ -f "$stamp" ] && [ "$stamp" -nt package-lock.json ]; then
  exit 0
fi
if ! command -v npm >/dev/null; then
  echo "npm is missing: the tests that drive third-party clients will skip" >&2
  exit 0
fi
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
