#!/usr/bin/env bash
# The cost of a lower-case installation: acctconv upgrading 32,767 members
# in a directory whose files were copied from DOS media and so are spelled
# in lower case (maillist.dat, account.num, mailndx.a to mailndx.z,
# scripts.dat, node1.cfg), beside 3,000 other files of the door, against the
# same installation spelled in upper case beside the same 3,000 files. Both
# run redirected, interleaved and repeated; the medians and their ratio are
# printed. The index files must come out byte for byte the same in both, and
# the lower-case run must leave no upper-case twin of any of its files.
#   bench/lowercase.sh [ROUNDS]  (default 5, at least 5 for the figures)
# Builds into build-bench/ and works in a scratch directory that is removed
# at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rounds=${1:-5}
. "$root/bench/common.sh"
require_rounds
members=32767
others=3000
variants=(upper lower)
letters=(A B C D E F G H I J K L M N O P Q R S T U V W X Y Z)

# The installation's own files, in upper case.
installation_files() {
  echo MAILLIST.DAT ACCOUNT.NUM SCRIPTS.DAT NODE1.CFG
  local letter
  for letter in "${letters[@]}"; do echo "MAILNDX.$letter"; done
}

lower() { tr '[:upper:]' '[:lower:]'; }

prepare() {
  make_scratch corvane-bench-lowercase
  "$out/acctconv_members" "$work/MAILLIST.DAT" "$members"
  printf 'Welcome,WELCOME.QST,10,1,0,Y,New member questionnaire,END\r\n' >"$work/SCRIPTS.DAT"
  seq 1 12 | sed 's/^/node setting /; s/$/\r/' >"$work/NODE1.CFG"
  # Continue, prefix CV, no script upgrade, default display path, no
  # configuration file.
  printf '\nCV\nn\n\n\n' >"$work/answers"
  local variant k
  for variant in upper lower; do
    mkdir "$work/$variant"
    # The door's other files: message bases, bulletins, questionnaires.
    for ((k = 1; k <= others; k++)); do
      : >"$work/$variant/$(printf 'msg%05d.txt' "$k")"
    done
  done
  echo "Members: $members, $(wc -c <"$work/MAILLIST.DAT") bytes; $others other files beside the installation"
}

# The installation as it was before the upgrade: the member file, the
# script and node files, the last account number and empty index files,
# every name spelled as the variant spells it.
fresh_installation() {  # VARIANT
  local dir=$work/$1 name spelled
  for name in $(installation_files); do
    rm -f "$dir/$name" "$dir/$(lower <<<"$name")"
  done
  for name in $(installation_files); do
    spelled=$name
    [ "$1" = lower ] && spelled=$(lower <<<"$name")
    case $name in
      MAILLIST.DAT | SCRIPTS.DAT | NODE1.CFG) cp "$work/$name" "$dir/$spelled" ;;
      ACCOUNT.NUM) printf ' 0 \r\n' >"$dir/$spelled" ;;
      *) : >"$dir/$spelled" ;;
    esac
  done
}

run_variant() {  # VARIANT
  fresh_installation "$1"
  (cd "$work/$1" && "$out/measure" "$work/$1.times" -i "$work/answers" -o /dev/null -- "$out/bin/acctconv")
  [ -d "$work/$1.files" ] || cp -R "$work/$1" "$work/$1.files"
}

run_upper() { run_variant upper; }
run_lower() { run_variant lower; }

check_results() {
  local name count
  check_statuses
  for name in $(installation_files); do
    cmp "$work/upper.files/$name" "$work/lower.files/$(lower <<<"$name")"
  done
  # Nothing but the installation's own lower-case files and the others.
  count=$(find "$work/lower.files" -mindepth 1 | wc -l)
  if [ "$count" -ne $((others + 30)) ] || [ -n "$(cd "$work/lower.files" && ls | grep '[[:upper:]]' || true)" ]; then
    echo "lower: the upgrade left other files than the lower-case installation's:" >&2
    (cd "$work/lower.files" && ls | grep -v '^msg[0-9]*\.txt$') >&2
    exit 1
  fi
  echo "Output: the member file, ACCOUNT.NUM and the 26 index files the same in both; no upper-case twins"
}

report() {
  print_table
  awk -v u="$(median "$work/upper.times" 1)" -v l="$(median "$work/lower.times" 1)" 'BEGIN {
    printf "lower / upper = %.2f   (target at most 1.2)\n", l / u
  }'
}

build_release acctconv acctconv_members measure
prepare
measure_all
check_results
report
