#!/usr/bin/env bash
# The project's benchmark. First corvtext converting a text of 1,000,000 lines
#   - with its output redirected (as in a script),
#   - inside tmux at 80x25 with its output on the terminal,
# against a minimal program that makes the same file requests and nothing
# else. The runs are interleaved and repeated; the medians, their ratios and
# the peak memory of each are printed. Then the same for acctconv upgrading
# 32,767 members (bench/acctconv.sh, which also runs on its own).
#   bench/run.sh [ROUNDS]        (default 5, at least 5 for the figures)
# Builds into build-bench/ and works in a scratch directory that is removed
# at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rounds=${1:-5}
. "$root/bench/common.sh"
require_rounds
lines=1000000

prepare() {
  make_scratch corvane-bench
  "$out/gentext" "$work/BENCH.TXT" "$lines"
  printf 'BENCH.TXT\nDAT\n' >"$work/answers"
  echo "Text: $lines lines, $(wc -c <"$work/BENCH.TXT") bytes"
}

# One run of each variant; each writes CORVTEXT.DAT anew and keeps a copy of
# its first result for the check below.
run_redirected() {
  rm -f "$work/CORVTEXT.DAT"
  (cd "$work" && "$out/measure" "$work/redirected.times" -i "$work/answers" -o /dev/null -- "$out/bin/corvtext")
  keep_first redirected
}

run_terminal() {
  rm -f "$work/CORVTEXT.DAT"
  run_in_tmux "$work" \
    "'$out/measure' '$work/terminal.times' -i '$work/answers' -- '$out/bin/corvtext'; tmux capture-pane -p >'$work/terminal.screen'"
  keep_first terminal
}

run_minimal() {
  rm -f "$work/CORVTEXT.DAT"
  (cd "$work" && "$out/measure" "$work/minimal.times" -- "$out/minimal" BENCH.TXT CORVTEXT.DAT)
  keep_first minimal
}

keep_first() {
  [ -f "$work/$1.dat" ] || cp "$work/CORVTEXT.DAT" "$work/$1.dat"
}

check_results() {
  check_statuses
  # The terminal run showed what it should: the last record number on row
  # 10 and "Done...." on row 12.
  if [ "$(sed -n 10p "$work/terminal.screen")" != "Writing Record #$lines" ] ||
     [ "$(sed -n 12p "$work/terminal.screen")" != "Done...." ]; then
    echo "terminal: the screen at the end is not the expected one:" >&2
    cat "$work/terminal.screen" >&2
    exit 1
  fi
  cmp "$work/minimal.dat" "$work/redirected.dat"
  cmp "$work/minimal.dat" "$work/terminal.dat"
  echo "Output: CORVTEXT.DAT the same from all three ($(wc -c <"$work/minimal.dat") bytes)"
}

build_release corvtext gentext minimal measure
prepare
measure_all
check_results
report
awk -v r="$(median "$work/redirected.times" 1)" -v m="$(median "$work/minimal.times" 1)" \
    -v t="$(median "$work/terminal.times" 1)" 'BEGIN {
  printf "the run against the floor: redirected %.2f, terminal %.2f   (target at most 1.10)\n", r / m, t / m
}'

echo
echo "== acctconv"
"$root/bench/acctconv.sh" "$rounds"
