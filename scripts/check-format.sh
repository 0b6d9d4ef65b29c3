#!/usr/bin/env bash
# Fails when a C++ file of the checkout is not laid out as .clang-format
# says, so that a diff shows only real change. Tables laid out by hand sit
# between "clang-format off" and "on" markers. Usage: check-format.sh [clang-format]
set -euo pipefail
cd "$(dirname "$0")/.."
format=${1:-clang-format}
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
  mapfile -t files < <(find . -path ./build -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print | sort)
fi
if ! "$format" --dry-run --Werror "${files[@]}"; then
  echo "check-format: the files above are not in the project's format; run" >&2
  echo "  $format -i \$(git ls-files '*.cpp' '*.h')" >&2
  exit 1
fi
