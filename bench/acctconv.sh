#!/usr/bin/env bash
# The acctconv benchmark: a MAILLIST.DAT of 32,767 members numbered with the
# prefix CV and indexed (about 1,260 members a letter),
#   - with its output redirected (as in a script),
#   - inside tmux at 80x25 with its output on the terminal,
# against a minimal program that makes the same file requests and nothing
# else, and against that minimal program taking the sharing lock at each
# index open as the real one does (what is left above the target), and
# against that one also watching its directory as the real one does beside
# many files for the listings it keeps (the watch's end waits on the
# kernel; the benchmark's small directory is not watched). Every run starts
# from the same fresh copy of the member file and no index files. The runs are interleaved and repeated; the medians, their
# ratios and the peak memory of each are printed.
#   bench/acctconv.sh [ROUNDS]   (default 5, at least 5 for the figures)
# Builds into build-bench/ and works in a scratch directory that is removed
# at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rounds=${1:-5}
. "$root/bench/common.sh"
require_rounds
members=32767

prepare() {
  make_scratch corvane-bench-acctconv
  mkdir "$work/run"
  "$out/acctconv_members" "$work/MAILLIST.DAT" "$members"
  # Continue, prefix CV, no script upgrade, default display path, no
  # configuration file.
  printf '\nCV\nn\n\n\n' >"$work/answers"
  echo "Members: $members, $(wc -c <"$work/MAILLIST.DAT") bytes"
}

fresh_installation() {
  rm -f "$work/run/"*
  cp "$work/MAILLIST.DAT" "$work/run/MAILLIST.DAT"
}

run_redirected() {
  fresh_installation
  (cd "$work/run" && "$out/measure" "$work/redirected.times" -i "$work/answers" -o /dev/null -- "$out/bin/acctconv")
  keep_first redirected
}

run_terminal() {
  fresh_installation
  run_in_tmux "$work/run" \
    "'$out/measure' '$work/terminal.times' -i '$work/answers' -- '$out/bin/acctconv'; sleep 0.2"
  keep_first terminal
}

run_locked() {
  fresh_installation
  (cd "$work/run" && "$out/measure" "$work/locked.times" -o /dev/null -- "$out/acctconv_minimal" CV --lock)
  keep_first locked
}

run_watched() {
  fresh_installation
  (cd "$work/run" && "$out/measure" "$work/watched.times" -o /dev/null -- "$out/acctconv_minimal" CV --lock --watch)
  keep_first watched
}

run_minimal() {
  fresh_installation
  (cd "$work/run" && "$out/measure" "$work/minimal.times" -o /dev/null -- "$out/acctconv_minimal" CV)
  keep_first minimal
}

# The files of the first run of each variant, for the check below.
keep_first() {
  [ -d "$work/$1.files" ] || cp -R "$work/run" "$work/$1.files"
}

check_results() {
  local variant file
  check_statuses
  for variant in redirected terminal locked watched; do
    for file in MAILLIST.DAT ACCOUNT.NUM MAILNDX.{A..Z}; do
      cmp "$work/minimal.files/$file" "$work/$variant.files/$file"
    done
  done
  echo "Output: MAILLIST.DAT, ACCOUNT.NUM and the 26 index files the same from all five"
}

variants=(redirected terminal minimal locked watched)
build_release acctconv acctconv_members acctconv_minimal measure
prepare
measure_all
check_results
report
# The floor: the minimal program taking the locks the design takes.
awk -v r="$(median "$work/redirected.times" 1)" -v m="$(median "$work/minimal.times" 1)" \
    -v l="$(median "$work/locked.times" 1)" -v t="$(median "$work/terminal.times" 1)" 'BEGIN {
  printf "minimal with the sharing lock / minimal = %.2f\n", l / m
  printf "redirected / minimal with the lock      = %.2f   (target at most 1.10)\n", r / l
  printf "terminal   / minimal with the lock      = %.2f   (target at most 1.10)\n", t / l
}'
# The same floor also watching its directory, as the real program does for
# the listings it keeps in a large directory: what that watch's end costs,
# which the run here, in a small directory, does not pay.
awk -v r="$(median "$work/redirected.times" 1)" -v l="$(median "$work/locked.times" 1)" \
    -v w="$(median "$work/watched.times" 1)" -v t="$(median "$work/terminal.times" 1)" 'BEGIN {
  printf "minimal with the lock and the watch / with the lock = %.2f\n", w / l
  printf "redirected / minimal with the lock and the watch   = %.2f\n", r / w
  printf "terminal   / minimal with the lock and the watch   = %.2f\n", t / w
}'
