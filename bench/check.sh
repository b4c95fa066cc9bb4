#!/usr/bin/env bash
# The cost of acctconv --check against a run, on the benchmark's member file
# of 32,767 members (about 1,260 a letter), in a directory of its own and in
# one beside 100,000 other files (a door's message bases and bulletins):
#   - run:    the upgrade redirected (numbering with the prefix CV, indexes,
#             the script upgrade of a missing, so empty, script file, no
#             configuration file), from a fresh copy;
#   - before: acctconv --check on that fresh copy (status 0: a run would
#             complete);
#   - after:  acctconv --check on the upgraded copy (status 3: the files
#             are what a complete run makes).
# The same three with "_large" beside the 100,000 other files. Interleaved
# and repeated; the medians, the ratios (target: each check at most a third
# of the run in the same directory) and the peak memory of each are printed.
#   bench/check.sh [ROUNDS]   (default 5, at least 5 for the figures)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rounds=${1:-5}
. "$root/bench/common.sh"
require_rounds
members=32767
others=100000
variants=(run before after run_large before_large after_large)

prepare() {
  make_scratch corvane-bench-check
  "$out/acctconv_members" "$work/MAILLIST.DAT" "$members"
  # Continue, prefix CV, upgrade the (missing, so empty) script file, the
  # default display path, no configuration file.
  printf '\nCV\ny\n\n\n' >"$work/answers"
  local size
  for size in small large; do
    mkdir -p "$work/$size/fresh" "$work/$size/upgraded" "$work/$size/run"
    if [ "$size" = large ]; then
      local dir
      for dir in fresh upgraded run; do
        (cd "$work/$size/$dir" && seq -f 'm%07g.txt' 1 "$others" | xargs touch)
      done
    fi
    cp "$work/MAILLIST.DAT" "$work/$size/fresh/"
    cp "$work/MAILLIST.DAT" "$work/$size/upgraded/"
    (cd "$work/$size/upgraded" && "$out/bin/acctconv" <"$work/answers" >/dev/null)
  done
  echo "Members: $members, $(wc -c <"$work/MAILLIST.DAT") bytes; alone and beside $others other files"
}

# A fresh installation for the run: only the member file, the other files stay.
fresh_run() {  # SIZE
  local dir=$work/$1/run
  rm -f "$dir/MAILLIST.DAT" "$dir/ACCOUNT.NUM" "$dir"/MAILNDX.? "$dir/SCRIPTS.DAT" "$dir/SCRIPTS.BAK"
  cp "$work/MAILLIST.DAT" "$dir/"
}

measure_run() {  # SIZE VARIANT
  fresh_run "$1"
  (cd "$work/$1/run" && "$out/measure" "$work/$2.times" -i "$work/answers" -o /dev/null -- "$out/bin/acctconv")
}
measure_check() {  # SIZE DIR VARIANT
  (cd "$work/$1/$2" && "$out/measure" "$work/$3.times" -o /dev/null -- "$out/bin/acctconv" --check)
}

run_run() { measure_run small run; }
run_before() { measure_check small fresh before; }
run_after() { measure_check small upgraded after; }
run_run_large() { measure_run large run_large; }
run_before_large() { measure_check large fresh before_large; }
run_after_large() { measure_check large upgraded after_large; }

build_release acctconv acctconv_members measure
prepare
measure_all
expect_status run 0
expect_status before 0
expect_status after 3
expect_status run_large 0
expect_status before_large 0
expect_status after_large 3
print_table
awk -v r="$(median "$work/run.times" 1)" -v b="$(median "$work/before.times" 1)" \
    -v a="$(median "$work/after.times" 1)" -v rl="$(median "$work/run_large.times" 1)" \
    -v bl="$(median "$work/before_large.times" 1)" -v al="$(median "$work/after_large.times" 1)" 'BEGIN {
  printf "alone:               check before / run = %.2f   check after / run = %.2f   (target at most 0.33)\n", b / r, a / r
  printf "beside 100,000 files: check before / run = %.2f   check after / run = %.2f   (target at most 0.33)\n", bl / rl, al / rl
}'
