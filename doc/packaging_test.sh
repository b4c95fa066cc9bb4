#!/usr/bin/env bash
# Installs the project into a temporary prefix and builds its Debian package,
# then checks what they hold and that the manual pages are clean.
#   doc/packaging_test.sh <source-dir> <build-dir>
set -euo pipefail
src=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in bin/acctconv bin/corvtext share/man/man1/acctconv.1 share/man/man1/corvtext.1 \
         share/doc/corvane-upgrade-tools/README.md; do
  [ -f "$work/prefix/$f" ] || fail "install lacks $f"
done
[ -x "$work/prefix/bin/acctconv" ] && [ -x "$work/prefix/bin/corvtext" ] || fail "programs not executable"

for page in acctconv corvtext; do
  warnings=$(groff -man -ww -z "$src/doc/$page.1" 2>&1)
  [ -z "$warnings" ] || fail "groff reports on $page.1: $warnings"
  for section in NAME SYNOPSIS DESCRIPTION FILES "EXIT STATUS" ENVIRONMENT EXAMPLES NOTES; do
    grep -q "^\.SH \"\?$section\"\?$" "$src/doc/$page.1" || fail "$page.1 lacks $section"
  done
done

(cd "$build" && cpack -G DEB -B "$work/deb" >/dev/null)
deb=$(ls "$work"/deb/*.deb)
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/acctconv ./usr/bin/corvtext ./usr/share/man/man1/acctconv.1 \
         ./usr/share/man/man1/corvtext.1 ./usr/share/doc/corvane-upgrade-tools/README.md; do
  grep -q " $f\$" <<<"$contents" || fail "package lacks $f"
done
info=$(dpkg-deb -I "$deb")
grep -q '^ Package: corvane-upgrade-tools$' <<<"$info" || fail "package name"
grep -q '^ Architecture: amd64$\|^ Architecture: arm64$' <<<"$info" || fail "architecture"
grep -q '^ Depends: .*libc6' <<<"$info" || fail "dependencies lack libc6"
grep -q '^ Depends: .*libtinfo6' <<<"$info" || fail "dependencies lack libtinfo6 (terminfo)"
echo "packaging ok"
