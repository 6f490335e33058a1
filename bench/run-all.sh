#!/usr/bin/env bash
# Runs every benchmark of the project (each bench/*.sh but this one) and
# prints one table of their ratios against their targets.
#
#   bash bench/run-all.sh                 # all of them
#   bash bench/run-all.sh startup chat_request   # only these
#
# What a benchmark script prints for the summary, one line per ratio:
#   RATIO <name> <value> <target>
# e.g. "RATIO startup_time 1.12 1.5". <name> has no blanks; <value> is a
# number, optionally followed by "x"; <target> is a number, optionally
# preceded by <=, <, >= or > (a bare number means <=: lower is better).
# Rows of a table ending in "met" or "MISSED" of the form
#   <name>  <measured> <unit>  <baseline> <unit>  <ratio>  <target>  met|MISSED
# are read as well, with the verdict the script gave; a row of that form whose
# target is "-" (a measure shown for what it costs, with no target) goes into
# the table too, with no verdict, and counts as no target.
# Each script's whole output is kept in $TAVREL_BENCH_LOG_DIR (default
# build-bench-logs/). The exit code is 0 when every script ran and every
# target was met.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
logs="${TAVREL_BENCH_LOG_DIR:-$here/../build-bench-logs}"
mkdir -p "$logs"
logs="$(cd "$logs" && pwd)"

scripts=()
if [ $# -gt 0 ]; then
  for name in "$@"; do
    script="$here/${name%.sh}.sh"
    [ -f "$script" ] || { echo "no benchmark $script" >&2; exit 2; }
    scripts+=("$script")
  done
else
  for script in "$here"/*.sh; do
    [ "$(basename "$script")" = "run-all.sh" ] || scripts+=("$script")
  done
fi
[ ${#scripts[@]} -gt 0 ] || { echo "no benchmark scripts in $here" >&2; exit 2; }

rows="$(mktemp)"
trap 'rm -f "$rows"' EXIT

for script in "${scripts[@]}"; do
  bench="$(basename "$script" .sh)"
  echo "== $bench (output: $logs/$bench.log)" >&2
  bash "$script" >"$logs/$bench.log" 2>&1
  status=$?
  before=$(wc -l <"$rows")
  awk -v bench="$bench" '
    function verdict(value, target,    op, limit) {
      op = "<="
      if (match(target, /^(<=|>=|<|>)/)) { op = substr(target, 1, RLENGTH); target = substr(target, RLENGTH + 1) }
      sub(/x$/, "", value); sub(/x$/, "", target)
      if (value !~ /^-?[0-9]*\.?[0-9]+([eE][-+]?[0-9]+)?$/ || target !~ /^-?[0-9]*\.?[0-9]+([eE][-+]?[0-9]+)?$/)
        return "UNREADABLE"
      value += 0; limit = target + 0
      if (op == "<=") return value <= limit ? "met" : "MISSED"
      if (op == "<")  return value <  limit ? "met" : "MISSED"
      if (op == ">=") return value >= limit ? "met" : "MISSED"
      return value > limit ? "met" : "MISSED"
    }
    $1 == "RATIO" && NF >= 4 {
      printf "%s\t%s\t%s\t%s\t%s\n", bench, $2, $3, $4, verdict($3, $4)
      next
    }
    / (met|MISSED)[ \t]*$/ && match($0, / +-?[0-9]+\.[0-9]+ +[^ ]+ +-?[0-9]+\.[0-9]+ +[^ ]+ +[^ ]+ +/) {
      name = substr($0, 1, RSTART - 1); sub(/[ \t]+$/, "", name)
      n = split(substr($0, RSTART), f, " ")
      value = (f[5] != "-") ? f[5] : f[1] " " f[2]
      target = ""
      for (i = 6; i < n; i++) target = target (target == "" ? "" : " ") f[i]
      printf "%s\t%s\t%s\t%s\t%s\n", bench, name, value, target, f[n]
      next
    }
    / +-?[0-9]+\.[0-9]+ +[^ ]+ +-?[0-9]+\.[0-9]+ +[^ ]+ +-?[0-9]+\.[0-9]+x +-[ \t]*$/ \
      && match($0, / +-?[0-9]+\.[0-9]+ +[^ ]+ +-?[0-9]+\.[0-9]+ +[^ ]+ +-?[0-9]+\.[0-9]+x +-[ \t]*$/) {
      name = substr($0, 1, RSTART - 1); sub(/[ \t]+$/, "", name)
      split(substr($0, RSTART), f, " ")
      printf "%s\t%s\t%s\t%s\t%s\n", bench, name, f[5], "-", "-"
    }
  ' "$logs/$bench.log" >>"$rows"
  # A script may end with a non-zero code because a target was missed; that
  # is in its rows already. Any other failure is a row of its own.
  if [ "$status" -ne 0 ] && ! tail -n +"$((before + 1))" "$rows" | cut -f5 | grep -qx MISSED; then
    printf '%s\t%s\t-\t-\tFAILED\n' "$bench" "(the script failed with exit code $status)" >>"$rows"
  elif ! tail -n +"$((before + 1))" "$rows" | cut -f5 | grep -qvx -- -; then
    printf '%s\t%s\t-\t-\tFAILED\n' "$bench" "(no ratio with a target in its output)" >>"$rows"
  fi
done

echo
awk -F'\t' '
  { bench[NR] = $1; name[NR] = $2; value[NR] = $3; target[NR] = $4; result[NR] = $5
    for (i = 1; i <= 5; i++) if (length($i) > w[i]) w[i] = length($i) }
  END {
    split("benchmark ratio value target result", h, " ")
    for (i = 1; i <= 5; i++) if (length(h[i]) > w[i]) w[i] = length(h[i])
    fmt = "%-" w[1] "s  %-" w[2] "s  %" w[3] "s  %-" w[4] "s  %s\n"
    printf fmt, h[1], h[2], h[3], h[4], h[5]
    for (r = 1; r <= NR; r++) {
      printf fmt, bench[r], name[r], value[r], target[r], result[r]
      if (result[r] == "met") met++
      if (result[r] != "-") targets++
    }
    printf "\n%d of %d targets met\n", met, targets
    exit met == targets ? 0 : 1
  }
' "$rows"
