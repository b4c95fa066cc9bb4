#!/usr/bin/env bash
# Builds the programs and runs them on the bundled sample data, in a scratch
# copy, so that the bundled files stay as they are.
#   ./run-sample.sh [build-dir]
# The scratch copy is kept afterwards; its path is printed at the end.
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
build=$root/${1:-build}
bin=$build/bin

build_programs() {
  echo "Building in $build ..."
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "$(nproc)" --target corvtext >/dev/null
}

make_scratch_copy() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-sample-XXXXXX")
  cp -R "$root/samples/corvtext/." "$work/"
}

run_corvtext() {
  echo
  echo "corvtext asks for the text file and an extension:"
  echo "answer WELCOME.TXT and, say, DOC to get CORVTEXT.DOC."
  echo
  local status=0
  (cd "$work" && "$bin/corvtext") || status=$?
  [ "$status" -eq 0 ] || echo "corvtext ended with exit status $status"
}

show_result() {
  echo
  echo "Files in the scratch copy $work:"
  ls -l "$work"
}

build_programs
make_scratch_copy
run_corvtext
show_result
