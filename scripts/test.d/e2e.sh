#!/usr/bin/env bash
# End-to-end tests: the test build of the program under a virtual display, driven through
# WebKitWebDriver. Screenshots and logs are kept in e2e/artifacts/.
set -uo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$top"
rm -rf e2e/artifacts
mkdir -p e2e/artifacts
exec xvfb-run -a -s "-screen 0 1600x1000x24" node --test --test-concurrency=1 --test-reporter=spec e2e/*.test.mjs
