#!/usr/bin/env bash
# The cost of a large data directory: a first acctconv run (only
# MAILLIST.DAT of 32,767 members present; it creates ACCOUNT.NUM and the 26
# index files) in a directory that holds no other file, 10,000 other files
# and 100,000 other files (the door's message bases and bulletins, spelled
# in lower case as copied from DOS media). All run redirected, interleaved
# and repeated; the medians, the ratio of each to the run beside no other
# file and the peak memory of each are printed. The index files must come
# out byte for byte the same in all three.
#   bench/largedir.sh [ROUNDS]   (default 5, at least 5 for the figures)
# Builds into build-bench/ and works in a scratch directory that is removed
# at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rounds=${1:-5}
. "$root/bench/common.sh"
require_rounds
members=32767
variants=(none ten hundred)
declare -A others=([none]=0 [ten]=10000 [hundred]=100000)

prepare() {
  make_scratch corvane-bench-largedir
  "$out/acctconv_members" "$work/MAILLIST.DAT" "$members"
  # Continue, prefix CV, no script upgrade, default display path, no
  # configuration file.
  printf '\nCV\nn\n\n\n' >"$work/answers"
  local variant
  for variant in "${variants[@]}"; do
    mkdir "$work/$variant"
    if [ "${others[$variant]}" -gt 0 ]; then
      (cd "$work/$variant" && seq -f 'm%07g.txt' 1 "${others[$variant]}" | xargs touch)
    fi
  done
  echo "Members: $members, $(wc -c <"$work/MAILLIST.DAT") bytes; beside 0, 10,000 and 100,000 other files"
}

# Only the member file, as before a first run; the other files stay.
fresh_installation() {  # VARIANT
  local dir=$work/$1
  rm -f "$dir/MAILLIST.DAT" "$dir/ACCOUNT.NUM" "$dir"/MAILNDX.?
  cp "$work/MAILLIST.DAT" "$dir/MAILLIST.DAT"
}

run_variant() {  # VARIANT
  fresh_installation "$1"
  (cd "$work/$1" && "$out/measure" "$work/$1.times" -i "$work/answers" -o /dev/null -- "$out/bin/acctconv")
  if [ ! -d "$work/$1.files" ]; then
    mkdir "$work/$1.files"
    cp "$work/$1/MAILLIST.DAT" "$work/$1/ACCOUNT.NUM" "$work/$1"/MAILNDX.? "$work/$1.files/"
  fi
}

run_none() { run_variant none; }
run_ten() { run_variant ten; }
run_hundred() { run_variant hundred; }

check_results() {
  local variant file count
  check_statuses
  for variant in ten hundred; do
    for file in MAILLIST.DAT ACCOUNT.NUM MAILNDX.{A..Z}; do
      cmp "$work/none.files/$file" "$work/$variant.files/$file"
    done
    count=$(find "$work/$variant" -mindepth 1 | wc -l)
    if [ "$count" -ne $((others[$variant] + 28)) ]; then
      echo "$variant: $count entries after the run, not the other files and the run's 28" >&2
      exit 1
    fi
  done
  echo "Output: the member file, ACCOUNT.NUM and the 26 index files the same in all three; no other entry"
}

report() {
  print_table
  awk -v n="$(median "$work/none.times" 1)" -v t="$(median "$work/ten.times" 1)" \
      -v h="$(median "$work/hundred.times" 1)" -v m="$(peak_mb "$work/hundred.times")" 'BEGIN {
    printf "10,000 others  / none = %.2f\n", t / n
    printf "100,000 others / none = %.2f   (target at most 1.2)\n", h / n
    printf "peak memory beside 100,000 others: %s MB   (target under 5 MB)\n", m
  }'
}

build_release acctconv acctconv_members measure
prepare
measure_all
check_results
report
