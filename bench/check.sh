#!/usr/bin/env bash
# The cost of acctconv --check against a run, on the benchmark's member file
# of 32,767 members (about 1,260 a letter):
#   - run:    the upgrade redirected (numbering with the prefix CV, indexes,
#             the script upgrade of a missing, so empty, script file, no
#             configuration file), from a fresh copy;
#   - before: acctconv --check on that fresh copy (status 0);
#   - after:  acctconv --check on the upgraded copy (status 3: every record
#             numbered, every index entry looked up in the member file).
# Interleaved and repeated; the medians, the ratios (target: each check at
# most a third of a run) and the peak memory of each are printed.
#   bench/check.sh [ROUNDS]   (default 5, at least 5 for the figures)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rounds=${1:-5}
. "$root/bench/common.sh"
require_rounds
members=32767
variants=(run before after)

prepare() {
  make_scratch corvane-bench-check
  mkdir "$work/fresh" "$work/upgraded"
  "$out/acctconv_members" "$work/MAILLIST.DAT" "$members"
  # Continue, prefix CV, upgrade the (missing, so empty) script file, the
  # default display path, no configuration file.
  printf '\nCV\ny\n\n\n' >"$work/answers"
  cp "$work/MAILLIST.DAT" "$work/fresh/"
  cp "$work/MAILLIST.DAT" "$work/upgraded/"
  (cd "$work/upgraded" && "$out/bin/acctconv" <"$work/answers" >/dev/null)
  echo "Members: $members, $(wc -c <"$work/MAILLIST.DAT") bytes"
}

run_run() {
  mkdir -p "$work/run" && rm -f "$work/run/"*
  cp "$work/MAILLIST.DAT" "$work/run/"
  (cd "$work/run" && "$out/measure" "$work/run.times" -i "$work/answers" -o /dev/null -- "$out/bin/acctconv")
}
run_before() {
  (cd "$work/fresh" && "$out/measure" "$work/before.times" -o /dev/null -- "$out/bin/acctconv" --check)
}
run_after() {
  (cd "$work/upgraded" && "$out/measure" "$work/after.times" -o /dev/null -- "$out/bin/acctconv" --check)
}

build_release acctconv acctconv_members measure
prepare
measure_all
expect_status run 0
expect_status before 0
expect_status after 3
print_table
awk -v r="$(median "$work/run.times" 1)" -v b="$(median "$work/before.times" 1)" \
    -v a="$(median "$work/after.times" 1)" 'BEGIN {
  printf "check before / run = %.2f   (target at most 0.33)\n", b / r
  printf "check after  / run = %.2f   (target at most 0.33)\n", a / r
}'
