#!/usr/bin/env bash
# Builds a Windows zstd.exe from the same Debian source tree, with the same
# options, as the library the launcher links, so the cold-start floor measures
# the same decoder. Kept outside the source tree and the build tree, once per
# machine. Prints the path of zstd.exe.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
version=1.5.4+dfsg2-5
cache=${ONEFILE_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/onefile-deps}
out=$cache/zstd-$version-mingw-programs
if [ -f "$out/zstd.exe" ]; then echo "$out/zstd.exe"; exit 0; fi
src=$cache/zstd-$version-src
# The source tree is left there by the library build.
[ -d "$src/build/cmake" ] || "$here/../scripts/build-zstd-mingw.sh" >/dev/null
work=$cache/zstd-programs-work
rm -rf "$work"
cmake -S "$src/build/cmake" -B "$work" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$here/../cmake/mingw-toolchain.cmake" \
  -DCMAKE_EXE_LINKER_FLAGS=-static \
  -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_PROGRAMS=ON \
  -DZSTD_PROGRAMS_LINK_SHARED=OFF -DZSTD_BUILD_TESTS=OFF \
  -DZSTD_MULTITHREAD_SUPPORT=OFF -DZSTD_LEGACY_SUPPORT=OFF >&2
cmake --build "$work" --target zstd -j "$(nproc)" >&2
mkdir -p "$out.partial"
cp "$work/programs/zstd.exe" "$out.partial/zstd.exe"
rm -rf "$out"; mv "$out.partial" "$out"
rm -rf "$work"
echo "$out/zstd.exe"
