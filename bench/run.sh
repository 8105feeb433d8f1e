#!/usr/bin/env bash
# The benchmark report (make bench): times and peak memory of tabledb's
# maintenance and inspection commands on generated tables, each with the
# ratio to a reference measured in the same run on the same files:
#   pack, zap         -> cp of the table's files followed by sync of the copies
#   info, count       -> the same cp + sync (the goal is a small fraction of it)
#   reindex           -> reading the key field of every record and sorting it
#   list (ListTables) -> a bare directory listing (ls -f) of the same directory
#
#   bench/run.sh [BUILD_DIR]
# Environment: BENCH_SIZES (record counts, default "100000 1000000"; the
# full report adds 5000000), BENCH_REPS (runs per figure, the median is
# kept; default 3), BENCH_TABLES (tables in the listing directory, default
# 10000), BENCH_DIR (scratch directory, default BUILD_DIR/bench-work; it
# needs some GB for 5,000,000 records), BENCH_OUT (markdown copy of the
# table, default BUILD_DIR/bench-results.md).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build}" && pwd)"
bin="$build/bin"
sizes="${BENCH_SIZES:-100000 1000000}"
reps="${BENCH_REPS:-3}"
ntables="${BENCH_TABLES:-10000}"
work="${BENCH_DIR:-$build/bench-work}"
out="${BENCH_OUT:-$build/bench-results.md}"
for p in tabledb bench_gen bench_measure bench_keysort; do
  [ -x "$bin/$p" ] || { echo "bench/run.sh: $bin/$p is not built (make build)" >&2; exit 2; }
done
tabledb="$bin/tabledb"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

rows=()   # "op|format|records|secs|peak_kb|ref|ref_secs|ratio|goal"

# median TIMES... -> the middle value
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# measure SETUP -- COMMAND...: runs SETUP (untimed) then COMMAND, $reps
# times; sets m_secs (median), m_kb (largest peak) and fails on a bad exit.
measure() {
  local setup="$1"; shift; shift
  local times=() kb=0 line s k rc
  for ((r = 0; r < reps; r++)); do
    eval "$setup"
    line="$("$bin/bench_measure" "$@")"
    read -r s k rc <<<"$line"
    if [ "$rc" != 0 ]; then echo "bench/run.sh: $* exited with $rc" >&2; exit 1; fi
    times+=("$s")
    [ "$k" -gt "$kb" ] && kb="$k"
  done
  m_secs="$(median "${times[@]}")"
  m_kb="$kb"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "-" }'; }

add_row() { rows+=("$1|$2|$3|$4|$5|$6|$7|$(ratio "$4" "$7")|$8"); }

# Fresh copies of a generated table's files into $work/run.
fresh() { rm -rf "$work/run"; mkdir -p "$work/run"; cp "$work/gen/$1".* "$work/run/"; }
copy_ref_setup() { rm -rf "$work/copy"; mkdir -p "$work/copy"; }

bench_table() {  # FORMAT VERSION RECORDS
  local format="$1" version="$2" n="$3" base="T$2_$3"
  mkdir -p "$work/gen"
  echo "== $format, $n records: generating" >&2
  "$bin/bench_gen" dbf "$work/gen/$base.DBF" "$n" "$version" 4
  local files=("$work/gen/$base".*)
  local sizes_mb
  sizes_mb="$(du -cm "${files[@]}" | tail -1 | cut -f1)"
  echo "   ${#files[@]} files, $sizes_mb MB; measuring" >&2

  # Reference: copy the table's files and sync the copies.
  local copy_cmd='for f in "$work/gen/'"$base"'".*; do cp "$f" "$work/copy/"; done; sync "$work/copy/"*'
  measure copy_ref_setup -- bash -c "work='$work'; $copy_cmd"
  local ref="$m_secs" ref_kb="$m_kb"
  add_row "cp + sync" "$format" "$n" "$ref" "$ref_kb" "-" "$ref" "reference"

  measure "fresh $base" -- "$tabledb" pack "$work/run/$base.DBF"
  add_row pack "$format" "$n" "$m_secs" "$m_kb" "cp + sync" "$ref" "<= 1.5, < 64 MB"
  measure "fresh $base" -- "$tabledb" zap "$work/run/$base.DBF"
  add_row zap "$format" "$n" "$m_secs" "$m_kb" "cp + sync" "$ref" "flat in size"
  fresh "$base"
  measure ":" -- "$tabledb" info "$work/run/$base.DBF"
  add_row info "$format" "$n" "$m_secs" "$m_kb" "cp + sync" "$ref" "<= 0.2"
  measure ":" -- "$tabledb" count "$work/run/$base.DBF"
  add_row count "$format" "$n" "$m_secs" "$m_kb" "cp + sync" "$ref" "<= 0.2"
  rm -rf "$work/gen" "$work/run" "$work/copy"
}

