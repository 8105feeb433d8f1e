#!/usr/bin/env bash
# The benchmark report (make bench): times and peak memory of tabledb's
# maintenance and inspection commands on generated tables, each with the
# ratio to a reference measured in the same run on the same files, and a
# verdict against its goal:
#   pack, zap      -> cp of all the table's files followed by sync of the copies
#   zap, pack also -> rm of the table's files: replacing a table frees its old
#                     files, which costs the file system time by their size
#   info, count    -> the same cp + sync (goal: a small fraction of it)
#   reindex        -> bench_keysort: reading the table, computing the keys of
#                     its tags and sorting them in memory
#   list           -> a bare directory listing (ls -f) of the same directory
#   the record view (bench_view, bench/gui/) -> goals of its own: the first
#                     rows shown and Ctrl+End each within 0.2 s, the peak
#                     memory of the whole program under 50 MB; hiding the
#                     deleted records and a search through every record are
#                     figures without a goal
#   reindex, pack of Clipper-layout tables -> Harbour's own reindex and pack
#                     (hbcheck, ../shared/oracles/hbcheck) on the same files
#   export to SQLite -> the sqlite3 shell's .import of the same data as CSV
#                     into a table of the same schema in a new database
#   export to PostgreSQL -> psql's \copy of that CSV into a table of the
#                     same schema, on a private server (initdb in a scratch
#                     directory under /tmp, a Unix socket of its own, no TCP;
#                     run as nobody when the benchmark runs as root)
#   export to CSV  -> tabledb dump of the same table into a file
#   verify of Clipper-layout tables -> tabledb's own reindex of the same
#                     files, on all cores and on two (goal: at most its time,
#                     within the sort budget, and no scratch space up to
#                     1,000,000 records)
#   pack of the table with its memo file -> cp + sync, on all cores and on
#                     two (there against cp + sync pinned to the same two
#                     cores; goal: at most 2x), and its time per record at
#                     the largest size against that at 1,000,000 (linear)
#   dump           -> the baseline build's dump of the same table
#                     (BENCH_BASELINE; goal: at most half its time, the same
#                     bytes, on all cores and on two; without a baseline a
#                     figure)
#   info of a small table in a directory of BENCH_DIR_FILES files -> the same
#                     info in a directory of 2 files (goal: at most 1.5x); a
#                     bare listing of the big directory is shown beside it
#   maintain --reindex all over BENCH_MANY_TABLES small tables of one
#                     directory (200 records, a two-tag CDX Harbour wrote) ->
#                     Harbour rebuilding them (goal: at most 3x).  Harbour is
#                     not in Debian and hbcheck takes one table a run, so the
#                     reference is built from two loops over the tables:
#                     hbcheck reindex of each table, and hbcheck started and
#                     ended without a table (its process and runtime start);
#                     the difference is Harbour's own work of one process
#                     rebuilding them all, and the goal is judged against it.
#                     Where bench/hb_reindex_many.prg is built (hbmk2, where
#                     Harbour is installed) that one process is timed and
#                     is the reference instead.
#                     tabledb reindex run once per table is a figure beside.
#                     Harbour checks a first, a middle and the last table
#                     of the result (hbcheck walk, as of its own result).
#
# Tables: dBASE IV with a .DBT memo file and a production .MDX with a
# character tag (NAME) and a numeric tag (AMOUNT), without a code page mark
# (info and count sample its text to detect one); the same table without
# the index (pack alone); a keyed Paradox 7 table with its .PX, a secondary
# index on Name and a .MB blob file.  Every tenth dBASE record is deleted.
# Clipper-layout tables (version 0x03, no memo) whose index files Harbour
# writes (hbcheck index): one NTX order on NAME; a structural CDX of two
# tags (AMOUNT, NAME) and of four (AMOUNT, NAME, DAY, CITY + DTOS(DAY)).
# Their reindex is also timed on two cores (taskset -c 0,1).  After the
# timed runs of a Tabulon row Harbour checks the result (untimed; see
# check_run), and every run's files must be byte-identical to the checked
# ones, on all cores and on two alike.
#
#   bench/run.sh [BUILD_DIR]
# Environment:
#   BENCH_QUICK=1    only 100,000 and 1,000,000 records (5 to 8 minutes
#                    instead of about 20)
#   BENCH_SIZES      record counts (default "100000 1000000 5000000"; empty:
#                    none, for the Harbour rows alone)
#   BENCH_EXPORT_SIZES  record counts of the export rows (default 1000000;
#                    empty: none); the table is the dBASE IV one with its
#                    memo file.  Without the sqlite3 shell or PostgreSQL's
#                    programs their rows are skipped, saying so
#   BENCH_MEM=1      also the peak memory of reindex at BENCH_MEM_RECORDS
#                    (default 10000000) records, dBASE and Paradox, against
#                    the sort budget
#   BENCH_REPS       runs per figure, the median time is kept (default 3)
#   BENCH_TABLES     tables in the listing directory (default 10000; 0: none)
#   BENCH_DIR_FILES  files in the directory of the info row (default 20000;
#                    0: none)
#   BENCH_MANY_TABLES  tables of the maintain rows (default 2000; 0: none)
#   BENCH_HB_SIZES   record counts of the Clipper-layout tables measured
#                    against Harbour (default "1000000 5000000"; with
#                    BENCH_QUICK=1 "1000000"; empty: none)
#   BENCH_HB_SEEK=0  skips Harbour's checks of the results (hbcheck walk of
#                    every order against that of Harbour's own result, and
#                    hbcheck seek, which takes minutes per million records
#                    and order)
#   BENCH_HB_SEEK_MAX, BENCH_HB_SEEK_ORDERS  the largest table (records,
#                    default 1000000, and orders, default 2) hbcheck seek
#                    checks: it looks every record up in every order and
#                    steps through the records of an equal key one by one,
#                    so the four-tag table with its date tag (about 80
#                    records a key at 1,000,000 records) did not finish in 20
#                    minutes; the walk checks every table
#   HB_REINDEX_MANY  bench/hb_reindex_many.prg built (default
#                    BUILD_DIR/bin/hb_reindex_many; absent: estimated)
#   HBCHECK          the hbcheck binary (default ../shared/oracles/hbcheck
#                    beside the repository); without it the Harbour rows
#                    are skipped, saying so
#   BENCH_BASELINE   another tabledb binary (an earlier build): its reindex
#                    and pack are timed on the same files as reference rows
#   TABULON_THREADS  threads of tabledb's maintenance (default: the cores
#                    the process may run on)
#   BENCH_DIR        scratch directory (default BUILD_DIR/bench-work; it
#                    needs about 6 GB at 5,000,000 records, 4.5 GB at
#                    10,000,000 with BENCH_MEM); removed at the end
#   BENCH_OUT        markdown copy of the table (default BUILD_DIR/bench-results.md)
# Figures are taken with a warm page cache; the machine's other load shows
# in them, so compare ratios rather than seconds.
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
bin="$build/bin"
if [ -n "${BENCH_SIZES+set}" ]; then
  sizes="$BENCH_SIZES"
