#!/usr/bin/env bash
# Runs every benchmark of a build with interleaved repetitions, then prints one table of every ratio
# the benches printed ("ratio: <what> = <value> (goal: at most <goal>)", bench/ratio_reporter.h)
# against its goal, marking those over it.
#
#   bench/run.sh [--build DIR] [--repetitions N] [--only REGEX] [--quick] [-- FLAGS...]
#
# --build DIR       the build folder (default: build/default beside this script's folder)
# --repetitions N   repetitions of each row, interleaved (default 5)
# --only REGEX      only the benches whose name (bench_<name>) matches
# --quick           one repetition, each row as short as the library allows: checks that every
#                   bench runs and prints a ratio, not what the ratios are; then runs the first
#                   bench once more with --benchmark_format=json and checks that its standard
#                   output is one JSON document (read with jq) and its ratio lines come on
#                   standard error
# FLAGS             further flags for every bench (--benchmark_filter=..., ...)
#
# Exit status: 1 when a bench failed, printed no ratio line, or is not listed in bench/README.md
# (with --quick also when the JSON check fails); a ratio over its goal is marked in the table but is
# not a failure (one busy run says little).
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$here/../build/default"
repetitions=5
only=""
quick=0
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --repetitions) repetitions="$2"; shift 2 ;;
    --only) only="$2"; shift 2 ;;
    --quick) quick=1; shift ;;
    --) shift; extra=("$@"); break ;;
    -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench/run.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done

benches=()
for binary in "$build"/bench/bench_*; do
  [ -f "$binary" ] && [ -x "$binary" ] || continue
  name="$(basename "$binary")"
  [[ "$name" == *.* ]] && continue  # the libraries some benches load, not benches
  [ -z "$only" ] || [[ "$name" =~ $only ]] || continue
  benches+=("$binary")
done
if [ ${#benches[@]} -eq 0 ]; then
  echo "bench/run.sh: no bench_* programs under $build/bench (build the default preset first)" >&2
  exit 1
fi

if [ $quick -eq 1 ]; then
  flags=(--benchmark_min_time=0.000001 --benchmark_repetitions=1)
else
  flags=(--benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true)
fi
flags+=(--benchmark_color=false)

table="$(mktemp)"
json="$(mktemp)"
notes="$(mktemp)"
trap 'rm -f "$table" "$json" "$notes"' EXIT
failures=0
for binary in "${benches[@]}"; do
  name="$(basename "$binary")"
  if ! grep -q "\`$name\`" "$here/README.md"; then
    echo "bench/run.sh: $name is not listed in bench/README.md" >&2
    failures=$((failures + 1))
  fi
  echo "== $name"
  output="$("$binary" "${flags[@]}" "${extra[@]}" 2>&1)"
  status=$?
  printf '%s\n' "$output"
  if [ $status -ne 0 ]; then
    echo "bench/run.sh: $name failed (exit status $status)" >&2
    failures=$((failures + 1))
  fi
  ratios="$(printf '%s\n' "$output" | sed 's/\x1b\[[0-9;]*m//g' | grep -E '^ratio: .+ = [0-9.eE+-]+( \(goal: at most [0-9.eE+-]+\))?$')"
  if [ -z "$ratios" ]; then
    echo "bench/run.sh: $name printed no ratio line" >&2
    failures=$((failures + 1))
    continue
  fi
  printf '%s\n' "$ratios" | sed "s/^ratio: /$name\t/" >> "$table"
done

# A bench asked for JSON keeps standard output one JSON document: its own lines go to standard error.
if [ $quick -eq 1 ]; then
  binary="${benches[0]}"
  name="$(basename "$binary")"
  echo "== $name --benchmark_format=json"
  "$binary" "${flags[@]}" "${extra[@]}" --benchmark_format=json >"$json" 2>"$notes"
  status=$?
  if [ $status -ne 0 ]; then
    echo "bench/run.sh: $name --benchmark_format=json failed (exit status $status)" >&2
    failures=$((failures + 1))
  elif ! command -v jq >/dev/null; then
    echo "bench/run.sh: jq is needed to read the JSON output (setup.sh installs it)" >&2
    failures=$((failures + 1))
  elif ! jq -e '.benchmarks | length > 0' "$json" >/dev/null; then
    echo "bench/run.sh: $name --benchmark_format=json wrote no JSON document of its runs on standard output:" >&2
    head -n 20 "$json" >&2
    failures=$((failures + 1))
  elif ! grep -qE '^ratio: .+ = [0-9.eE+-]+' "$notes"; then
    echo "bench/run.sh: $name --benchmark_format=json printed no ratio line on standard error" >&2
    failures=$((failures + 1))
  else
    echo "standard output: JSON with $(jq '.benchmarks | length' "$json") runs; standard error: $(grep -cE '^ratio: ' "$notes") ratio line(s)"
  fi
fi

echo
echo "Ratios (median over the repetitions of each repetition's ratio; lower is better):"
awk -F'\t' '{
  line = $2
  goal = ""
  if (match(line, / \(goal: at most [0-9.eE+-]+\)$/)) {
    goal = substr(line, RSTART + 15, RLENGTH - 16)
    line = substr(line, 1, RSTART - 1)
  }
  match(line, / = [0-9.eE+-]+$/)
  value = substr(line, RSTART + 3)
  what = substr(line, 1, RSTART - 1)
  mark = (goal != "" && value + 0 > goal + 0) ? "OVER" : ""
  printf "%-26s %-90s %9s %7s %s\n", $1, what, value, (goal == "" ? "-" : goal), mark
}' "$table"
if [ $failures -ne 0 ]; then
  echo "bench/run.sh: $failures problem(s), named above" >&2
  exit 1
fi
exit 0
