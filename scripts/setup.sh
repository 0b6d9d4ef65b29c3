#!/usr/bin/env bash
# Installs what the build and the tests need, once per machine. Idempotent:
# a machine that already has everything spends well under a second here.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

packages=(
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
  libz-mingw-w64-dev cmake make wine64 doctest-dev libzstd-dev zlib1g-dev
  dpkg-dev g++ pkg-config python3 zstd
  ninja-build                          # the CMake package is tested with Ninja too
  osslsigncode openssl                 # signing a launcher in the tests
  clang libclang-rt-14-dev  # libFuzzer and the sanitizers of `make fuzz`
)
# npm fetches node.exe for Windows for the tests; a Node.js install that
# brings its own npm needs no Debian package for it.
command -v npm >/dev/null 2>&1 || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

# The posix threading flavour is the one the build is tested with.
if [ -x /usr/bin/x86_64-w64-mingw32-g++-posix ] && ! x86_64-w64-mingw32-g++ --version 2>/dev/null | grep -q posix; then
  update-alternatives --set x86_64-w64-mingw32-g++ /usr/bin/x86_64-w64-mingw32-g++-posix >/dev/null
  update-alternatives --set x86_64-w64-mingw32-gcc /usr/bin/x86_64-w64-mingw32-gcc-posix >/dev/null
fi

"$here/build-zstd-mingw.sh" >/dev/null
"$here/fetch-node-win.sh" >/dev/null
