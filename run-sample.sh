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
  cmake --build "$build" -j "$(nproc)" --target corvtext acctconv >/dev/null
}

make_scratch_copy() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-sample-XXXXXX")
  cp -R "$root/samples/corvtext/." "$work/"
  # The sample installation: members, scripts and two node configurations.
  cp "$root/samples/acctconv/"{MAILLIST.DAT,SCRIPTS.DAT,NODE1.CFG,NODE2.CFG} "$work/"
}

run_corvtext() {
  echo
  echo "corvtext clears the screen and asks for the text file and an extension:"
  echo "answer WELCOME.TXT and, say, DOC to get CORVTEXT.DOC."
  local status=0
  if [ -t 0 ]; then
    read -r -p "Press Enter to start corvtext. "
    (cd "$work" && "$bin/corvtext") || status=$?
  else
    # No terminal to answer at: give the two answers on its input.
    (cd "$work" && printf 'WELCOME.TXT\r\nDOC\r\n' | "$bin/corvtext") || status=$?
  fi
  [ "$status" -eq 0 ] || echo "corvtext ended with exit status $status"
}

# The answers acctconv reads when standard input is not a terminal: number
# the members with the prefix CV, upgrade the scripts (10, 20, 30 and 40 for
# each of the four), the default display path, both node files, then end.
acctconv_answers() {
  printf '\nCV\ny\n'
  printf '10\n20\n30\n40\n%.0s' 1 2 3 4
  printf '\nNODE1.CFG\nNODE2.CFG\n\n'
}

run_acctconv() {
  echo
  local status=0
  if [ -t 0 ]; then
    echo "acctconv upgrades the sample installation (40 members, 4 scripts, 2 nodes):"
    echo "  Enter to number the members, then a prefix such as CV;"
    echo "  y to upgrade SCRIPTS.DAT, then four values for each of its 4 scripts;"
    echo "  Enter for the display path (SCRIPTS);"
    echo "  NODE1.CFG, NODE2.CFG, then Enter alone to finish."
    echo
    (cd "$work" && "$bin/acctconv") || status=$?
  else
    echo "acctconv upgrades the sample installation with these answers:"
    acctconv_answers | sed 's/^$/(Enter)/' | paste -sd ' '
    echo
    (cd "$work" && acctconv_answers | "$bin/acctconv") || status=$?
  fi
  [ "$status" -eq 0 ] || echo "acctconv ended with exit status $status"
}

show_result() {
  echo
  echo "Files in the scratch copy $work:"
  ls -l "$work"
}

build_programs
make_scratch_copy
run_corvtext
run_acctconv
show_result
