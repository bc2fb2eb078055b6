#!/bin/sh
# Started by WebKitWebDriver in place of a browser: runs the test build of Tazu and
# records its exit status for the harness.
"$TAZU_E2E_BINARY" "$@"
status=$?
echo "$status" > "$TAZU_E2E_DIR/exit-status"
exit "$status"
