#!/usr/bin/env bash
# Runs every fuzz harness of a fuzz build for a time budget, one process each
# (no fork mode: the leak checker's tracer is unreliable there), one after the
# other. New inputs go to <build>/fuzz/corpus/<name>, findings to
# <build>/fuzz/findings; a finding fails the run and its reproducer is named.
#   usage: run.sh <fuzz build dir> <seconds per harness> [harness ...]
set -uo pipefail
build=${1:?fuzz build directory}
seconds=${2:-60}
shift 2 || true
src=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$src/../.." && pwd)
if [ $# -eq 0 ]; then
  set -- $(cd "$src" && ls fuzz_*.cpp | sed 's/^fuzz_//; s/\.cpp$//')
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$repo/tests/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export POCL_CACHE_DIR=${POCL_CACHE_DIR:-$build/pocl-cache}
mkdir -p "$build/fuzz/findings" "$build/fuzz/logs"
failed=()
for name in "$@"; do
  bin="$build/fuzz_$name"
  if [ ! -x "$bin" ]; then
    echo "fuzz: $bin is not built" >&2
    failed+=("$name (not built)")
    continue
  fi
  work="$build/fuzz/corpus/$name"
  log="$build/fuzz/logs/$name.log"
  mkdir -p "$work"
  echo "fuzz: $name for ${seconds}s"
  "$bin" "$work" "$src/corpus/$name" -dict="$src/lensward.dict" -max_total_time="$seconds" \
    -timeout=25 -rss_limit_mb=2560 -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$build/fuzz/findings/$name-" > "$log" 2>&1
  rc=$?
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$log" | sed "s/^/fuzz: $name /"
  if [ $rc -ne 0 ]; then
    tail -n 60 "$log" >&2
    repro=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
    echo "fuzz: $name FOUND A FAULT; reproducer: ${repro:-(none written, see $log)}" >&2
    echo "fuzz: replay with: $bin ${repro:-<input>}" >&2
    failed+=("$name: ${repro:-see $log}")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: ${#failed[@]} harness(es) failed:" >&2
  printf '  %s\n' "${failed[@]}" >&2
  echo "fuzz: $(($# - ${#failed[@]})) passed, ${#failed[@]} failed"
  exit 1
fi
echo "fuzz: $# harnesses ran ${seconds}s each without a finding"
echo "fuzz: $# passed, 0 failed"
