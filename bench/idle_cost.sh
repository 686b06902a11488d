#!/usr/bin/env bash
# What a waiting window costs: the program's wakeups and CPU time, thread by thread, while its
# start window waits for a drop, and again while its end screen waits for a key after
# converting a dropped picture, each measured from /proc over a fixed span, under a private
# Xvfb (software OpenGL) with OpenAL's null output. A wakeup is a voluntary context switch.
# Usage: bench/idle_cost.sh BUILD_DIR [SECONDS]
set -euo pipefail
build_dir=$(cd "$1" && pwd)
span=${2:-10}
work=$(mktemp -d)
trap 'kill "$program" "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
cp "$build_dir"/morvane "$build_dir"/KESTRIL.PNG "$build_dir"/KESTRIL.RAN "$work"/

exec {report}<> <(:)
Xvfb -displayfd "$report" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
server=$!
read -r -u "$report" number
export DISPLAY=":$number"
ALSOFT_DRIVERS=null "$work"/morvane >/dev/null 2>&1 &
program=$!

ticks_per_second=$(getconf CLK_TCK)

# One line per thread of the program: id, name, wakeups and CPU ticks so far. The main thread,
# whose id is the process's, runs the window.
threads() {
  local task id name
  for task in /proc/"$program"/task/*; do
    id=${task##*/}
    name=$(tr ' ' _ <"$task"/comm 2>/dev/null) || continue
    [[ $id == "$program" ]] && name="window(main)"
    awk -v id="$id" -v name="$name" '/^voluntary_ctxt_switches/ { wakeups = $2 }
      END { getline stat < (FILENAME_STAT); split(stat, field, ") "); split(field[2], f, " ");
            print id, name, wakeups, f[12] + f[13] }' FILENAME_STAT="$task/stat" "$task"/status 2>/dev/null || true
  done
}

# Prints each thread's wakeups a second and share of a core over the span, and the totals, as
# `what`; on a screen that changes, also the frames the window showed and the wakeups per frame.
measure() {
  local what=$1 before after frames
  before=$(threads)
  frames=$("$build_dir"/bench/count_frames "$span")
  after=$(threads)
  awk -v what="$what" -v span="$span" -v hz="$ticks_per_second" -v frames="$frames" '
    FNR == NR { wakeups[$1] = $3; ticks[$1] = $4; next }
    ($1 in wakeups) {
      w = ($3 - wakeups[$1]) / span; c = 100 * ($4 - ticks[$1]) / hz / span
      name = $2 (seen[$2]++ ? "#" seen[$2] : "")  # threads of one name: name, name#2, ...
      printf "  %-16s %9.1f %9.2f\n", name, w, c; all_w += w; all_c += c }
    END {
      printf "  %-16s %9.1f %9.2f\n", "all", all_w, all_c
      printf "  frames shown: %.1f a second", frames / span
      if (frames > 0) printf ", %.2f wakeups a frame", all_w * span / frames
      printf "\n" }' <(echo "$before") <(echo "$after") | {
    echo "$what ($span s; load average $(cut -d' ' -f1-3 /proc/loadavg)):"
    printf "  %-16s %9s %9s\n" thread wakeups/s "% core"
    cat
  }
}

sleep 2  # start-up and the first frames are not what is measured
measure "waiting start window"

# The instruction picture serves as the dropped picture; the end screen follows once
# IMAGE.CAS is written and the status screen's half-second wait and tone are over.
"$build_dir"/bench/drop_file "$work"/KESTRIL.PNG
for _ in $(seq 300); do
  [[ -e "$work"/IMAGE.CAS ]] && break
  sleep 0.1
done
[[ -e "$work"/IMAGE.CAS ]] || { echo "the conversion did not write IMAGE.CAS" >&2; exit 1; }
sleep 3
measure "waiting end screen"
