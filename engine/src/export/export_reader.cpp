// Reading one table for an export, read again while another program
// changes it; see engine/export_reader.h.
#include "engine/export_reader.h"

#include <system_error>
#include <thread>

#include "core/first_few.h"
#include "engine/error.h"
#include "export/change_stamp.h"
#include "export/row_pipeline.h"

namespace engine::exporting {
namespace {

constexpr int64_t kProgressEvery = 4096;
// From this many records on, the table is read on a thread of its own
// while the caller's thread writes (row_pipeline.h); smaller ones are read
// where they are written.
constexpr int64_t kThreadedFrom = 20000;
constexpr size_t kBatchRows = 2048;
constexpr size_t kQueuedBatches = 4;

// Every record of `handle` the plan wants, converted, to `emit` (on the
// calling thread) until it returns false; the problems into `out`.
void Produce(TableHandle& handle, const TablePlan& plan, TableReading* out,
             const std::function<bool(const Row&)>& emit) {
  RowConverter convert(plan);
  Row row;
  std::vector<ValueProblem> problems;
  handle.ScanRecords([&](const Record& r) {
    if (r.deleted && !plan.deleted_rows) return true;
    problems.clear();
    convert.Convert(r, &row, &problems);
    for (auto& p : problems)
      core::KeepFirstFew(out->problems, out->problem_count, kMaxProblems, std::move(p));
    return emit(row);
  });
  out->values_without_nul = convert.values_without_nul();
}

// The rows of `handle` into the sink, the reading on a thread of its own.
// False when no thread could be had (nothing was read then).
bool ReadOnThread(TableHandle& handle, const TablePlan& plan, TableReading* out,
                  const std::function<void(const Row&)>& write) {
  RowQueue queue(kQueuedBatches);
  auto produce = [&] {
    std::exception_ptr error;
    try {
      RowBatch batch;
      Produce(handle, plan, out, [&](const Row& row) {
        batch.Add(row);
        if (batch.size() < kBatchRows) return true;
        batch.Seal();
        const bool more = queue.Push(std::move(batch));
        batch = RowBatch();
        return more;
      });
      batch.Seal();
      if (batch.size() > 0) queue.Push(std::move(batch));
    } catch (...) {
      error = std::current_exception();
    }
    queue.Finish(error);
  };
  std::thread producer;
  try {
    producer = std::thread(produce);
  } catch (const std::system_error&) {
    return false;  // the process may start no more threads: read in this one
  }
  // However the writing ends, the reader is stopped and waited for.
  struct Joiner {
    RowQueue& queue;
    std::thread& thread;
    ~Joiner() {
      queue.Stop();
      thread.join();
    }
  } joiner{queue, producer};
  RowBatch batch;
  Row row;
  while (queue.Pop(&batch))
    for (size_t i = 0; i < batch.size(); ++i) {
      batch.Get(i, &row);
      write(row);
    }
  return true;
}

// One reading: open, plan, every record into the sink.  Leaves the sink's
// table begun (the caller ends or abandons it).
void ReadOnce(const Database& db, const std::string& table, const OpenOptions& options,
              RowSink& sink, const ReadHooks& hooks, TableReading* out, bool* begun) {
  auto handle = db.OpenTable(table, false, options);
  out->plan = hooks.plan(*handle);
  const TableStructure& st = handle->structure();
  const int64_t total = st.live_records + (out->plan.deleted_rows ? st.deleted_records : 0);
  out->rows = 0;
  out->problems.clear();
  out->problem_count = 0;
  *begun = true;
  sink.BeginTable(out->plan);
  if (hooks.progress) hooks.progress(0, total);
  auto write = [&](const Row& row) {
    sink.WriteRow(row);
    ++out->rows;
    if (hooks.progress && out->rows % kProgressEvery == 0) hooks.progress(out->rows, total);
  };
  if (total < kThreadedFrom || !ReadOnThread(*handle, out->plan, out, write))
    Produce(*handle, out->plan, out, [&](const Row& row) {
      write(row);
      return true;
    });
  if (hooks.progress) hooks.progress(out->rows, total);
}

void Abandon(RowSink& sink, bool begun) {
  if (!begun) return;
  try {
    sink.AbandonTable();
  } catch (...) {
    // The error that led here is the one to report.
  }
}

}  // namespace

TableReading ReadTableForExport(const Database& db, const std::string& table,
                                const OpenOptions& given, RowSink& sink, const ReadHooks& hooks) {
  OpenOptions options = given;
  options.exact_values = true;
  options.sequential = true;
  TableReading out;
  for (int reading = 1;; ++reading) {
    out.readings = reading;
    const ChangeStamp before = StampTable(db.fs(), db.directory(), table);
    bool begun = false;
    try {
      ReadOnce(db, table, options, sink, hooks, &out, &begun);
    } catch (const Error&) {
      // A table another program is rewriting may fail to read half way:
      // read again while it changes, else the error stands.
      Abandon(sink, begun);
      if (reading < kMaxReadings && !(StampTable(db.fs(), db.directory(), table) == before))
        continue;
      throw;
    } catch (...) {
      Abandon(sink, begun);
      throw;
    }
    const bool same = StampTable(db.fs(), db.directory(), table) == before;
    if (same || reading == kMaxReadings) {
      out.changed = !same;
      try {
        sink.EndTable();
      } catch (...) {
        Abandon(sink, true);
        throw;
      }
      return out;
    }
    sink.AbandonTable();
  }
}

}  // namespace engine::exporting
