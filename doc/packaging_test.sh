#!/usr/bin/env bash
# Installs the project into a temporary prefix and builds its Debian package,
# then checks what they hold, that the manual pages are clean and, where
# lintian is installed, that Debian's checker accepts the package.
#   doc/packaging_test.sh <source-dir> <build-dir> [<sanitized: ON or OFF> [<build type>]]
# The package as it ships is an optimized build, whose programs use the C
# library's checked calls (_FORTIFY_SOURCE), which lintian looks for. In a
# build that is not optimized (Debug, or no type) every other check runs,
# and the test then ends as skipped (status 77), saying what it needs.
set -euo pipefail
src=$1
build=$2
sanitized=${3:-OFF}
type=${4-$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null)}
fail() { echo "FAIL: $*" >&2; exit 1; }
case $type in
  Release|RelWithDebInfo|MinSizeRel) optimized=ON ;;
  *) optimized=OFF ;;
esac

# Every tool the checks use, with the Debian package that provides it: a
# missing one fails here by name, never later as a bare "command not found".
missing=()
for need in cmake:cmake cpack:cmake groff:groff-base dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev \
            gzip:gzip od:coreutils cmp:diffutils; do
  command -v "${need%%:*}" >/dev/null || missing+=("${need%%:*} (apt-get install ${need#*:})")
done
[ ${#missing[@]} -eq 0 ] || fail "the packaging test needs: ${missing[*]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pages="share/man/man1/acctconv.1.gz share/man/man1/corvtext.1.gz"
docs="share/doc/corvane-upgrade-tools"
overrides="share/lintian/overrides/corvane-upgrade-tools"
files="bin/acctconv bin/corvtext $pages $docs/README.md.gz $docs/changelog.gz $docs/copyright $overrides"

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in $files; do
  [ -f "$work/prefix/$f" ] || fail "install lacks $f"
done
[ -x "$work/prefix/bin/acctconv" ] && [ -x "$work/prefix/bin/corvtext" ] || fail "programs not executable"

for page in acctconv corvtext; do
  warnings=$(groff -man -ww -z "$src/doc/$page.1" 2>&1)
  [ -z "$warnings" ] || fail "groff reports on $page.1: $warnings"
  for section in NAME SYNOPSIS DESCRIPTION FILES "EXIT STATUS" LIMITS ENVIRONMENT EXAMPLES NOTES; do
    grep -q "^\.SH \"\?$section\"\?$" "$src/doc/$page.1" || fail "$page.1 lacks $section"
  done
done

# gzip -9n: the page itself, with no file name and no time stamp in the
# header (flags byte 3 and time bytes 4 to 7 all zero), so that a rebuild
# gives the same bytes.
for gz in $pages $docs/changelog.gz $docs/README.md.gz; do
  header=$(od -An -tx1 -j3 -N5 "$work/prefix/$gz" | tr -d ' \n')
  [ "$header" = 0000000000 ] || fail "$gz carries a name or time stamp (gzip header $header)"
done
for page in acctconv corvtext; do
  gzip -dc "$work/prefix/share/man/man1/$page.1.gz" | cmp -s - "$src/doc/$page.1" ||
    fail "installed $page.1.gz is not doc/$page.1"
done
gzip -dc "$work/prefix/$docs/README.md.gz" | cmp -s - "$src/README.md" || fail "installed README.md.gz is not README.md"

log=$(cd "$build" && cpack -G DEB -B "$work/deb" 2>&1) || fail "cpack could not build the package:"$'\n'"$log"
deb=$(ls "$work"/deb/*.deb)
contents=$(dpkg-deb -c "$deb")
for f in $files; do
  grep -q " ./usr/$f\$" <<<"$contents" || fail "package lacks /usr/$f"
done
info=$(dpkg-deb -I "$deb")
grep -q '^ Package: corvane-upgrade-tools$' <<<"$info" || fail "package name"
grep -q '^ Architecture: amd64$\|^ Architecture: arm64$' <<<"$info" || fail "architecture"
grep -q '^ Depends: .*libc6' <<<"$info" || fail "dependencies lack libc6"
grep -q '^ Depends: .*libtinfo6' <<<"$info" || fail "dependencies lack libtinfo6 (terminfo)"
[ "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 1 ] || fail "the package has no extended description"

# Debian's checker, pedantic and with its informational tags: nothing at all,
# except about the maintainer's address, which whoever builds the package
# sets (CORVANE_PACKAGE_MAINTAINER). What the package itself overrides, with
# its reason, is in doc/lintian-overrides; an override that no longer
# matches is reported too.
if command -v lintian >/dev/null; then
  report=$(lintian --pedantic -I --fail-on none "$deb" 2>/dev/null) || fail "lintian could not check the package"
  accepted='bogus-mail-host|bogus-mail-host-in-debian-changelog'
  # A sanitizer build leaves the C library's checked calls to the
  # sanitizers; its package is for this test only.
  [ "$sanitized" = OFF ] || accepted+='|hardening-no-fortify-functions'
  # Nor has a build that is not optimized: said below.
  [ "$optimized" = ON ] || accepted+='|hardening-no-fortify-functions'
  rejected=$(grep -E '^[EWIPX]: ' <<<"$report" | grep -Ev ": ($accepted) " || true)
  [ -z "$rejected" ] || fail "lintian reports:"$'\n'"$rejected"
else
  echo "lintian is not installed (apt-get install lintian): Debian's own checks skipped"
fi
if [ "$optimized" = OFF ] && [ "$sanitized" = OFF ]; then
  echo "SKIPPED: the package's hardening check needs an optimized build (this one is ${type:-of no type}):"
  echo "  cmake -S $src -B build-release -DCMAKE_BUILD_TYPE=Release, or RelWithDebInfo as ./test.sh builds;"
  echo "  everything else of the package checked ok"
  exit 77
fi
echo "packaging ok"
