#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# when any of them is missing. The product itself needs only the compiler.
set -euo pipefail
packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev   # toolchains; clang for sanitizers and libFuzzer
  libgtest-dev                                     # unit tests
  zlib1g-dev libdeflate-dev libzstd-dev liblzma-dev libflac-dev  # reference codecs (tests, benchmarks)
  gzip xz-utils zstd flac time                     # reference tools (tests, benchmarks)
  fuse3 libfuse3-dev xorriso                       # chd-mount, and its tests' ISO 9660 image
  groff-base dpkg-dev                              # manual pages' check; dpkg-shlibdeps for the packages
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
