#!/usr/bin/env bash
# The test run's shared wineserver: "start" before the first Wine test,
# "stop" after the last. ONEFILE_WINEPREFIX names the build tree's prefix.
set -uo pipefail
wine_run=$(cd "$(dirname "$0")/../.." && pwd)/tools/wine-run
case "${1:-}" in
  start)
    # The server and the prefix's services (started with the first program
    # under a new server) keep the standard streams they inherit, and ctest
    # waits for a test's output pipe to close: give them /dev/null here, so
    # no test ever seems to hang. A server already up for this prefix
    # (wineserver exits with 2) serves as well.
    "$wine_run" --server-start </dev/null >/dev/null 2>&1
    status=$?
    if [ $status -ne 0 ] && [ $status -ne 2 ]; then
      echo "wineserver failed to start ($status)" >&2; exit $status
    fi
    "$wine_run" cmd.exe /c exit 0 >/dev/null 2>&1
    ;;
  stop)
    exec "$wine_run" --server-stop
    ;;
  *)
    echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