elif [ "${BENCH_QUICK:-0}" = 1 ]; then
  sizes="100000 1000000"
else
  sizes="100000 1000000 5000000"
fi
if [ -n "${BENCH_HB_SIZES+set}" ]; then
  hb_sizes="$BENCH_HB_SIZES"
elif [ "${BENCH_QUICK:-0}" = 1 ]; then
  hb_sizes="1000000"
else
  hb_sizes="1000000 5000000"
fi
repo="$(cd "$(dirname "$0")/.." && pwd)"
hbcheck="${HBCHECK:-$repo/../shared/oracles/hbcheck}"
hb_many="${HB_REINDEX_MANY:-$bin/hb_reindex_many}"
baseline="${BENCH_BASELINE:-}"
if [ -n "$baseline" ] && [ ! -x "$baseline" ]; then
  echo "bench/run.sh: BENCH_BASELINE=$baseline is not an executable" >&2
  exit 2
fi
reps="${BENCH_REPS:-3}"
ntables="${BENCH_TABLES:-10000}"
dir_files="${BENCH_DIR_FILES:-20000}"
many_tables="${BENCH_MANY_TABLES:-2000}"
work="${BENCH_DIR:-$build/bench-work}"
out="${BENCH_OUT:-$build/bench-results.md}"
budget_mb=256   # the engine's default sort budget (xindex SortMemoryBudget)
for p in tabledb bench_gen bench_measure bench_keysort; do
  [ -x "$bin/$p" ] || { echo "bench/run.sh: $bin/$p is not built (make build)" >&2; exit 2; }
done
tabledb="$bin/tabledb"
rm -rf "$work"
mkdir -p "$work"
trap 'pg_stop; rm -rf "$work"' EXIT
# tabledb maintain's run log goes to the scratch directory, not the user's.
export XDG_STATE_HOME="$work/state"
# Scratch space: about 1.1 GB per million records at the largest size (the
# dBASE IV table set with its memo file and index, a fresh copy of it and
# the files a pack stages beside it; each set is removed before the next),
# at least 4.5 GB for BENCH_MEM (the 10,000,000-record tables and the files
# their rebuild stages).
largest="$(printf '%s\n' 0 $sizes $hb_sizes ${BENCH_EXPORT_SIZES-1000000} | sort -n | tail -1)"
need_mb=$((largest / 1000000 * 1100 + 500))
if [ "${BENCH_MEM:-0}" = 1 ]; then
  mem_mb=$((${BENCH_MEM_RECORDS:-10000000} / 1000000 * 450))
  [ "$mem_mb" -gt "$need_mb" ] && need_mb="$mem_mb"
fi
free_mb="$(df -Pm "$work" | awk 'NR==2 {print $4}')"
if [ "$free_mb" -lt "$need_mb" ]; then
  echo "bench/run.sh: $work has $free_mb MB free, the run needs about $need_mb MB (set BENCH_DIR)" >&2
  exit 2
fi
started=$SECONDS
load_start="$(cut -d' ' -f1-3 /proc/loadavg)"

rows=()   # "op|format|records|secs|peak_kb|ref|ref_secs|goal"
declare -A pack_dbt_secs=()  # records -> pack of the table with its memo file

# median TIMES... -> the middle value
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# measure SETUP -- COMMAND...: runs SETUP (untimed) then COMMAND, $reps
# times; sets m_secs (median), m_cpu (median processor seconds), m_kb
# (largest peak) and fails on a bad exit.  When after_each is set, that
# command runs (untimed) after every run.
after_each=""
measure() {
  local setup="$1"; shift; shift
  local times=() cpus=() kb=0 line s k rc c
  for ((r = 0; r < reps; r++)); do
    eval "$setup"
    line="$("$bin/bench_measure" "$@")"
    read -r s k rc c <<<"$line"
    if [ "$rc" != 0 ]; then echo "bench/run.sh: $* exited with $rc" >&2; exit 1; fi
    if [ -n "$after_each" ]; then $after_each; fi
    times+=("$s")
    cpus+=("$c")
    [ "$k" -gt "$kb" ] && kb="$k"
  done
  m_secs="$(median "${times[@]}")"
  m_cpu="$(median "${cpus[@]}")"
  m_kb="$kb"
}

add_row() { rows+=("$1|$2|$3|$4|$5|$6|$7|$8"); }

# view_rows FORMAT RECORDS TABLE: the record view of TABLE (bench_view,
# offscreen), $reps runs: the median of each time, the largest peak.
view_rows() {
  if [ ! -x "$bin/bench_view" ]; then
    echo "   the record view: skipped, bench_view is not built (no Qt)" >&2
    return
  fi
  local firsts=() ends=() hides=() finds=() kb=0 line f e h d k r
  for ((r = 0; r < reps; r++)); do
    if ! line="$(QT_QPA_PLATFORM=offscreen "$bin/bench_view" "$3" 2>/dev/null)"; then
      echo "bench/run.sh: bench_view $3 failed" >&2
      QT_QPA_PLATFORM=offscreen "$bin/bench_view" "$3" >/dev/null || true
      exit 1
    fi
    read -r f e h d k _ _ <<<"$line"
    firsts+=("$f") ends+=("$e") hides+=("$h") finds+=("$d")
    [ "$k" -gt "$kb" ] && kb="$k"
  done
  local first end
  first="$(median "${firsts[@]}")" end="$(median "${ends[@]}")"
  add_row "view: first rows" "$1" "$2" "$first" "$kb" "-" "$first" "view"
  add_row "view: Ctrl+End" "$1" "$2" "$end" "$kb" "-" "$end" "view"
  if [ "$1" != "${1#dbase}" ]; then
    local hide
    hide="$(median "${hides[@]}")"
    add_row "view: hide deleted" "$1" "$2" "$hide" "$kb" "-" "$hide" "figure"
  fi
  local find
  find="$(median "${finds[@]}")"
  add_row "view: find, absent" "$1" "$2" "$find" "$kb" "-" "$find" "figure"
}

