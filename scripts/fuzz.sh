#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/, clang with ASan and UBSan) in their own
# build directory and runs each one for SECONDS (default 60) on a scratch copy
# of its corpus (fuzz/corpus/NAME plus the kept crashes, fuzz/crashes/NAME),
# one target at a time; then prints executions and coverage per target.
# A finding is left as crash-*/leak-*/timeout-* in the scratch directory and
# named at the end: keep it under fuzz/crashes/NAME/ once fixed.
#
#   scripts/fuzz.sh [SECONDS] [NAME...]
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/packages.sh
# clang: the compiler; libclang-rt-14-dev: the libFuzzer runtime and the sanitizers' runtimes.
ensure_packages clang libclang-rt-14-dev cmake libssl-dev pkg-config libidn2-dev

seconds=${1:-60}
shift || true
build=${FUZZ_BUILD_DIR:-build/fuzz}
work=${FUZZ_WORK_DIR:-$build/runs}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DSMTPCLT_FUZZ=ON -DSMTPCLT_TESTS=OFF -DSMTPCLT_APP=OFF >/dev/null
mapfile -t all < <(ls fuzz/*_fuzz.cpp | sed 's|fuzz/||; s|_fuzz\.cpp$||')
names=("${@:-${all[@]}}")
cmake --build "$build" -j"$(nproc)" --target "${names[@]/%/_fuzz}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
rows=()
findings=()
for name in "${names[@]}"; do
  dir="$work/$name"
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp fuzz/corpus/"$name"/* "$dir/corpus/" 2>/dev/null || true
  cp fuzz/crashes/"$name"/* "$dir/corpus/" 2>/dev/null || true
  echo "== $name: ${seconds}s" >&2
  status=0
  "$build/fuzz/${name}_fuzz" "$dir/corpus" -max_total_time="$seconds" -print_final_stats=1 \
    -max_len=8192 -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$dir/artifacts/" \
    >"$dir/log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  # The last status line holds the final cov: and ft: figures.
  last=$(grep -E '^#[0-9]+.*cov: ' "$dir/log" | tail -1 || true)
  cov=$(sed -n 's/.*cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.*ft: \([0-9]*\).*/\1/p' <<<"$last")
  found=$(ls "$dir/artifacts" | wc -l)
  rows+=("$(printf '%-16s %12s %8s %8s %8s' "$name" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$found")")
  if [ "$status" -ne 0 ] || [ "$found" -gt 0 ]; then
    findings+=("$name: exit $status, see $dir/log and $dir/artifacts/")
  fi
done

printf '%-16s %12s %8s %8s %8s\n' target executions cov ft findings
printf '%s\n' "${rows[@]}"
if [ ${#findings[@]} -gt 0 ]; then
  printf 'finding: %s\n' "${findings[@]}" >&2
  exit 1
fi
