#!/usr/bin/env bash
# The acctconv benchmark: a MAILLIST.DAT of 32,767 members numbered with the
# prefix CV and indexed (about 1,260 members a letter),
#   - with its output redirected (as in a script),
#   - inside tmux at 80x25 with its output on the terminal,
# against a minimal program that makes the same file requests and nothing
# else. Every run starts from the same fresh copy of the member file and no
# index files. The runs are interleaved and repeated; the medians, their
# ratios and the peak memory of each are printed.
#   bench/acctconv.sh [ROUNDS]   (default 5, at least 5 for the figures)
# Builds into build-bench/ and works in a scratch directory that is removed
# at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rounds=${1:-5}
members=32767
out=$root/build-bench
cxx=${CXX:-g++}

build() {
  echo "Building in $out ..."
  cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$out" -j "$(nproc)" --target acctconv >/dev/null
  for tool in acctconv_members acctconv_minimal measure; do
    "$cxx" -O2 -std=c++20 -Wall -Wextra -Wpedantic "$root/bench/$tool.cpp" -o "$out/$tool"
  done
}

prepare() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-bench-acctconv-XXXXXX")
  tmux_socket=corvane-bench-acctconv-$$
  trap 'tmux -L "$tmux_socket" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
  mkdir "$work/run"
  "$out/acctconv_members" "$work/MAILLIST.DAT" "$members"
  # Continue, prefix CV, no script upgrade, default display path, no
  # configuration file.
  printf '\nCV\nn\n\n\n' >"$work/answers"
  printf 'set -g status off\nset -g default-size 80x25\n' >"$work/tmux.conf"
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
  local before
  before=$(count_lines "$work/terminal.times")
  tmux -L "$tmux_socket" -f "$work/tmux.conf" new-session -d -x 80 -y 25 -c "$work/run" \
    "'$out/measure' '$work/terminal.times' -i '$work/answers' -- '$out/bin/acctconv'; sleep 0.2"
  until [ "$(count_lines "$work/terminal.times")" -gt "$before" ]; do sleep 0.1; done
  while tmux -L "$tmux_socket" has-session 2>/dev/null; do sleep 0.1; done
  keep_first terminal
}

run_minimal() {
  fresh_installation
  (cd "$work/run" && "$out/measure" "$work/minimal.times" -o /dev/null -- "$out/acctconv_minimal" CV)
  keep_first minimal
}

count_lines() { if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi; }

# The files of the first run of each variant, for the check below.
keep_first() {
  [ -d "$work/$1.files" ] || cp -R "$work/run" "$work/$1.files"
}

measure_all() {
  local variants=(redirected terminal minimal)
  for ((round = 0; round < rounds; round++)); do
    for ((k = 0; k < 3; k++)); do
      "run_${variants[(round + k) % 3]}"
    done
    echo "  round $((round + 1)) of $rounds"
  done
}

check_results() {
  local variant file
  for variant in redirected terminal minimal; do
    if awk '$5 != 0 { bad = 1 } END { exit !bad }' "$work/$variant.times"; then
      echo "$variant: a run ended with a non-zero status" >&2
      exit 1
    fi
  done
  for variant in redirected terminal; do
    for file in MAILLIST.DAT ACCOUNT.NUM MAILNDX.{A..Z}; do
      cmp "$work/minimal.files/$file" "$work/$variant.files/$file"
    done
  done
  echo "Output: MAILLIST.DAT, ACCOUNT.NUM and the 26 index files the same from all three"
}

median() {  # column of a times file
  sort -n -k "$2,$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

peak_mb() { awk '$4 > m { m = $4 } END { printf "%.1f", m / 1024 }' "$1"; }

report() {
  local variant
  declare -A walls
  echo
  printf '%-11s %10s %10s %10s %9s\n' variant "wall s" "user s" "sys s" "peak MB"
  for variant in redirected terminal minimal; do
    walls[$variant]=$(median "$work/$variant.times" 1)
    printf '%-11s %10.3f %10.3f %10.3f %9s\n' "$variant" "${walls[$variant]}" \
      "$(median "$work/$variant.times" 2)" "$(median "$work/$variant.times" 3)" "$(peak_mb "$work/$variant.times")"
  done
  echo
  echo "Medians of $rounds runs each."
  awk -v r="${walls[redirected]}" -v t="${walls[terminal]}" -v m="${walls[minimal]}" 'BEGIN {
    printf "redirected / minimal   = %.2f   (target at most 1.3)\n", r / m
    printf "terminal   / redirected = %.2f   (target at most 1.5)\n", t / r
  }'
  echo "peak memory target: under 8 MB for each"
}

build
prepare
measure_all
check_results
report
