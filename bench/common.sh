# Shell functions shared by the benchmark scripts (bench/run.sh,
# bench/acctconv.sh, bench/lowercase.sh, bench/largedir.sh and
# bench/check.sh), sourced by each. Each script defines run_VARIANT for every
# variant it measures (by default redirected, terminal and minimal; a script
# may set $variants to others), sets $rounds and $work, and leaves in
# $work/VARIANT.times one line per run as bench/measure.cpp writes it. $root
# is the source tree.

out=$root/build-bench
cxx=${CXX:-g++}
variants=(redirected terminal minimal)

# Configures and builds the Release build's TARGET in $out, its output kept
# in $out/build.log and shown only when the build fails, then compiles the
# stand-alone TOOLS of bench/ (build_tools).
build_release() {  # TARGET TOOLS...
  local target=$1
  shift
  echo "Building in $out ..."
  mkdir -p "$out"
  if ! { cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=Release &&
          cmake --build "$out" -j "$(nproc)" --target "$target"; } >"$out/build.log" 2>&1; then
    cat "$out/build.log" >&2
    exit 1
  fi
  build_tools "$@"
}

# Compiles the named stand-alone programs of bench/ into $out.
build_tools() {
  local tool
  for tool in "$@"; do
    "$cxx" -O2 -std=c++20 -Wall -Wextra -Wpedantic "$root/bench/$tool.cpp" -o "$out/$tool"
  done
}

# Makes the scratch directory $work, removed at the end together with the
# tmux server of the terminal runs ($tmux_socket, configured by
# $work/tmux.conf for an 80x25 pane without a status line).
make_scratch() {  # NAME
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1-XXXXXX")
  tmux_socket=$1-$$
  trap 'tmux -L "$tmux_socket" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
  printf 'set -g status off\nset -g default-size 80x25\n' >"$work/tmux.conf"
}

# Runs a shell command in a new tmux session of 80x25 in DIR, and waits
# until the command has added its line to $work/terminal.times and the
# session has ended.
run_in_tmux() {  # DIR COMMAND
  local before
  before=$(count_lines "$work/terminal.times")
  tmux -L "$tmux_socket" -f "$work/tmux.conf" new-session -d -x 80 -y 25 -c "$1" "$2"
  until [ "$(count_lines "$work/terminal.times")" -gt "$before" ]; do sleep 0.1; done
  while tmux -L "$tmux_socket" has-session 2>/dev/null; do sleep 0.1; done
}

# Stops unless at least 5 rounds are asked for, for medians worth the name.
require_rounds() {
  if [ "$rounds" -lt 5 ]; then
    echo "$(basename "$0"): at least 5 rounds, for medians worth the name" >&2
    exit 2
  fi
}

count_lines() { if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi; }

# Interleaved: every round runs every variant, in an order that turns each
# round.
measure_all() {
  local count=${#variants[@]}
  for ((round = 0; round < rounds; round++)); do
    for ((k = 0; k < count; k++)); do
      "run_${variants[(round + k) % count]}"
    done
    echo "  round $((round + 1)) of $rounds"
  done
}

# Stops when a run of VARIANT ended with another status than STATUS.
expect_status() {  # VARIANT STATUS
  if awk -v s="$2" '$5 != s { bad = 1 } END { exit !bad }' "$work/$1.times"; then
    echo "$1: a run ended with a status other than $2" >&2
    exit 1
  fi
}

# Stops when any run of any variant ended with a non-zero status.
check_statuses() {
  local variant
  for variant in "${variants[@]}"; do expect_status "$variant" 0; done
}

median() {  # column of a times file
  sort -n -k "$2,$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

peak_mb() { awk '$4 > m { m = $4 } END { printf "%.1f", m / 1024 }' "$1"; }

# The medians of every variant, a line each.
print_table() {
  local variant
  echo
  printf '%-11s %10s %10s %10s %9s\n' variant "wall s" "user s" "sys s" "peak MB"
  for variant in "${variants[@]}"; do
    printf '%-11s %10.3f %10.3f %10.3f %9s\n' "$variant" "$(median "$work/$variant.times" 1)" \
      "$(median "$work/$variant.times" 2)" "$(median "$work/$variant.times" 3)" "$(peak_mb "$work/$variant.times")"
  done
  echo
  echo "Medians of $rounds runs each."
}

report() {
  print_table
  awk -v r="$(median "$work/redirected.times" 1)" -v t="$(median "$work/terminal.times" 1)" \
      -v m="$(median "$work/minimal.times" 1)" 'BEGIN {
    printf "redirected / minimal   = %.2f   (target at most 1.15)\n", r / m
    printf "terminal   / redirected = %.2f   (target at most 1.5)\n", t / r
  }'
  echo "peak memory target: under 8 MB for each"
}
