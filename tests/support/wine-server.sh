#!/usr/bin/env bash
# The test run's shared wineserver: "start" before the first Wine test,
# "stop" after the last. ONEFILE_WINEPREFIX names the build tree's prefix.
#
# Several test runs may share one build tree at a time (a full run and a
# targeted one, say). Stopping the server ends every Wine process of the
# prefix, those of the other runs too, so each run registers itself (by the
# process id of the ctest that runs this script) and the last one to stop
# stops the server. Registering and stopping hold one lock, and the stop
# waits until the server is gone, so a run that starts meanwhile never
# finds a server that is shutting down.
set -uo pipefail
wine_run=$(cd "$(dirname "$0")/../.." && pwd)/tools/wine-run
users=$ONEFILE_WINEPREFIX.server-users
run_id=$PPID
mkdir -p "$users"
exec 9>"$users.lock"
flock 9
case "${1:-}" in
  start)
    touch "$users/$run_id"
    # The server and the prefix's services (started with the first program
    # under a new server) keep the standard streams they inherit, and ctest
    # waits for a test's output pipe to close: give them /dev/null here, so
    # no test ever seems to hang. A server already up for this prefix
    # (wineserver exits with 2) serves as well.
    "$wine_run" --server-start </dev/null >/dev/null 2>&1 9>&-
    status=$?
    if [ $status -ne 0 ] && [ $status -ne 2 ]; then
      echo "wineserver failed to start ($status)" >&2; exit $status
    fi
    flock -u 9
    "$wine_run" cmd.exe /c exit 0 >/dev/null 2>&1 9>&-
    ;;
  stop)
    rm -f "$users/$run_id"
    for user in "$users"/*; do
      [ -e "$user" ] || continue
      # A run that ended without its stop (killed, say) no longer counts.
      if kill -0 "${user##*/}" 2>/dev/null; then
        echo "wineserver left running for the test run of process ${user##*/}"
        exit 0
      fi
      rm -f "$user"
    done
    "$wine_run" --server-stop 9>&- || exit $?
    "$wine_run" --server-wait 9>&-
    ;;
  *)
    echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
