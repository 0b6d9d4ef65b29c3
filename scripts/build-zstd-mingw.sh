#!/usr/bin/env bash
# Builds a static zstd for mingw from Debian's source package, once per machine.
# Debian ships no mingw build of zstd; the source comes through a private apt
# configuration so the machine's own apt setup is never touched.
#   scripts/build-zstd-mingw.sh           the launcher's: no worker threads
#   scripts/build-zstd-mingw.sh threads   the Windows packer's: with them, as
#                                         the packer compresses through them
# Prints the install prefix (include/ and lib/libzstd.a beneath it).
set -euo pipefail
version=1.5.4+dfsg2-5
cache=${ONEFILE_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/onefile-deps}
here=$(cd "$(dirname "$0")" && pwd)

# build_zstd SOURCE WORK PREFIX ON|OFF: the static library from SOURCE into
# PREFIX.partial, with or without worker threads.
build_zstd() {
  cmake -S "$1/build/cmake" -B "$2" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$here/../cmake/mingw-toolchain.cmake" \
    -DCMAKE_INSTALL_PREFIX="$3.partial" \
    -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_PROGRAMS=OFF \
    -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT="$4" -DZSTD_LEGACY_SUPPORT=OFF >&2
  cmake --build "$2" -j "$(nproc)" >&2
  cmake --install "$2" >&2
}

if [ "${1:-}" = threads ]; then
  prefix=$cache/zstd-$version-mingw-threads
  if [ -f "$prefix/lib/libzstd.a" ] && [ -f "$prefix/include/zstd.h" ]; then
    echo "$prefix"; exit 0
  fi
  # The source the first build keeps.
  "$here/build-zstd-mingw.sh" >/dev/null
  work=$cache/zstd-threads-work
  rm -rf "$work"
  build_zstd "$cache/zstd-$version-src" "$work" "$prefix" ON
  rm -rf "$prefix"; mv "$prefix.partial" "$prefix"
  rm -rf "$work"
  echo "$prefix"; exit 0
fi
prefix=$cache/zstd-$version-mingw
if [ -f "$prefix/lib/libzstd.a" ] && [ -f "$prefix/include/zstd.h" ]; then
  echo "$prefix"; exit 0
fi
work=$cache/zstd-work
rm -rf "$work"; mkdir -p "$work/apt/lists/partial" "$work/src"
echo "deb-src http://deb.debian.org/debian bookworm main" > "$work/apt/sources.list"
apt_opts=(-o "Dir::Etc::SourceList=$work/apt/sources.list" -o "Dir::Etc::SourceParts=-"
          -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache"
          -o "APT::Sandbox::User=root" -qq)
mkdir -p "$work/apt/cache/archives/partial"
apt-get "${apt_opts[@]}" update >&2
(cd "$work/src" && apt-get "${apt_opts[@]}" source "libzstd=$version" >&2)
srcdir=$(find "$work/src" -maxdepth 1 -mindepth 1 -type d -name 'libzstd-*' | head -n 1)
[ -n "$srcdir" ] || { echo "zstd source was not unpacked" >&2; exit 1; }
build_zstd "$srcdir" "$work/build" "$prefix" OFF
# The source stays: the benchmark builds a Windows zstd.exe from the same tree.
rm -rf "$cache/zstd-$version-src"; mv "$srcdir" "$cache/zstd-$version-src"
rm -rf "$prefix"; mv "$prefix.partial" "$prefix"
rm -rf "$work"
echo "$prefix"
