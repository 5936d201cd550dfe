#!/usr/bin/env bash
# Makes the Debian packages of a built tree (cpack -G DEB), checks their
# control fields and contents, unpacks them into a throwaway root and runs the
# programs from there.
#   scripts/package-check.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/packages" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  exit 1
}
runtime=$work/packages/chd-tools_${version}_$arch.deb
dev=$work/packages/libkchd-dev_${version}_$arch.deb

failed=0
fail() {
  echo "package check: $*" >&2
  failed=1
}
field() { dpkg-deb -f "$1" "$2"; }
# The package's files (not its folders), without the leading "./".
files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort; }

mount_built=
[ -x "$build/app/chd-mount/chd-mount" ] && mount_built=1

# chd-tools: the programs, their pages and completion; at run time the C and
# C++ runtime, and FUSE 3 for chd-mount, nothing else.
[ "$(field "$runtime" Package)|$(field "$runtime" Version)" = "chd-tools|$version" ] ||
  fail "chd-tools: package $(field "$runtime" Package) $(field "$runtime" Version)"
depends=$(field "$runtime" Depends | tr ',' '\n' | sed -E 's/^ +//; s/ .*//' | sort | tr '\n' ' ')
want_depends="libc6 libstdc++6 "
[ -n "$mount_built" ] && want_depends="fuse3 libc6 libfuse3-3 libstdc++6 "
[ "$depends" = "$want_depends" ] || fail "chd-tools depends on [$depends], want [$want_depends]"
want_files=(usr/bin/chd-reader usr/bin/chd-tool usr/share/bash-completion/completions/chd-tool
            usr/share/man/man1/chd-reader.1 usr/share/man/man1/chd-tool.1 usr/share/zsh/vendor-completions/_chd-tool)
[ -n "$mount_built" ] && want_files+=(usr/bin/chd-mount usr/share/bash-completion/completions/chd-mount
                                      usr/share/man/man1/chd-mount.1 usr/share/zsh/vendor-completions/_chd-mount)
[ "$(files "$runtime")" = "$(printf '%s\n' "${want_files[@]}" | sort)" ] ||
  fail "chd-tools holds other files than expected:"$'\n'"$(files "$runtime")"

# libkchd-dev: headers, static libraries, the CMake package, pkg-config files.
[ "$(field "$dev" Package)" = libkchd-dev ] || fail "the development package is $(field "$dev" Package)"
dev_files=$(files "$dev")
for f in usr/include/kchd/kchd.h usr/include/kchd/encoding_sha1.h usr/lib/libkchd.a usr/lib/libencoding_sha1.a \
         usr/lib/cmake/kchd/kchdConfig.cmake usr/lib/cmake/kchd/kchdTargets.cmake usr/lib/pkgconfig/kchd.pc; do
  grep -qx "$f" <<<"$dev_files" || fail "libkchd-dev lacks $f"
done
grep -v -e '^usr/include/kchd/' -e '^usr/lib/' <<<"$dev_files" && fail "libkchd-dev holds files outside include and lib"

# Both unpacked into a throwaway root: the programs run from there, the
# pkg-config files name the packages' prefix.
root=$work/root
dpkg -x "$runtime" "$root"
dpkg -x "$dev" "$root"
got=$("$root/usr/bin/chd-tool" --version)
[ "$got" = "chd-tool $version" ] || fail "chd-tool --version from the package: $got"
cmake --build "$build" --target chd-make-sample >/dev/null
"$build/tests/app/chd-make-sample" "$work/sample.chd"
"$root/usr/bin/chd-tool" info "$work/sample.chd" | grep -q '"version":5' || fail "chd-tool info from the package"
"$root/usr/bin/chd-reader" "$work/sample.chd" </dev/null | head -n 1 | grep -q '^{"version":5,' ||
  fail "chd-reader from the package"
if [ -n "$mount_built" ]; then
  got=$("$root/usr/bin/chd-mount" --version)
  [ "$got" = "chd-mount $version" ] || fail "chd-mount --version from the package: $got"
fi
grep -qx 'prefix=/usr' "$root/usr/lib/pkgconfig/kchd.pc" || fail "kchd.pc: $(head -n 1 "$root/usr/lib/pkgconfig/kchd.pc")"
((failed == 0)) || exit 1
echo "package check: $(basename "$runtime") ($(field "$runtime" Depends)) and $(basename "$dev") hold what they should;" \
  "chd-tool $version runs from the unpacked packages"
