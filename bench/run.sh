#!/usr/bin/env bash
# Start-up benchmarks: cold, warm and repair starts, peak memory and the
# packer, each against a baseline measured in the same run. Results go to
# bench/results/. Never part of `make test`.
#   BUILD=<absolute build dir> bench/run.sh      (make bench does this)
# BENCH_RUNS (cold and repair), BENCH_WARM_RUNS, BENCH_PHASE_RUNS, BENCH_WARMUP
# and BENCH_MEMORY_RUNS change the number of rounds; bench/README.md has every
# setting. BENCH_BEFORE_RUNTIME=<an earlier build's runtime/> times a launcher
# linked against it beside the current one. `--agreement 11,31,61` times only
# the warm starts, two runs at each round count.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
: "${BUILD:?BUILD must name the build directory}"
case "$BUILD" in /*) ;; *) echo "BUILD must be an absolute path" >&2; exit 2 ;; esac

# GNU time reads each run's peak resident size; gnuplot draws the chart;
# strace counts the system calls per file.
# Each is installed once, when missing.
missing=()
[ -x /usr/bin/time ] || missing+=(time)
command -v gnuplot >/dev/null 2>&1 || missing+=(gnuplot-nox)
command -v strace >/dev/null 2>&1 || missing+=(strace)
if [ ${#missing[@]} -gt 0 ]; then
  apt_install() { DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null 2>&1; }
  apt_install || { apt-get update -qq >/dev/null 2>&1 && apt_install; } ||
    echo "could not install ${missing[*]}" >&2
fi
[ -x /usr/bin/time ] || { echo "bench needs /usr/bin/time (Debian package time)" >&2; exit 1; }
zstd_exe=$("$here/build-zstd-exe.sh")

# One prefix and one persistent wineserver for every run: a start without a
# running server costs seconds and would swamp what is measured.
export ONEFILE_WINEPREFIX=${ONEFILE_WINEPREFIX:-$BUILD/windows/wineprefix}
wine_run=$here/../tools/wine-run
# A server that already runs for this prefix is used and left running.
if "$wine_run" --server-start 2>/dev/null; then
  trap '"$wine_run" --server-stop || true' EXIT
else
  echo "using the wineserver that already runs for $ONEFILE_WINEPREFIX"
fi
# The first program in a fresh server starts Wine's own services; let that
# happen before anything is timed.
"$wine_run" "$BUILD/windows/demo/app/demo.exe" >/dev/null

# `--version-folders` times only the mark of use and the removal of old
# versions (version_folders.py).
if [ "${1:-}" = --version-folders ]; then
  shift
  exec python3 -B "$here/version_folders.py" --build "$BUILD" "$@"
fi
python3 -B "$here/bench.py" --build "$BUILD" --zstd-exe "$zstd_exe" "$@"
# What a build costs over its payload; BENCH_BEFORE_BUILD=<an earlier build
# directory> times that build's packer beside this one.
python3 -B "$here/build_cost.py" --build "$BUILD" ${BENCH_BEFORE_BUILD:+--before "$BENCH_BEFORE_BUILD"}
