#!/bin/sh
# Installs the browser tests' Node packages (playwright-core only; the
# browser is Debian's Chromium, never a downloaded one).
set -eu
cd "$(dirname "$0")/../tests/browser"
if [ ! -d node_modules/playwright-core ]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
fi
