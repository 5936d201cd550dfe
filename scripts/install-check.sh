#!/usr/bin/env bash
# Installs a built tree under a temporary prefix and builds the example
# program against it twice, with find_package and with pkg-config; both must
# compute the same data SHA-1 as sha1sum over what chd-tool extracts.
#   scripts/install-check.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --build "$build" --target chd-make-sample >/dev/null
cmake --install "$build" --prefix "$prefix" >/dev/null
"$build/tests/app/chd-make-sample" "$work/sample.chd"

cmake -S examples -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
PKG_CONFIG_PATH="$prefix/lib/pkgconfig" cc -std=c11 -Wall -Werror examples/chd_sha1.c \
  $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs kchd kchd-encoding_sha1) -o "$work/chd_sha1-pc"

"$prefix/bin/chd-tool" extract "$work/sample.chd" "$work/sample.iso"
want=$(sha1sum "$work/sample.iso" | cut -d' ' -f1)
for program in "$work/cmake-build/chd_sha1" "$work/chd_sha1-pc"; do
  got=$("$program" "$work/sample.chd" | awk '/^data SHA-1/ { print $3 }')
  if [ "$got" != "$want" ]; then
    echo "install check: $program gives $got, sha1sum $want" >&2
    exit 1
  fi
done
echo "install check: find_package and pkg-config builds of the example agree with sha1sum"
