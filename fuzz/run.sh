#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a while:
#   fuzz/run.sh BUILD_DIR SECONDS [TARGET...]     (make fuzz SECONDS=n)
# Each fuzz_<name> starts from its saved corpus fuzz/corpus/<name>/ (read
# only), plus seeds cut from the real tables of ../shared/fixtures when that
# folder is there (written once to BUILD_DIR/fuzz-seeds/<name>/, never into
# the source tree), and keeps what it finds in BUILD_DIR/fuzz-work/<name>/.
# FUZZ_JOBS=n runs n targets at a time (default 1).  A crash, a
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

# Seeds from the fixtures: each reader gets the files of its kind, in the
# shape its target expects (see the header of fuzz/<name>.cpp).
fixtures="${TABULON_FIXTURES:-$here/../../shared/fixtures}"
seed() {  # seed NAME FILE [PREFIX_HEX]: one seed, named by its content
  local dir="$build/fuzz-seeds/$1" tmp
  mkdir -p "$dir"
  tmp="$(mktemp "$dir/.new.XXXXXX")"
  { [ -n "${3:-}" ] && printf "$3"; cat "$2"; } >"$tmp"
  mv -f "$tmp" "$dir/$(md5sum <"$tmp" | cut -c1-16)"
}
bundle() {  # bundle NAME TABLE [MARKER FILE]...: a table with its companions
  local name="$1" table="$2" dir="$build/fuzz-seeds/$1" tmp
  shift 2
  mkdir -p "$dir"
  tmp="$(mktemp "$dir/.new.XXXXXX")"
  {
    cat "$table"
    while [ $# -ge 2 ]; do printf "$1"; cat "$2"; shift 2; done
  } >"$tmp"
  mv -f "$tmp" "$dir/$(md5sum <"$tmp" | cut -c1-16)"
}
companions() {  # companions FILE: the other files of the same stem, any case
  local stem="${1%.*}" c
  for c in "$stem".*; do [ "$c" != "$1" ] && [ -f "$c" ] && echo "$c"; done
}
if [ -d "$fixtures" ] && [ ! -d "$build/fuzz-seeds" ]; then
  while IFS= read -r -d '' f; do
    ext="${f##*.}"; ext="${ext^^}"
    case "$ext" in
      DBF) seed dbf_table "$f"
           args=()
           while IFS= read -r c; do
             e="${c##*.}"; e="${e^^}"
             case "$e" in
               DBT|FPT) args+=('\xff\xfeMEMO' "$c") ;;
               MDX|CDX|NDX|NTX) args+=("\\xff\\xfe$e" "$c") ;;
             esac
           done < <(companions "$f")
           [ ${#args[@]} -gt 0 ] && bundle dbf_table "$f" "${args[@]}" ;;
      DBT) seed dbf_dbt "$f" '\x01\x00' ;;
      FPT) seed dbf_fpt "$f" '\x01\x00' ;;
      MDX) seed xindex_mdx "$f" ;;
      CDX) seed xindex_cdx "$f" ;;
      NDX) seed xindex_ndx "$f" ;;
      NTX) seed xindex_ntx "$f" ;;
      DB)  seed px_table "$f"
           args=()
           while IFS= read -r c; do
             e="${c##*.}"; e="${e^^}"
             case "$e" in
               MB|PX|X0[1-9A-F]|Y0[1-9A-F]|XG[0-9]|YG[0-9]) args+=("PXFUZZ$e" "$c") ;;
             esac
           done < <(companions "$f")
           [ ${#args[@]} -gt 0 ] && bundle px_table "$f" "${args[@]}" ;;
      PX|X[0-9A-F][0-9A-F]|Y[0-9A-F][0-9A-F]|XG[0-9A-F]|YG[0-9A-F]) seed px_index "$f" ;;
    esac
  done < <(find "$fixtures" -type f -size -4M -print0)
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# One target: runs it, prints its summary line into $summaries/NAME.
run_one() {
  local bin="$1" name work artifacts log rc runs cov dirs dict
  name="$(basename "$bin")"; name="${name#fuzz_}"
  work="$build/fuzz-work/$name"; artifacts="$build/fuzz-artifacts/$name"
  mkdir -p "$work" "$artifacts"
  dirs=("$work")
  [ -d "$here/corpus/$name" ] && dirs+=("$here/corpus/$name")
  [ -d "$build/fuzz-seeds/$name" ] && dirs+=("$build/fuzz-seeds/$name")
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
    printf '%-16s FAILED (exit %d), inputs in %s, log %s\n' "$name" "$rc" "$artifacts" "$log" >"$summaries/$name"
    grep -m1 -E 'ERROR: |SUMMARY: |deadly signal|timeout' "$log" | sed 's/^/    /' >>"$summaries/$name"
  else
    printf '%-16s ok: %s runs, coverage %s, corpus %s files\n' "$name" "${runs:-?}" "${cov:-?}" "$(ls "$work" | wc -l)" >"$summaries/$name"
  fi
  return $rc
}

jobs_max="${FUZZ_JOBS:-1}"
mkdir -p "$build/fuzz-work"
summaries="$(mktemp -d "$build/fuzz-work/.summaries.XXXXXX")"
trap 'rm -rf "$summaries"' EXIT
failed=0
running=0
for bin in "${targets[@]}"; do
  if [ "$running" -ge "$jobs_max" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_one "$bin" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
echo
echo "fuzz summary (${seconds}s per target):"
cat "$summaries"/* | sed 's/^/  /'
exit $failed
