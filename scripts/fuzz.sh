#!/usr/bin/env bash
# Runs every fuzz target (tests/fuzz/<name>_fuzz.cpp, built by the fuzz preset into build-fuzz/)
# for SECONDS (default 15) over its seed corpus tests/fuzz/corpus/<name>/, all side by side. New
# inputs go to a scratch directory, never into the repository; a failing input is kept as
# build-fuzz/artifacts/<name>-crash-...: add it to the corpus once the fault is mended.
#
#   scripts/fuzz.sh [SECONDS [NAME...]]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-15}"
shift || true
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for source in tests/fuzz/*_fuzz.cpp; do
    name="$(basename "$source" _fuzz.cpp)"
    names+=("$name")
  done
fi
mkdir -p build-fuzz/artifacts
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# The targets run side by side, one process each, and are reported in their order when all are done.
pids=()
for name in "${names[@]}"; do
  mkdir -p "$scratch/$name"
  build-fuzz/"fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="build-fuzz/artifacts/$name-" "$scratch/$name" "tests/fuzz/corpus/$name" \
    >"build-fuzz/artifacts/$name.log" 2>&1 &
  pids+=("$!")
done
status=0
for i in "${!names[@]}"; do
  name="${names[$i]}"
  log="build-fuzz/artifacts/$name.log"
  if wait "${pids[$i]}"; then
    echo "fuzz $name: $(grep -o 'Done [0-9]* runs' "$log" | tail -1) in ${seconds} s"
  else
    echo "fuzz $name FAILED (log $log):"
    grep -v '^#\|^INFO\|^\s*$' "$log" | tail -30
    status=1
  fi
done
exit $status
