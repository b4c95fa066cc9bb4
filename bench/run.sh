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
if [ "$rounds" -lt 5 ]; then
  echo "bench/run.sh: at least 5 rounds, for medians worth the name" >&2
  exit 2
fi
lines=1000000
out=$root/build-bench
cxx=${CXX:-g++}

build() {
  echo "Building in $out ..."
  mkdir -p "$out"
  if ! { cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=Release &&
          cmake --build "$out" -j "$(nproc)" --target corvtext; } >"$out/build.log" 2>&1; then
    cat "$out/build.log" >&2
    exit 1
  fi
  for tool in gentext minimal measure; do
    "$cxx" -O2 -std=c++20 -Wall -Wextra -Wpedantic "$root/bench/$tool.cpp" -o "$out/$tool"
  done
}

prepare() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-bench-XXXXXX")
  tmux_socket=corvane-bench-$$
  trap 'tmux -L "$tmux_socket" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
  "$out/gentext" "$work/BENCH.TXT" "$lines"
  printf 'BENCH.TXT\nDAT\n' >"$work/answers"
  printf 'set -g status off\nset -g default-size 80x25\n' >"$work/tmux.conf"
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
  local before
  before=$(count_lines "$work/terminal.times")
  tmux -L "$tmux_socket" -f "$work/tmux.conf" new-session -d -x 80 -y 25 -c "$work" \
    "'$out/measure' '$work/terminal.times' -i '$work/answers' -- '$out/bin/corvtext'; tmux capture-pane -p >'$work/terminal.screen'"
  until [ "$(count_lines "$work/terminal.times")" -gt "$before" ]; do sleep 0.1; done
  while tmux -L "$tmux_socket" has-session 2>/dev/null; do sleep 0.1; done
  keep_first terminal
}

run_minimal() {
  rm -f "$work/CORVTEXT.DAT"
  (cd "$work" && "$out/measure" "$work/minimal.times" -- "$out/minimal" BENCH.TXT CORVTEXT.DAT)
  keep_first minimal
}

count_lines() { if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi; }

keep_first() {
  [ -f "$work/$1.dat" ] || cp "$work/CORVTEXT.DAT" "$work/$1.dat"
}

# Interleaved: every round runs all three, in an order that turns each round.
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
  local variant
  for variant in redirected terminal minimal; do
    if awk '$5 != 0 { bad = 1 } END { exit !bad }' "$work/$variant.times"; then
      echo "$variant: a run ended with a non-zero status" >&2
      exit 1
    fi
  done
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

median() {  # column of a times file
  sort -n -k "$2,$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

peak_mb() { awk '$4 > m { m = $4 } END { printf "%.1f", m / 1024 }' "$1"; }

report() {
  local variant wall cpu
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

echo
echo "== acctconv"
"$root/bench/acctconv.sh" "$rounds"
