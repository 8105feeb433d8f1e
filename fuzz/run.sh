#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a while:
#   fuzz/run.sh BUILD_DIR SECONDS [TARGET...]     (make fuzz SECONDS=n)
# Each fuzz_<name> starts from its saved corpus fuzz/corpus/<name>/ (read
# only) and keeps what it finds in BUILD_DIR/fuzz-work/<name>/.  A crash, a
# sanitizer report, a hang (10 s per input) or an input needing more than
# 2 GB is saved under BUILD_DIR/fuzz-artifacts/<name>/; mend the fault, then
# copy the input into fuzz/corpus/<name>/ so the replay test keeps it fixed.
# Exit status 1 when any target failed.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-build-fuzz}"
seconds="${2:-60}"
shift 2 2>/dev/null || shift $#
build="$(cd "$build" 2>/dev/null && pwd)" || { echo "fuzz/run.sh: no build directory ${1:-build-fuzz}" >&2; exit 2; }

targets=()
if [ $# -gt 0 ]; then
  for t in "$@"; do targets+=("$build/bin/fuzz_${t#fuzz_}"); done
else
  for t in "$build"/bin/fuzz_*; do [ -x "$t" ] && targets+=("$t"); done
fi
[ ${#targets[@]} -gt 0 ] || { echo "fuzz/run.sh: no fuzz targets in $build/bin (cmake --preset fuzz)" >&2; exit 2; }

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
failed=0
summary=()
for bin in "${targets[@]}"; do
  name="$(basename "$bin")"; name="${name#fuzz_}"
  work="$build/fuzz-work/$name"; artifacts="$build/fuzz-artifacts/$name"
  mkdir -p "$work" "$artifacts"
  dirs=("$work")
  [ -d "$here/corpus/$name" ] && dirs+=("$here/corpus/$name")
  dict=()
  [ -f "$here/dict/$name.dict" ] && dict=("-dict=$here/dict/$name.dict")
  log="$build/fuzz-work/$name.log"
  echo "== fuzz_$name for ${seconds}s"
  "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "${dict[@]}" "${dirs[@]}" >"$log" 2>&1
  rc=$?
  runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)"
  cov="$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*')"
  if [ $rc -ne 0 ]; then
    failed=1
    summary+=("$(printf '%-16s FAILED (exit %d), inputs in %s, log %s' "$name" "$rc" "$artifacts" "$log")")
    grep -m1 -E 'ERROR: |SUMMARY: |deadly signal|timeout' "$log" | sed 's/^/    /'
  else
    summary+=("$(printf '%-16s ok: %s runs, coverage %s, corpus %s files' "$name" "${runs:-?}" "${cov:-?}" "$(ls "$work" | wc -l)")")
  fi
done
echo
echo "fuzz summary (${seconds}s per target):"
printf '  %s\n' "${summary[@]}"
exit $failed
