#!/usr/bin/env bash
# make demo: packs the demo application into a launcher that unpacks into
# {CACHE_DIR}\Brisvane\Runtime\Quintell\3.8.1, runs it twice under Wine and
# shows what the program received, where it was unpacked, and that the
# second start reuses the unpacked files.
# BUILD is the absolute build directory (host/ and windows/ below it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
windows=$build/windows
packer=$build/host/tools/packer/packer
runner=$windows/tests/support/runner.exe
export ONEFILE_WINEPREFIX=$windows/wineprefix
wine_run=$root/tools/wine-run
work=$build/demo
mkdir -p "$work"

winpath() { printf 'Z:%s' "$(realpath -m "$1" | tr / '\\')"; }

if [ ! -f "$ONEFILE_WINEPREFIX/system.reg" ]; then
  echo "== Creating the Wine prefix $ONEFILE_WINEPREFIX (once, about 15 s)"
fi
# One server for both starts; stopped at the end only if it is ours.
"$wine_run" --server-start </dev/null >/dev/null 2>&1 && own_server=1 || own_server=0
trap '[ $own_server = 1 ] && "$wine_run" --server-stop >/dev/null 2>&1 || true' EXIT
# The prefix's services start with the first program; keep that out of the timings.
"$wine_run" cmd.exe /c exit 0 >/dev/null 2>&1 || true

launcher=$work/demo-launcher.exe
echo "== Packing $windows/demo/app"
"$packer" build --app "$windows/demo/app" --main demo.exe --out "$launcher" \
  --spec '{CACHE_DIR}\Brisvane\Runtime\Quintell\3.8.1' 2>&1 | sed 's/^/   /'

# The spec given above: {CACHE_DIR}\Brisvane\Runtime\Quintell\3.8.1
target=$ONEFILE_WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Brisvane/Runtime/Quintell/3.8.1
rm -rf "$target"

listing() {
  # 100-ns ticks are all Windows keeps: 7 digits after the second.
  (cd "$target" && find . -type f -printf '   %TY-%Tm-%Td %TT  %9s  %P\n' | sort -k4) |
    sed -E 's/([0-9]{2}\.[0-9]{7})[0-9]*/\1/'
}

# Under heavy load Wine sometimes loses a new process in its own start-up
# (error 1359, none of its code ran): runner.exe starts the launcher again
# then, and so does this, when it was the launcher's child that was lost.
start() {
  local attempt
  for attempt in 1 2 3; do
    "$wine_run" "$runner" --out "$(winpath "$work/out.txt")" --err "$(winpath "$work/err.txt")" \
      -- "$(winpath "$launcher")" "hello world" "" --exit 7 >"$work/runner.txt" ||
      { echo "runner.exe failed:"; cat "$work/runner.txt"; exit 1; }
    grep -q "couldn't launch child (\[Error 1359\]" "$work/err.txt" || break
  done
  exit_code=$(tr -d "\r" <"$work/runner.txt" | sed -n "s/^exit=//p")
  elapsed_us=$(tr -d "\r" <"$work/runner.txt" | sed -n "s/^elapsed_us=//p")
}

echo
echo "== First start: launcher.exe \"hello world\" \"\" --exit 7"
start
echo "   the program received (one argument per line, as its C run time split them):"
grep -E '^(arg\[|env\[TOLVEN_ONEFILE_(PARENT|DIRECTORY)|env\[TOLVEN_ORIGINAL|exe=|cwd=)' "$work/out.txt" | sed 's/^/     /'
if [ -s "$work/err.txt" ]; then sed 's/^/   stderr: /' "$work/err.txt"; fi
echo "   exit code: $exit_code (the program's, passed on by the launcher)"
echo "   unpacked into C:\\users\\$(id -un)\\AppData\\Local\\Brisvane\\Runtime\\Quintell\\3.8.1"
echo "   (the 7 digits after each second are the file's CRC stamp):"
listing | tee "$work/first-listing.txt"

echo
echo "== Second start: same command"
start
echo "   exit code: $exit_code; every file was found with its size and stamp, nothing unpacked"
listing >"$work/second-listing.txt"
if cmp -s "$work/first-listing.txt" "$work/second-listing.txt"; then
  echo "   target directory unchanged: same files, same times"
else
  echo "   target directory changed:"
  cat "$work/second-listing.txt"
fi

# A single start varies by tens of milliseconds under Wine, more on a busy
# machine, so one warm start can look slower than one cold start; the
# figures below are several of each, interleaved.
echo
echo "== Start times, 7 cold starts (empty target directory) and 7 warm ones, interleaved"
cold=() warm=()
for round in 1 2 3 4 5 6 7; do
  rm -rf "$target"
  start
  cold+=($((elapsed_us / 1000)))
  start
  warm+=($((elapsed_us / 1000)))
done
sorted() { printf '%s\n' "$@" | sort -n | tr '\n' ' '; }
stats() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {printf "fastest %d ms, median %d ms", v[1], v[4]}'; }
echo "   cold: $(stats "${cold[@]}")  ($(sorted "${cold[@]}")ms): creates 6 files"
echo "   warm: $(stats "${warm[@]}")  ($(sorted "${warm[@]}")ms): checks 6 sizes and stamps"
echo "   Most of each start is Wine starting two processes (the launcher and the"
echo "   program); the cold start adds the unpacking of 812 KB into 6 files."
