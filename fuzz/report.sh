#!/usr/bin/env bash
# Prints the fuzz table of RELIABILITY.md (Markdown) from the results.tsv files that fuzz/run.sh
# writes: fuzz/report.sh <work directory>... (default build-fuzz/work). Crashes found are the
# regression inputs kept in fuzz/regressions/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
dirs=("$@")
[ "${#dirs[@]}" -eq 0 ] && dirs=(build-fuzz/work)
echo "| Target | Executions | Seconds | Corpus files | Outcome | Finished (UTC) | Regression inputs |"
echo "|---|---:|---:|---:|---|---|---:|"
for d in "${dirs[@]}"; do
  [ -f "$d/results.tsv" ] && tail -n +2 "$d/results.tsv"
done | sort | while IFS=$'\t' read -r target execs secs corpus outcome date; do
  n=0
  [ -d "fuzz/regressions/$target" ] && n=$(find "fuzz/regressions/$target" -type f | wc -l)
  echo "| \`$target\` | $execs | $secs | $corpus | $outcome | $date | $n |"
done
