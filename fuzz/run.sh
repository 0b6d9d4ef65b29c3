#!/usr/bin/env bash
# `make fuzz`: builds the libFuzzer targets with clang and runs each for a
# bounded time, then prints executions and crashes per target.
#   FUZZ_SECONDS  seconds per target (default 120)
#   BUILD         build directory (default build); work lands in $BUILD/fuzz
# The committed seed corpus (fuzz/corpus/<target>) is only read; new inputs
# and crash artifacts go below $BUILD/fuzz. Exits non-zero on any crash.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
seconds=${FUZZ_SECONDS:-120}
out=$build/fuzz
mkdir -p "$out"

flags=(-std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
       -Wall -Wextra -I"$root")
clang++ "${flags[@]}" "$root/fuzz/fuzz_container.cpp" "$root/payload/container.cpp" \
  -o "$out/fuzz_container"
clang++ "${flags[@]}" "$root/fuzz/fuzz_quoting.cpp" "$root/fuzz/splitting.cpp" \
  "$root/fuzz/native_stop.cpp" "$root/launcher/quoting.cpp" "$root/diagnostics/bounded.cpp" "$root/paths/spec_tokens.cpp" \
  -o "$out/fuzz_quoting"
clang++ "${flags[@]}" -I"$root/tools/packer" "$root/fuzz/fuzz_spec.cpp" "$root/tools/packer/packing/spec_check.cpp" \
  "$root/tools/packer/packing/windows_names.cpp" "$root/tools/packer/common/text.cpp" \
  "$root/tools/packer/rules/spec_tokens_utf16.cpp" -o "$out/fuzz_spec"

# Inputs of a few kilobytes reach every quoting path; the 32,767-unit limit
# itself is covered by the corpus replay.
declare -A max_len=([container]=16384 [quoting]=8192 [spec]=8192)
status=0
summary=()
for target in container quoting spec; do
  work=$out/corpus/$target
  crashes=$out/crashes/$target
  mkdir -p "$work" "$crashes"
  log=$out/$target.log
  echo "fuzz: $target for ${seconds}s"
  set +e
  "$out/fuzz_$target" -max_total_time="$seconds" -max_len="${max_len[$target]}" \
    -print_final_stats=1 -artifact_prefix="$crashes/" "$work" "$root/fuzz/corpus/$target" \
    >"$log" 2>&1
  rc=$?
  set -e
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  found=$(find "$crashes" -type f | wc -l)
  summary+=("$target: ${runs:-0} executions, $found crashes (log $log)")
  if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then
    status=1
    grep -E 'ERROR|invariant|SUMMARY' "$log" | head -n 5 || true
  fi
done
printf 'fuzz: %s\n' "${summary[@]}"
exit $status
