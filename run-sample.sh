#!/usr/bin/env bash
# Builds the programs and runs them on the bundled sample data, in a scratch
# copy, so that the bundled files stay as they are.
#   ./run-sample.sh [build-dir]
# At a terminal you answer the programs' questions yourself: the answers to
# give are listed before each program starts (press Enter once you have read
# them) and again after it ends. Without a terminal the script gives the
# programs those answers itself, from an answer file (--answers).
# The acctconv run is a guarded one: the check first, the run only when the
# check says it would complete, with a backup of every file it changes
# (--backup), and the check again after it, whose status 3 tells a complete
# upgrade; without a terminal, all of that is acctconv --checked.
# The scratch copy is kept afterwards; its path is printed at the end.
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
build=$root/${1:-build}
bin=$build/bin

# Each program's answers, one entry per question or group of questions:
#   answers|times|what they are for
# The answers are separated by blanks, one per question; (Enter) is an empty
# answer; the group is answered `times` times in a row.
corvtext_answers=(
  "WELCOME.TXT|1|the text file to convert"
  "DOC|1|the extension: the output is CORVTEXT.DOC"
)
acctconv_answers=(
  "(Enter)|1|go on with the update: number the members"
  "CV|1|the account number prefix"
  "y|1|upgrade SCRIPTS.DAT"
  "10 20 30 40|4|for each of its 4 scripts: minimum security to"
  "||answer it, new security, new days to expiration and"
  "||new expired security for current users"
  "(Enter)|1|the display path of the script menu (SCRIPTS)"
  "NODE1.CFG|1|the first configuration file"
  "NODE2.CFG|1|the next configuration file"
  "(Enter)|1|no more files: the upgrade ends"
)

# Lists the answers of the array named $1, one entry per row.
show_answers() {
  local -n entries=$1
  local entry answers times meaning
  for entry in "${entries[@]}"; do
    IFS='|' read -r answers times meaning <<<"$entry"
    [ "${times:-1}" -le 1 ] || answers="$answers  (x$times)"
    printf '  %-18s %s\n' "$answers" "$meaning"
  done
}

# Writes the answers of the array named $1 as input lines.
feed_answers() {
  local -n entries=$1
  local entry answers times meaning answer round
  for entry in "${entries[@]}"; do
    IFS='|' read -r answers times meaning <<<"$entry"
    for ((round = 0; round < ${times:-0}; ++round)); do
      for answer in $answers; do
        [ "$answer" = "(Enter)" ] && answer=
        printf '%s\n' "$answer"
      done
    done
  done
}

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

# Runs program $1 in the scratch copy with the answers of the array named $2,
# and the further options after them.
# The program's 80x25 screen takes the whole terminal, so the answers are
# shown first, held until Enter, and shown again once the program has ended.
run_program() {
  local program=$1 answers=$2 status=0
  shift 2
  echo
  if [ -t 0 ]; then
    echo "$program asks its questions on an 80x25 screen. Answer them so:"
    show_answers "$answers"
    echo
    read -r -p "Press Enter to start $program. "
    (cd "$work" && "$bin/$program" "$@") || status=$?
    echo
    echo "$program has ended; the answers to give it were:"
    show_answers "$answers"
  else
    # No terminal to answer at: the answers come from a file.
    echo "$program runs with these answers:"
    show_answers "$answers"
    echo
    feed_answers "$answers" >"$work.$program-answers"
    (cd "$work" && "$bin/$program" --answers "$work.$program-answers" "$@") || status=$?
  fi
  [ "$status" -eq 0 ] || echo "$program ended with exit status $status"
}

# The check of the sample installation, before and after the upgrade: it
# changes nothing and ends with status 0 before (a run would complete) and
# 3 after (the upgrade is complete).
# Gives the check's status as its own.
run_check() {
  local when=$1 status=0
  echo
  echo "acctconv --check NODE1.CFG NODE2.CFG, $when the upgrade:"
  (cd "$work" && "$bin/acctconv" --check NODE1.CFG NODE2.CFG) || status=$?
  echo "acctconv --check ended with exit status $status"
  return "$status"
}

# The guarded run: only when the check says a run would complete, with a
# backup of the files it changes, and checked again after it. Without a
# terminal that is one command, acctconv --checked; at a terminal, where you
# type the answers, the check before and after are run here.
guarded_upgrade() {
  local status=0 backup="$work.before-4.0"
  if [ ! -t 0 ]; then
    echo
    echo "acctconv --checked --answers FILE --backup DIR: checks, runs, checks again"
    feed_answers acctconv_answers >"$work.acctconv-answers"
    show_answers acctconv_answers
    (cd "$work" && "$bin/acctconv" --checked --answers "$work.acctconv-answers" --backup "$backup") || status=$?
    echo "acctconv --checked ended with exit status $status (0: the upgrade is complete)"
  else
    run_check before || status=$?
    if [ "$status" -ne 0 ]; then
      echo "The check found a stop or damage (status $status): acctconv is not run."
      return
    fi
    run_program acctconv acctconv_answers --backup "$backup"
    status=0
    run_check after || status=$?
    if [ "$status" -eq 3 ]; then
      echo "The upgrade is complete."
    else
      echo "The upgrade is not complete (status $status)."
    fi
  fi
  echo "To put the scratch copy back as it was before the upgrade: sh $backup/restore"
}

show_result() {
  echo
  echo "Files in the scratch copy $work:"
  ls -C "$work"
}

build_programs
make_scratch_copy
run_program corvtext corvtext_answers
guarded_upgrade
show_result
