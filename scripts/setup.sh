#!/usr/bin/env bash
# Installs what one part of the work needs, once per machine. Idempotent: a
# machine that already has everything spends well under a second here.
#
#   scripts/setup.sh pack   building the packer and the launcher runtime
#                           (make tools, make install, make deb, ./packer)
#   scripts/setup.sh test   the above plus what building and running every
#                           test needs (make build, make test, make demo, CI)
#
# It installs Debian packages only and changes no system setting: the build
# names the mingw-w64 compiler flavour it uses (cmake/mingw-toolchain.cmake),
# so the system's default x86_64-w64-mingw32-g++ stays as it was.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# Packing: the packer is built natively against the host's libzstd and zlib;
# the runtime is built with mingw-w64's posix-threads compiler, and the zstd
# it links is built from Debian's source package (dpkg-dev fetches it).
pack=(
  cmake make g++ pkg-config libzstd-dev zlib1g-dev dpkg-dev
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev libz-mingw-w64-dev
)
# Testing: Wine runs every Windows test; the rest are the tests' own tools.
test=(
  wine64 doctest-dev python3
  zstd                                 # an independent reader of the packer's frames
  ninja-build                          # the CMake package is tested with Ninja too
  osslsigncode openssl                 # signing a launcher
  clang libclang-rt-14-dev             # libFuzzer and the sanitizers of the native tests and `make fuzz`
  clang-format                         # the code's format, checked by `make test`
  xvfb imagemagick                     # a display for the windowed launcher's tests, and their screenshots
)

case ${1:-} in
  pack) parts=(pack); packages=("${pack[@]}") ;;
  test) parts=(pack test); packages=("${pack[@]}" "${test[@]}")
        # npm fetches node.exe for Windows for the tests; a Node.js install
        # that brings its own npm needs no Debian package for it.
        command -v npm >/dev/null 2>&1 || packages+=(npm) ;;
  *) echo "usage: scripts/setup.sh pack|test" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing what ${parts[*]} needs: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

"$here/build-zstd-mingw.sh" >/dev/null
if [ "${1}" = test ]; then
  "$here/build-zstd-mingw.sh" threads >/dev/null
  "$here/fetch-node-win.sh" >/dev/null
fi