# Fresh copies of a prepared table's files (in $work/gen/SET) in $work/run.
# Setups end with a sync, so no write-back of earlier files is still under
# way when the timed command syncs its own.
fresh() { rm -rf "$work/run"; mkdir -p "$work/run"; cp "$work/gen/$1"/* "$work/run/"; sync; }
copy_setup() { rm -rf "$work/copy"; mkdir -p "$work/copy"; sync; }
# copy_ref SET [PIN...]: the reference for pack and zap: cp + sync of every
# file of the set (run under PIN, e.g. taskset -c 0,1, when given).
copy_ref() {
  local set="$1"
  shift
  measure copy_setup -- "$@" bash -c 'cp "$1"/* "$2"/ && sync "$2"/*' _ "$work/gen/$set" "$work/copy"
  ref="$m_secs"
  rm -rf "$work/copy"
}
mb() { du -cm "$work/gen/$1"/* | tail -1 | cut -f1; }

# dump_rows FORMAT RECORDS TABLE: tabledb dump of TABLE, on all cores and
# on two, against the baseline build's dump of it (BENCH_BASELINE; without
# it the rows are figures).  The two dumps must give the same bytes.
dump_rows() {
  local f="$1" n="$2" t="$3" cores label bref
  for cores in all 2; do
    [ "$cores" = 2 ] && [ "$(nproc --all)" -lt 2 ] && continue
    local pin=()
    [ "$cores" = 2 ] && pin=(taskset -c 0,1)
    label="" && [ "$cores" = 2 ] && label=", 2 cores"
    if [ -n "$baseline" ]; then
      measure ":" -- "${pin[@]}" "$baseline" dump "$t"
      bref="$m_secs"
      add_row "dump, baseline$label" "$f" "$n" "$bref" "$m_kb" "-" "$bref" "reference"
      measure ":" -- "${pin[@]}" "$tabledb" dump "$t"
      add_row "dump$label" "$f" "$n" "$m_secs" "$m_kb" "dump, baseline$label" "$bref" "dump"
    else
      measure ":" -- "${pin[@]}" "$tabledb" dump "$t"
      add_row "dump$label" "$f" "$n" "$m_secs" "$m_kb" "-" "$m_secs" "figure"
    fi
  done
  if [ -n "$baseline" ] && ! cmp -s <("$baseline" dump "$t") <("$tabledb" dump "$t"); then
    echo "bench/run.sh: $f $n: tabledb dump writes other bytes than the baseline build's" >&2
    exit 1
  fi
}

# verify_rows FORMAT RECORDS TABLE REINDEX_SECS REINDEX_2CORE_SECS: tabledb
# verify of TABLE against tabledb's reindex of the same files, on all cores
# and on two.  Its note says whether the check spilled beyond the sort
# budget (up to 1,000,000 records it must not).
verify_rows() {
  local f="$1" n="$2" t="$3" spilled=0 said
  said="$("$tabledb" verify "$t" || true)"
  [[ "$said" == *"beyond its memory budget"* ]] && spilled=1
  local may=0 && [ "$n" -gt 1000000 ] && may=1
  measure ":" -- "$tabledb" verify "$t"
  add_row verify "$f" "$n" "$m_secs" "$m_kb" "reindex" "$4" "verify:$spilled:$may"
  if [ -n "$5" ]; then
    measure ":" -- taskset -c 0,1 "$tabledb" verify "$t"
    add_row "verify, 2 cores" "$f" "$n" "$m_secs" "$m_kb" "reindex, 2 cores" "$5" "verify:$spilled:$may"
  fi
  if [ -n "$baseline" ]; then
    measure ":" -- "$baseline" verify "$t"
    add_row "verify, baseline build" "$f" "$n" "$m_secs" "$m_kb" "reindex" "$4" "ratio"
  fi
}

bench_dbase() {  # RECORDS
  local n="$1"
  echo "== dBASE IV, $n records: generating" >&2
  mkdir -p "$work/gen/dbt" "$work/gen/mdx"
  "$bin/bench_gen" dbf "$work/gen/dbt/T.DBF" "$n" 0x8B 4
  cp "$work/gen/dbt"/* "$work/gen/mdx/"
  "$bin/bench_gen" mdx "$work/gen/mdx/T.DBF"
  "$tabledb" reindex "$work/gen/mdx/T.DBF"
  echo "   $(mb mdx) MB with the index; measuring" >&2

  # The table and its memo file, no index: pack alone.
  local f="dbase+dbt"
  copy_ref dbt
  add_row "cp + sync" "$f" "$n" "$ref" "$m_kb" "-" "$ref" "reference"
  measure "fresh dbt" -- rm "$work/run/T.DBF" "$work/run/T.DBT"
  local rm_dbt="$m_secs"
  add_row rm "$f" "$n" "$m_secs" "$m_kb" "-" "$m_secs" "reference"
  measure "fresh dbt" -- "$tabledb" pack "$work/run/T.DBF"
  add_row pack "$f" "$n" "$m_secs" "$m_kb" "cp + sync" "$ref" "pack:$rm_dbt"
  pack_dbt_secs[$n]="$m_secs"
  if [ "$(nproc --all)" -ge 2 ]; then
    # On two cores against cp + sync on the same two: other work on them
    # slows both alike.
    local ref_all="$ref" ref_two
    copy_ref dbt taskset -c 0,1
    ref_two="$ref" ref="$ref_all"
    add_row "cp + sync, 2 cores" "$f" "$n" "$ref_two" "$m_kb" "-" "$ref_two" "reference"
    measure "fresh dbt" -- taskset -c 0,1 "$tabledb" pack "$work/run/T.DBF"
    add_row "pack, 2 cores" "$f" "$n" "$m_secs" "$m_kb" "cp + sync, 2 cores" "$ref_two" "pack:$rm_dbt"
    if [ -n "$baseline" ]; then
      measure "fresh dbt" -- taskset -c 0,1 "$baseline" pack "$work/run/T.DBF"
      add_row "pack, baseline, 2 cores" "$f" "$n" "$m_secs" "$m_kb" "cp + sync, 2 cores" "$ref_two" "ratio"
    fi
  fi
  if [ -n "$baseline" ]; then
    measure "fresh dbt" -- "$baseline" pack "$work/run/T.DBF"
    add_row "pack, baseline build" "$f" "$n" "$m_secs" "$m_kb" "cp + sync" "$ref" "ratio"
  fi
  rm -rf "$work/gen/dbt" "$work/run"

  # With the production index of two tags.
  f="dbase+dbt+mdx"
  copy_ref mdx
  add_row "cp + sync" "$f" "$n" "$ref" "$m_kb" "-" "$ref" "reference"
  measure "fresh mdx" -- "$tabledb" pack "$work/run/T.DBF"
  add_row pack "$f" "$n" "$m_secs" "$m_kb" "cp + sync" "$ref" "pack-index"
  measure "fresh mdx" -- rm "$work/run/T.DBF" "$work/run/T.DBT" "$work/run/T.MDX"
  local rm_secs="$m_secs"
  add_row rm "$f" "$n" "$m_secs" "$m_kb" "-" "$m_secs" "reference"
  measure "fresh mdx" -- "$tabledb" zap "$work/run/T.DBF"
  add_row zap "$f" "$n" "$m_secs" "$m_kb" "cp + sync" "$ref" "zap:$rm_secs"
  fresh mdx
  measure ":" -- "$tabledb" info "$work/run/T.DBF"
  add_row info "$f" "$n" "$m_secs" "$m_kb" "cp + sync" "$ref" "0.2"
  measure ":" -- "$tabledb" count "$work/run/T.DBF"
  add_row count "$f" "$n" "$m_secs" "$m_kb" "cp + sync" "$ref" "0.2"
  dump_rows "$f" "$n" "$work/run/T.DBF"
  view_rows "$f" "$n" "$work/run/T.DBF"
  measure ":" -- "$bin/bench_keysort" dbf "$work/run/T.DBF" NAME AMOUNT
  local kref="$m_secs"
  add_row "key sort" "$f" "$n" "$kref" "$m_kb" "-" "$kref" "reference"
  measure ":" -- "$tabledb" reindex "$work/run/T.DBF"
  add_row reindex "$f" "$n" "$m_secs" "$m_kb" "key sort" "$kref" "reindex"
  rm -rf "$work/gen" "$work/run" "$work/copy"
}

bench_paradox() {  # RECORDS
  local n="$1" f="paradox+px+x+mb"
  echo "== Paradox 7, $n records: generating" >&2
  mkdir -p "$work/gen/px"
  "$bin/bench_gen" paradox "$work/gen/px/P.DB" "$n"
  echo "   $(mb px) MB; measuring" >&2
  copy_ref px
  add_row "cp + sync" "$f" "$n" "$ref" "$m_kb" "-" "$ref" "reference"
  measure "fresh px" -- bash -c 'rm "$1"/*' _ "$work/run"
  local rm_secs="$m_secs"
  add_row rm "$f" "$n" "$m_secs" "$m_kb" "-" "$m_secs" "reference"
  measure "fresh px" -- "$tabledb" zap "$work/run/P.DB"
  add_row zap "$f" "$n" "$m_secs" "$m_kb" "cp + sync" "$ref" "zap:$rm_secs"
  fresh px
  measure ":" -- "$tabledb" info "$work/run/P.DB"
  add_row info "$f" "$n" "$m_secs" "$m_kb" "cp + sync" "$ref" "0.2"
  measure ":" -- "$tabledb" count "$work/run/P.DB"
  add_row count "$f" "$n" "$m_secs" "$m_kb" "cp + sync" "$ref" "0.2"
  view_rows "$f" "$n" "$work/run/P.DB"
  measure ":" -- "$bin/bench_keysort" paradox "$work/run/P.DB" Id Name
  local kref="$m_secs"
  add_row "key sort" "$f" "$n" "$kref" "$m_kb" "-" "$kref" "reference"
  measure ":" -- "$tabledb" reindex "$work/run/P.DB"
  add_row reindex "$f" "$n" "$m_secs" "$m_kb" "key sort" "$kref" "reindex-bounded"
  if [ -n "$baseline" ]; then
    measure ":" -- "$baseline" reindex "$work/run/P.DB"
    add_row "reindex, baseline build" "$f" "$n" "$m_secs" "$m_kb" "key sort" "$kref" "ratio"
  fi
  rm -rf "$work/gen" "$work/run" "$work/copy"
}

# A private PostgreSQL server for the export rows: pg_start sets pg_sock
# (its socket directory) and pg_bin; pg_stop stops it and removes its files.
pg_dir="" pg_sock="" pg_bin=""
as_server() {
  if [ "$(id -u)" = 0 ]; then setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; else "$@"; fi
}
pg_start() {
  pg_bin="$(pg_config --bindir 2>/dev/null || true)"
  if [ ! -x "$pg_bin/initdb" ]; then
    pg_bin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)"
  fi
  [ -x "$pg_bin/initdb" ] && [ -x "$pg_bin/pg_ctl" ] || return 1
  pg_dir="$(mktemp -d /tmp/tabulon-bench-pg-XXXXXX)"
  chmod 711 "$pg_dir"
  mkdir -p "$pg_dir/data" "$pg_dir/sock" "$pg_dir/log"
  [ "$(id -u)" = 0 ] && chown nobody:nogroup "$pg_dir/data" "$pg_dir/sock" "$pg_dir/log"
  pg_sock="$pg_dir/sock"
  as_server env LC_ALL=C "$pg_bin/initdb" -D "$pg_dir/data" -U tabulon --auth=trust -E UTF8 \
    --locale=C --no-sync >"$pg_dir/log/initdb.log" 2>&1 || return 1
  as_server "$pg_bin/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/log/server.log" -w \
    -o "-k $pg_sock -p 5432 -c listen_addresses= -c fsync=off" start >/dev/null || return 1
}
pg_stop() {
  [ -n "$pg_dir" ] || return 0
  as_server "$pg_bin/pg_ctl" -D "$pg_dir/data" -m fast -w stop >/dev/null 2>&1 || true
  rm -rf "$pg_dir"
  pg_dir=""
}
psql_bench() { "$pg_bin/psql" -X -q -h "$pg_sock" -p 5432 -U tabulon -d bench "$@"; }

bench_export() {  # RECORDS
  local n="$1" f="dbase+dbt" e="$work/exp"
  echo "== export of the dBASE IV table, $n records: generating" >&2
  mkdir -p "$work/gen/exp" "$e"
  "$bin/bench_gen" dbf "$work/gen/exp/T.DBF" "$n" 0x8B 4
  local t="$work/gen/exp/T.DBF"
  # The data as CSV for the references, written by the export itself.
  "$tabledb" export "$t" --to "$e/T.csv" >/dev/null
  measure "rm -f $e/x.csv && sync" -- "$tabledb" export "$t" --to "$e/x.csv"
  local csv_secs="$m_secs" csv_kb="$m_kb"
  measure ":" -- bash -c '"$1" dump "$2" >"$3"' _ "$tabledb" "$t" "$e/dump.jsonl"
  add_row "tabledb dump" "$f" "$n" "$m_secs" "$m_kb" "-" "$m_secs" "reference"
  add_row "export to CSV" "$f" "$n" "$csv_secs" "$csv_kb" "tabledb dump" "$m_secs" "export"
  rm -f "$e/dump.jsonl" "$e/x.csv"
  if command -v sqlite3 >/dev/null; then
    "$tabledb" export "$t" --to "$e/schema.sqlite" >/dev/null
    sqlite3 "$e/schema.sqlite" .schema >"$e/schema.sql"
    measure "rm -f $e/ref.sqlite && sqlite3 $e/ref.sqlite <$e/schema.sql && sync" -- \
      sqlite3 "$e/ref.sqlite" ".import --csv --skip 1 $e/T.csv T"
    local ref="$m_secs"
    add_row "sqlite3 .import" "$f" "$n" "$ref" "$m_kb" "-" "$ref" "reference"
    measure "rm -f $e/x.sqlite && sync" -- "$tabledb" export "$t" --to "$e/x.sqlite"
    add_row "export to SQLite" "$f" "$n" "$m_secs" "$m_kb" "sqlite3 .import" "$ref" "export"
    rm -f "$e"/*.sqlite
  else
    echo "   export to SQLite: skipped, the sqlite3 shell is not installed" >&2
  fi
  if pg_start; then
    "$pg_bin/psql" -X -q -h "$pg_sock" -p 5432 -U tabulon -d postgres -c "CREATE DATABASE bench"
    local uri="postgresql:///bench?host=$pg_sock&port=5432&user=tabulon"
    "$tabledb" export "$t" --to "$uri" >/dev/null
    measure "psql_bench -c 'SET client_min_messages = warning; DROP TABLE IF EXISTS \"R\"; CREATE TABLE \"R\" (LIKE \"T\")'" -- \
      "$pg_bin/psql" -X -q -h "$pg_sock" -p 5432 -U tabulon -d bench \
      -c "\\copy \"R\" FROM '$e/T.csv' WITH (FORMAT csv, HEADER true)"
    local ref="$m_secs"
    add_row "psql \\copy" "$f" "$n" "$ref" "$m_kb" "-" "$ref" "reference"
    measure "psql_bench -c 'SET client_min_messages = warning; DROP TABLE IF EXISTS \"T\"'" -- "$tabledb" export "$t" --to "$uri"
    add_row "export to PostgreSQL" "$f" "$n" "$m_secs" "$m_kb" "psql \\copy" "$ref" "export"
    pg_stop
  else
    echo "   export to PostgreSQL: skipped, no PostgreSQL server could be started" >&2
    pg_stop
  fi
  rm -rf "$work/gen" "$e"
}

bench_listing() {
  [ "$ntables" -gt 0 ] || return 0
  echo "== $ntables tables in one directory" >&2
  mkdir -p "$work/tables"
  "$bin/bench_gen" tables "$work/tables" "$ntables"
  # Each run takes milliseconds, so a stray delay shows: take more of them.
  local keep="$reps"
  reps=$((reps < 9 ? 9 : reps))
  measure ":" -- ls -f "$work/tables"
  local lref="$m_secs"
  add_row "ls -f" "directory" "$ntables tables" "$lref" "$m_kb" "-" "$lref" "reference"
  measure ":" -- "$tabledb" list "$work/tables"
  add_row list "directory" "$ntables tables" "$m_secs" "$m_kb" "ls -f" "$lref" "list"
  reps="$keep"
  rm -rf "$work/tables"
}

# A small table of 200 records with a structural CDX of two tags (AMOUNT,
# NAME) that Harbour wrote, in $work/one (hbcheck needed).
small_cdx_table() {
  mkdir -p "$work/one"
  "$bin/bench_gen" dbf "$work/one/T.DBF" 200 0x03
  "$hbcheck" index "$work/one/T.DBF" AMOUNT AMOUNT
  "$hbcheck" index "$work/one/T.DBF" NAME NAME
}

# have_hbcheck ROWS: whether hbcheck is there (the small tables' index
# files are Harbour's); if not, says that ROWS are skipped.
have_hbcheck() {
  [ -x "$hbcheck" ] && return 0
  echo "== $1: skipped, hbcheck is absent ($hbcheck)" >&2
  return 1
}

# The cost of one table's open where the directory holds many files.
bench_crowded_dir() {
  [ "$dir_files" -gt 0 ] && have_hbcheck "info in a crowded directory" || return 0
  echo "== info of a small table: 2 files in its directory, and $dir_files" >&2
  small_cdx_table
  mkdir -p "$work/small" "$work/crowded"
  cp "$work/one"/* "$work/small/"
  cp "$work/one"/* "$work/crowded/"
  "$bin/bench_gen" copies "$work/one" "$work/crowded" $(((dir_files - 2) / 2))
  local keep="$reps" files
  reps=$((reps < 15 ? 15 : reps))
  files="$(ls -f "$work/crowded" | grep -cv '^\.\.\?$')"
  measure ":" -- "$tabledb" info "$work/small/T.DBF"
  local iref="$m_secs"
  add_row "info, 2 files" "directory" "200 records" "$iref" "$m_kb" "-" "$iref" "reference"
  measure ":" -- ls -f "$work/crowded"
  add_row "ls -f" "directory" "$files files" "$m_secs" "$m_kb" "-" "$m_secs" "reference"
  measure ":" -- "$tabledb" info "$work/crowded/T.DBF"
  add_row "info, $files files" "directory" "200 records" "$m_secs" "$m_kb" "info, 2 files" "$iref" "dir:1.5"
  if [ -n "$baseline" ]; then
    measure ":" -- "$baseline" info "$work/crowded/T.DBF"
    add_row "info, $files files, baseline build" "directory" "200 records" "$m_secs" "$m_kb" "info, 2 files" "$iref" "ratio"
  fi
  reps="$keep"
  rm -rf "$work/one" "$work/small" "$work/crowded"
}

# loop_over DIR COMMAND...: COMMAND TABLE for every table of DIR, its exit
# status not asked (hbcheck alone exits 2).
loop_script='for t in "$1"/*.DBF; do "${@:2}" "$t" >/dev/null 2>&1; done; exit 0'
# hbcheck without a table: its process and its runtime, started and ended.
start_script='for t in "$1"/*.DBF; do "$2" >/dev/null 2>&1; done; exit 0'

bench_many_tables() {
  [ "$many_tables" -gt 0 ] && have_hbcheck "$many_tables small tables" || return 0
  echo "== $many_tables small tables of one directory: generating" >&2
  small_cdx_table
  mkdir -p "$work/gen/many"
  "$bin/bench_gen" copies "$work/one" "$work/gen/many" "$many_tables"
  rm -rf "$work/one"
  local f="clipper+cdx 2 tags" n="$many_tables tables" mid last
  mid="$(printf 'T%05d.DBF' $(((many_tables + 1) / 2)))"
  last="$(printf 'T%05d.DBF' "$many_tables")"
  measure "fresh many" -- bash -c "$start_script" _ "$work/run" "$hbcheck"
  local start_cpu="$m_cpu"
  add_row "hbcheck start, each table" "$f" "$n" "$m_secs" "$m_kb" "-" "$m_secs" "reference"
  measure "fresh many" -- bash -c "$loop_script" _ "$work/run" "$hbcheck" reindex
  local hb_loop="$m_secs" loop_cpu="$m_cpu"
  add_row "Harbour reindex, each table" "$f" "$n" "$m_secs" "$m_kb" "-" "$m_secs" "reference"
  # Harbour neither syncs nor reads back, so its one process would take
  # about the processor time of its work: that of the loop of reindexes
  # less that of the loop of bare starts (the same processes, the same
  # shell), which the machine's other load disturbs less than wall time.
  local hb_work hb_one="Harbour reindex, one process"
  hb_work="$(awk -v a="$loop_cpu" -v b="$start_cpu" 'BEGIN { d = a - b; if (d < 0.001) d = 0.001; printf "%.6f", d }')"
  if [ -x "$hb_many" ]; then
    # Where bench/hb_reindex_many.prg is built, its one process is timed
    # and is the reference; the estimate stays beside it.
    add_row "Harbour reindex, one process, estimated" "$f" "$n" "$hb_work" 0 "-" "$hb_work" "reference"
    measure "fresh many" -- "$hb_many" "$work/run"
    hb_work="$m_secs"
    add_row "$hb_one (hb_reindex_many)" "$f" "$n" "$hb_work" "$m_kb" "-" "$hb_work" "reference"
  else
    echo "   $hb_many is not built (bench/hb_reindex_many.prg): Harbour's one process is estimated" >&2
    add_row "$hb_one, estimated" "$f" "$n" "$hb_work" 0 "-" "$hb_work" "reference"
  fi
  local t want=() got=()
  for t in T00001.DBF "$mid" "$last"; do want+=("$(walk_digest_of "$work/run/$t")"); done
  measure "fresh many" -- "$tabledb" maintain "$work/run" --reindex all
  for t in T00001.DBF "$mid" "$last"; do got+=("$(walk_digest_of "$work/run/$t")"); done
  if [ "${want[*]}" != "${got[*]}" ]; then
    echo "bench/run.sh: maintain --reindex all: hbcheck walk differs from Harbour's own result" >&2
    exit 1
  fi
  echo "   maintain --reindex all: hbcheck walk of $mid and two more: as of Harbour's own" >&2
  add_row "maintain --reindex all" "$f" "$n" "$m_secs" "$m_kb" "$hb_one" "$hb_work" "hb:3"
  add_row "maintain --reindex all" "$f" "$n" "$m_secs" "$m_kb" "Harbour reindex, each table" "$hb_loop" "ratio"
  # The same on tmpfs, where a sync costs nothing: what the commit's syncs
  # (six a table, Harbour none) take of the figure above.
  local shm
  if shm="$(mktemp -d /dev/shm/tabulon-bench-XXXXXX 2>/dev/null)"; then
    measure "rm -rf $shm/run; mkdir $shm/run; cp $work/gen/many/* $shm/run/" -- \
      "$tabledb" maintain "$shm/run" --reindex all
    add_row "maintain --reindex all, tmpfs" "$f" "$n" "$m_secs" "$m_kb" "$hb_one" "$hb_work" "ratio"
    rm -rf "$shm"
  fi
  local keep="$reps"
  reps=1
  measure "fresh many" -- bash -c "$loop_script" _ "$work/run" "$tabledb" reindex
  add_row "tabledb reindex, each table" "$f" "$n" "$m_secs" "$m_kb" "Harbour reindex, each table" "$hb_loop" "ratio"
  if [ -n "$baseline" ]; then
    measure "fresh many" -- bash -c "$loop_script" _ "$work/run" "$baseline" reindex
    add_row "reindex, each table, baseline build" "$f" "$n" "$m_secs" "$m_kb" "Harbour reindex, each table" "$hb_loop" "ratio"
  fi
  reps="$keep"
  rm -rf "$work/gen" "$work/run"
}

# The Clipper-layout tables against Harbour.  check_run (as after_each)
# compares the files of $work/run with those of the first checked run of
# the same work (check_key).  That first result is checked by Harbour: its
# walk of every order (keys and record numbers, in order) must be the walk
# of Harbour's own result of the same work on the same files, and up to
# BENCH_HB_SEEK_MAX records and BENCH_HB_SEEK_ORDERS orders hbcheck seek must
# pass on it.
declare -A want_sums=() hb_walks=()
check_key="" check_n=0 check_orders=0 hb_index=""
# hb_args DIR: the index files hbcheck opens besides the structural one.
hb_args() { if [ -n "$hb_index" ]; then printf '%s\n' --index "$1/$hb_index"; fi; }
# walk_digest_of TABLE: the md5 of hbcheck walk over the orders of its CDX.
walk_digest_of() { "$hbcheck" walk "$1" | md5sum | cut -d' ' -f1; }
# walk_digest DIR: the md5 of hbcheck walk over every order of DIR/T.DBF.
walk_digest() {
  local args
  mapfile -t args < <(hb_args "$1")
  "$hbcheck" walk "$1/T.DBF" "${args[@]}" | md5sum | cut -d' ' -f1
}
check_run() {
  local sums args
  sums="$(cd "$work/run" && md5sum -- *)"
  if [ -z "${want_sums[$check_key]:-}" ]; then
    if [ "${BENCH_HB_SEEK:-1}" != 0 ]; then
      local walk
      walk="$(walk_digest "$work/run")"
      if [ "$walk" != "${hb_walks[$check_key]}" ]; then
        echo "bench/run.sh: $check_key: hbcheck walk of the result differs from Harbour's own" >&2
        exit 1
      fi
      echo "   $check_key: hbcheck walk: the same as of Harbour's own result" >&2
      if [ "$check_n" -le "${BENCH_HB_SEEK_MAX:-1000000}" ] &&
        [ "$check_orders" -le "${BENCH_HB_SEEK_ORDERS:-2}" ]; then
        local out
        mapfile -t args < <(hb_args "$work/run")
        if ! out="$("$hbcheck" seek "$work/run/T.DBF" "${args[@]}" 2>&1)"; then
          echo "bench/run.sh: hbcheck seek fails on the result of $check_key:" >&2
          printf '%s\n' "$out" | tail -5 >&2
          exit 1
        fi
        echo "   $check_key: hbcheck seek: $(printf '%s\n' "$out" | tail -1)" >&2
      fi
    fi
    want_sums[$check_key]="$sums"
  elif [ "$sums" != "${want_sums[$check_key]}" ]; then
    echo "bench/run.sh: $check_key: the files differ from those of the first run" >&2
    diff <(printf '%s\n' "${want_sums[$check_key]}") <(printf '%s\n' "$sums") >&2 || true
    exit 1
  fi
}
# The same for the baseline build: a difference is reported, not fatal.
check_baseline() {
  local sums
  sums="$(cd "$work/run" && md5sum -- *)"
  if [ -n "${want_sums[$check_key]:-}" ] && [ "$sums" != "${want_sums[$check_key]}" ]; then
    echo "   $check_key: the baseline build's files differ from this build's:" >&2
    diff <(printf '%s\n' "${want_sums[$check_key]}") <(printf '%s\n' "$sums") >&2 || true
  fi
}

# tabulon_orders SET: the number of index orders tabledb finds in the set.
tabulon_orders() {
  "$tabledb" info "$work/gen/$1/T.DBF" | awk '/^Indexes:/ {print $2}'
}

bench_clipper() {  # RECORDS
  local n="$1"
  if [ ! -x "$hbcheck" ]; then
    echo "== Clipper-layout tables, $n records: skipped, hbcheck is absent ($hbcheck)" >&2
    return
  fi
  echo "== Clipper-layout tables (0x03), $n records: generating" >&2
  mkdir -p "$work/gen/ntx" "$work/gen/cdx2" "$work/gen/cdx4"
  "$bin/bench_gen" dbf "$work/gen/ntx/T.DBF" "$n" 0x03
  cp "$work/gen/ntx/T.DBF" "$work/gen/cdx2/"
  "$hbcheck" index "$work/gen/ntx/T.DBF" NAME --rdd DBFNTX --to "$work/gen/ntx/T.NTX"
  "$hbcheck" index "$work/gen/cdx2/T.DBF" AMOUNT AMOUNT
  "$hbcheck" index "$work/gen/cdx2/T.DBF" NAME NAME
  cp "$work/gen/cdx2"/* "$work/gen/cdx4/"
  "$hbcheck" index "$work/gen/cdx4/T.DBF" DAY DAY
  "$hbcheck" index "$work/gen/cdx4/T.DBF" "CITY+DTOS(DAY)" CITYDAY
  local set orders f hb
  check_n="$n"
  for set in ntx cdx2 cdx4; do
    case "$set" in
      ntx) orders=1 f="clipper+ntx" hb_index=T.NTX ;;
      cdx2) orders=2 f="clipper+cdx 2 tags" hb_index="" ;;
      cdx4) orders=4 f="clipper+cdx 4 tags" hb_index="" ;;
    esac
    check_orders="$orders"
    mapfile -t hb < <(hb_args "$work/run")
    echo "   $f: $(mb "$set") MB; measuring" >&2
    measure "fresh $set" -- "$hbcheck" reindex "$work/run/T.DBF" "${hb[@]}"
    local hb_re="$m_secs"
    add_row "Harbour reindex" "$f" "$n" "$m_secs" "$m_kb" "-" "$m_secs" "reference"
    [ "${BENCH_HB_SEEK:-1}" != 0 ] && hb_walks["$set $n reindex"]="$(walk_digest "$work/run")"
    measure "fresh $set" -- "$hbcheck" pack "$work/run/T.DBF" "${hb[@]}"
    local hb_pack="$m_secs"
    add_row "Harbour pack" "$f" "$n" "$m_secs" "$m_kb" "-" "$m_secs" "reference"
    [ "${BENCH_HB_SEEK:-1}" != 0 ] && hb_walks["$set $n pack"]="$(walk_digest "$work/run")"
    local found
    found="$(tabulon_orders "$set")"
    if [ "$found" != "$orders" ]; then
      echo "   $f: skipped for Tabulon: tabledb finds ${found:-no} of its $orders orders" >&2
      continue
    fi
    after_each=check_run
    check_key="$set $n reindex"
    measure "fresh $set" -- "$tabledb" reindex "$work/run/T.DBF"
    add_row reindex "$f" "$n" "$m_secs" "$m_kb" "Harbour reindex" "$hb_re" "hb:0.7"
    local re_all="$m_secs" re_two=""
    if [ "$(nproc --all)" -ge 2 ]; then
      measure "fresh $set" -- taskset -c 0,1 "$tabledb" reindex "$work/run/T.DBF"
      add_row "reindex, 2 cores" "$f" "$n" "$m_secs" "$m_kb" "Harbour reindex" "$hb_re" "hb:1.0"
      re_two="$m_secs"
    fi
    after_each=""
    verify_rows "$f" "$n" "$work/gen/$set/T.DBF" "$re_all" "$re_two"
    after_each=check_run
    check_key="$set $n pack"
    measure "fresh $set" -- "$tabledb" pack "$work/run/T.DBF"
    add_row pack "$f" "$n" "$m_secs" "$m_kb" "Harbour pack" "$hb_pack" "hb:0.25"
    if [ -n "$baseline" ] &&
      [ "$("$baseline" info "$work/gen/$set/T.DBF" | awk '/^Indexes:/ {print $2}')" != "$orders" ]; then
      echo "   $f: no baseline rows: the baseline build does not find the $orders orders" >&2
    elif [ -n "$baseline" ]; then
      after_each=check_baseline
      check_key="$set $n reindex"
      measure "fresh $set" -- "$baseline" reindex "$work/run/T.DBF"
      add_row "reindex, baseline build" "$f" "$n" "$m_secs" "$m_kb" "Harbour reindex" "$hb_re" "ratio"
      measure "fresh $set" -- taskset -c 0,1 "$baseline" reindex "$work/run/T.DBF"
      add_row "reindex, baseline, 2 cores" "$f" "$n" "$m_secs" "$m_kb" "Harbour reindex" "$hb_re" "ratio"
      check_key="$set $n pack"
      measure "fresh $set" -- "$baseline" pack "$work/run/T.DBF"
      add_row "pack, baseline build" "$f" "$n" "$m_secs" "$m_kb" "Harbour pack" "$hb_pack" "ratio"
    fi
    after_each=""
  done
  rm -rf "$work/gen" "$work/run" "$work/copy"
}

bench_memory() {  # RECORDS: reindex beyond the sort budget, one run
  local n="$1" f="dbase+dbt+mdx"
  echo "== dBASE IV, $n records, reindex memory: generating" >&2
  mkdir -p "$work/gen/big"
  "$bin/bench_gen" dbf "$work/gen/big/T.DBF" "$n" 0x8B 1000
  "$bin/bench_gen" mdx "$work/gen/big/T.DBF"
  local keep="$reps"
  reps=1
  measure ":" -- "$bin/bench_keysort" dbf "$work/gen/big/T.DBF" NAME AMOUNT
  local kref="$m_secs"
  add_row "key sort" "$f" "$n" "$kref" "$m_kb" "-" "$kref" "reference"
  measure ":" -- "$tabledb" reindex "$work/gen/big/T.DBF"
  add_row reindex "$f" "$n" "$m_secs" "$m_kb" "key sort" "$kref" "reindex-memory"
  rm -rf "$work/gen"
  # The Paradox table of the same size (its generator holds the rows in
  # memory: about 7 GB at 10,000,000 records).
  f="paradox+px+x+mb"
  echo "== Paradox 7, $n records, reindex memory: generating" >&2
  mkdir -p "$work/gen/pxbig"
  "$bin/bench_gen" paradox "$work/gen/pxbig/P.DB" "$n"
  measure ":" -- "$bin/bench_keysort" paradox "$work/gen/pxbig/P.DB" Id Name
  kref="$m_secs"
  add_row "key sort" "$f" "$n" "$kref" "$m_kb" "-" "$kref" "reference"
  measure ":" -- "$tabledb" reindex "$work/gen/pxbig/P.DB"
  add_row reindex "$f" "$n" "$m_secs" "$m_kb" "key sort" "$kref" "reindex-memory"
  if [ -n "$baseline" ]; then
    measure ":" -- "$baseline" reindex "$work/gen/pxbig/P.DB"
    add_row "reindex, baseline build" "$f" "$n" "$m_secs" "$m_kb" "key sort" "$kref" "ratio"
  fi
  reps="$keep"
  rm -rf "$work/gen"
}

for n in $sizes; do
  bench_dbase "$n"
  bench_paradox "$n"
done
for n in ${BENCH_EXPORT_SIZES-1000000}; do
  bench_export "$n"
done
for n in $hb_sizes; do
  bench_clipper "$n"
done
bench_listing
bench_crowded_dir
bench_many_tables
[ "${BENCH_MEM:-0}" = 1 ] && bench_memory "${BENCH_MEM_RECORDS:-10000000}"
# Pack of the table with its memo file grows linearly with the table: its
# time per record at the largest size against that at 1,000,000 records.
largest_dbt="$(printf '%s\n' 0 "${!pack_dbt_secs[@]}" | sort -n | tail -1)"
if [ -n "${pack_dbt_secs[1000000]:-}" ] && [ "$largest_dbt" -gt 1000000 ]; then
  growth="$(awk -v a="${pack_dbt_secs[$largest_dbt]}" -v b="${pack_dbt_secs[1000000]}" \
    -v n="$largest_dbt" 'BEGIN { printf "%.3f", (a / n) / (b / 1000000) }')"
  add_row "pack, time per record" "dbase+dbt" "$largest_dbt / 1000000" "$growth" 0 "1000000" 1 "linear"
fi

# Verdicts.  zap: its own work, the time beyond rm of the old files, at
# each size against that at the smallest size of the same format (flat: at
# most twice it, or within 50 ms).
smallest="$(printf '%s\n' $sizes | sort -n | head -1)"
zap_base() {  # FORMAT -> seconds of zap beyond rm at the smallest size
  local r op fmt n s goal
  for r in "${rows[@]}"; do
    IFS='|' read -r op fmt n s _ _ _ goal <<<"$r"
    if [ "$op" = zap ] && [ "$fmt" = "$1" ] && [ "$n" = "$smallest" ]; then
      awk -v s="$s" -v g="${goal#zap:}" 'BEGIN { d = s - g; if (d < 0) d = 0; printf "%.6f", d }'
      return
    fi
  done
  echo 0
}
verdict() {  # GOAL SECS KB REF_SECS FORMAT -> "goal text|met?"
  awk -v goal="$1" -v s="$2" -v kb="$3" -v ref="$4" -v zb="$(zap_base "$5")" -v budget="$budget_mb" '
    function yes(c) { return c ? "met" : "NOT MET" }
    BEGIN {
      mbytes = kb / 1024; r = ref > 0 ? s / ref : 0
      if (goal == "reference" || goal == "ratio" || goal == "figure") { print "-|-"; exit }
      if (goal == "view") { printf "<= 0.2 s, peak < 50 MB|%s\n", yes(s <= 0.2 && mbytes < 50); exit }
      if (goal ~ /^pack:/) {
        own = ref > 0 ? (s - substr(goal, 6)) / ref : 0
        printf "<= 2x, < 64 MB (<= 1.5x: %s; beyond rm of the old files: %.2fx)|%s\n", r <= 1.5 ? "met" : "not met", own, yes(r <= 2.0 && mbytes < 64); exit
      }
      if (goal ~ /^verify:/) {
        split(goal, v, ":")
        printf "<= 1x reindex, peak <= %d MB budget + 64 MB, %s|%s\n", budget, v[2] ? "spilled beyond the budget" : "no scratch", yes(r <= 1.0 && mbytes <= budget + 64 && (v[2] == 0 || v[3] == 1)); exit
      }
      if (goal == "dump") { printf "<= 0.5x, the same bytes|%s\n", yes(r <= 0.5); exit }
      if (goal == "linear") { printf "<= 1.25 (linear)|%s\n", yes(s <= 1.25); exit }
      if (goal == "pack-index") { printf "<= 1.5x, peak <= %d MB budget + 64 MB|%s\n", budget, yes(r <= 1.5 && mbytes <= budget + 64); exit }
      if (goal == "reindex") { printf "<= 2x|%s\n", yes(r <= 2.0); exit }
      if (goal == "reindex-bounded") { printf "<= 2x, peak <= %d MB budget + 64 MB|%s\n", budget, yes(r <= 2.0 && mbytes <= budget + 64); exit }
      if (goal == "reindex-memory") { printf "peak <= %d MB budget + 64 MB|%s\n", budget, yes(mbytes <= budget + 64); exit }
      if (goal ~ /^hb:/) {
        g = substr(goal, 4) + 0
        printf "<= %sx Harbour|%s\n", substr(goal, 4), yes(r <= g); exit
      }
      if (goal == "list") { printf "<= 2x|%s\n", yes(r <= 2.0); exit }
      if (goal == "export") { printf "<= 1x, < 64 MB|%s\n", yes(r <= 1.0 && mbytes < 64); exit }
      if (goal ~ /^dir:/) {
        g = substr(goal, 5) + 0
        printf "<= %sx the 2-file directory|%s\n", substr(goal, 5), yes(r <= g); exit
      }
      if (goal == "0.2") { printf "<= 0.2x|%s\n", yes(r <= 0.2); exit }
      if (goal ~ /^zap:/) {
        own = s - substr(goal, 5); if (own < 0) own = 0
        printf "flat: %.3f s beyond rm; <= 2x (or +50 ms) the smallest table|%s\n", own, yes(own <= 2 * zb || own - zb <= 0.05); exit
      }
      print goal "|?"
    }'
}

cpuinfo() { grep -m1 "^$1" /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'; }
machine_cpu="$(cpuinfo 'model name') (family $(cpuinfo 'cpu family') model $(cpuinfo 'model'))"
disk="$(df --output=source "$work" | tail -1)"
blk="/sys/block/$(basename "$disk")"
if [ "$(cat "$blk/device/vendor" 2>/dev/null)" = 0x1af4 ]; then
  disk="$disk, a virtio disk"
elif [ -r "$blk/device/model" ]; then
  disk="$disk, $(sed 's/ *$//' "$blk/device/model")"
fi
machine="$(uname -srm); $machine_cpu; $(nproc) cores (tabledb threads: ${TABULON_THREADS:-one per core}); $(awk '/MemTotal/ {printf "%.1f GB RAM", $2/1048576}' /proc/meminfo); scratch on $(df --output=fstype "$work" | tail -1) ($disk); load average at the start $load_start, at the end $(cut -d' ' -f1-3 /proc/loadavg)"
elapsed=$((SECONDS - started))
table=()
for r in "${rows[@]}"; do
  IFS='|' read -r op fmt n s kb refname refs goal <<<"$r"
  IFS='|' read -r goaltext met <<<"$(verdict "$goal" "$s" "$kb" "$refs" "$fmt")"
  ratio="$(awk -v a="$s" -v b="$refs" -v g="$goal" 'BEGIN { if (g == "reference" || g == "view" || g == "figure") print "-"; else if (b > 0) printf "%.2f", a / b; else print "-" }')"
  table+=("$op|$fmt|$n|$(printf '%.3f' "$s")|$(awk -v k="$kb" 'BEGIN{printf "%.1f", k/1024}')|$refname|$(printf '%.3f' "$refs")|$ratio|$goaltext|$met")
done
{
  echo "Run of $(date -u '+%Y-%m-%d %H:%M UTC'), median of $reps runs per figure (at least 9 for the listing, one for the reindex-memory row), ${elapsed} s in all."
  echo "Machine: $machine"
  echo
  echo "| operation | format | records | time (s) | peak memory (MB) | reference | reference (s) | ratio | goal | verdict |"
  echo "|---|---|---|---:|---:|---|---:|---:|---|---|"
  for r in "${table[@]}"; do
    IFS='|' read -r op fmt n s m refname refs rat goal met <<<"$r"
    echo "| $op | $fmt | $n | $s | $m | $refname | $refs | $rat | $goal | $met |"
  done
} >"$out"
echo
printf '%-9s %-16s %-13s %8s %8s  %-9s %8s %6s  %-9s %s\n' operation format records "time s" "peak MB" reference "ref s" ratio verdict goal
for r in "${table[@]}"; do
  IFS='|' read -r op fmt n s m refname refs rat goal met <<<"$r"
  printf '%-9s %-16s %-13s %8s %8s  %-9s %8s %6s  %-9s %s\n' "$op" "$fmt" "$n" "$s" "$m" "$refname" "$refs" "$rat" "$met" "$goal"
done
echo
echo "Machine: $machine"
echo "${elapsed} s; markdown copy: $out"
