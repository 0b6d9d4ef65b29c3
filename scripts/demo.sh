#!/usr/bin/env bash
# make demo: packs the demo application into a launcher with the design's
# spec, runs it twice under Wine and shows what the program received, where
# it was unpacked, and that the second start reuses the unpacked files.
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

start() {
  "$wine_run" "$runner" --out "$(winpath "$work/out.txt")" --err "$(winpath "$work/err.txt")" \
    -- "$(winpath "$launcher")" "hello world" "" --exit 7 >"$work/runner.txt" ||
    { echo "runner.exe failed:"; cat "$work/runner.txt"; exit 1; }
  exit_code=$(tr -d "\r" <"$work/runner.txt" | sed -n "s/^exit=//p")
  elapsed_us=$(tr -d "\r" <"$work/runner.txt" | sed -n "s/^elapsed_us=//p")
}

echo
echo "== First start: launcher.exe \"hello world\" \"\" --exit 7"
start
echo "   the program received (one argument per line, as its C run time split them):"
grep -E '^(arg\[|env\[TOLVEN_ONEFILE_(PARENT|DIRECTORY)|env\[TOLVEN_ORIGINAL|exe=|cwd=)' "$work/out.txt" | sed 's/^/     /'
if [ -s "$work/err.txt" ]; then sed 's/^/   stderr: /' "$work/err.txt"; fi
echo "   exit code: $exit_code, start to end: $((elapsed_us / 1000)) ms (unpacked everything)"
echo "   unpacked into C:\\users\\$(id -un)\\AppData\\Local\\Brisvane\\Runtime\\Quintell\\3.8.1"
echo "   (the 7 digits after each second are the file's CRC stamp):"
listing | tee "$work/first-listing.txt"

echo
echo "== Second start: same command"
start
echo "   exit code: $exit_code, start to end: $((elapsed_us / 1000)) ms (nothing unpacked)"
listing >"$work/second-listing.txt"
if cmp -s "$work/first-listing.txt" "$work/second-listing.txt"; then
  echo "   target directory unchanged: same files, same times"
else
  echo "   target directory changed:"
  cat "$work/second-listing.txt"
fi