bench_indexed() {  # RECORDS: a dBASE table with an .NDX on NAME
  local n="$1" base="I_$1"
  mkdir -p "$work/gen"
  echo "== dbase+ndx, $n records: generating" >&2
  "$bin/bench_gen" dbf "$work/gen/$base.DBF" "$n" 0x03
  "$bin/bench_gen" ndx "$work/gen/$base.NDX" NAME 30
  "$tabledb" reindex "$work/gen/$base.DBF"
  measure copy_ref_setup -- bash -c "cp '$work/gen/$base.DBF' '$work/gen/$base.NDX' '$work/copy/' && sync '$work/copy/'*"
  local ref="$m_secs"
  add_row "cp + sync" "dbase+ndx" "$n" "$ref" "$m_kb" "-" "$ref" "reference"
  measure "fresh $base" -- "$tabledb" pack "$work/run/$base.DBF"
  add_row pack "dbase+ndx" "$n" "$m_secs" "$m_kb" "cp + sync" "$ref" "<= 1.5, < 64 MB"
  fresh "$base"
  measure ":" -- "$bin/bench_keysort" "$work/run/$base.DBF" NAME
  local kref="$m_secs"
  add_row "key sort" "dbase+ndx" "$n" "$kref" "$m_kb" "-" "$kref" "reference"
  measure ":" -- "$tabledb" reindex "$work/run/$base.DBF"
  add_row reindex "dbase+ndx" "$n" "$m_secs" "$m_kb" "key sort" "$kref" "<= 2.0"
  rm -rf "$work/gen" "$work/run" "$work/copy"
}

for n in $sizes; do
  bench_table dbase 0x03 "$n"
  bench_table "foxpro+fpt" 0xF5 "$n"
  bench_indexed "$n"
done

echo "== $ntables tables in one directory" >&2
mkdir -p "$work/tables"
"$bin/bench_gen" tables "$work/tables" "$ntables"
measure ":" -- ls -f "$work/tables"
ref="$m_secs"
add_row "ls -f" "dir" "$ntables tables" "$ref" "$m_kb" "-" "$ref" "reference"
measure ":" -- "$tabledb" list "$work/tables"
add_row "list" "dir" "$ntables tables" "$m_secs" "$m_kb" "ls -f" "$ref" "<= 2.0"

# The table, for the terminal and as markdown.
machine="$(uname -srm); $(nproc) cores; $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'); $(awk '/MemTotal/ {printf "%.1f GB RAM", $2/1048576}' /proc/meminfo); $(df -T "$work" | awk 'NR==2 {print $2}') scratch file system"
{
  echo "Run of $(date -u '+%Y-%m-%d %H:%M UTC'), median of $reps runs per figure."
  echo "Machine: $machine"
  echo
  echo "| operation | format | records | time (s) | peak memory (MB) | reference | reference (s) | ratio | goal |"
  echo "|---|---|---|---|---|---|---|---|---|"
  for r in "${rows[@]}"; do
    IFS='|' read -r op fmt n s kb refname refs rat goal <<<"$r"
    printf '| %s | %s | %s | %.3f | %.1f | %s | %.3f | %s | %s |\n' \
      "$op" "$fmt" "$n" "$s" "$(awk -v k="$kb" 'BEGIN{print k/1024}')" "$refname" "$refs" "$rat" "$goal"
  done
} >"$out"
echo
printf '%-10s %-11s %-14s %9s %9s  %-10s %9s %7s  %s\n' operation format records "time s" "peak MB" reference "ref s" ratio goal
for r in "${rows[@]}"; do
  IFS='|' read -r op fmt n s kb refname refs rat goal <<<"$r"
  printf '%-10s %-11s %-14s %9.3f %9.1f  %-10s %9.3f %7s  %s\n' \
    "$op" "$fmt" "$n" "$s" "$(awk -v k="$kb" 'BEGIN{print k/1024}')" "$refname" "$refs" "$rat" "$goal"
done
echo
echo "Machine: $machine"
echo "(markdown copy: $out)"
