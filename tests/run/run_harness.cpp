// The Perform run's test harness (see run_harness.h).
#include "run_harness.h"

#include <QVariant>
#include <algorithm>

#include "engine/dbf_writer.h"
#include "engine/error.h"
#include "engine/table.h"
#include "platform/dialogs.h"

namespace run_testing {

namespace {

// Wraps an opened file so that writes, truncation, syncing and locking reach the hook first. Reads
// are not overridden here and so never reach it.
class WatchedFile : public testing_support::ForwardingFile {
 public:
  WatchedFile(std::unique_ptr<engine::File> base, WatchedFileSystem* fs)
      : ForwardingFile(std::move(base)), fs_(fs) {}
  void WriteAt(uint64_t off, const void* buf, size_t n) override {
    // The hook runs before the forwarded call, so when it throws, nothing has been written.
    fs_->Call("write", path());
    ForwardingFile::WriteAt(off, buf, n);
  }
  void Truncate(uint64_t size) override {
    fs_->Call("truncate", path());
    ForwardingFile::Truncate(size);
  }
  void Sync() override {
    fs_->Call("sync", path());
    ForwardingFile::Sync();
  }
  bool TryLock(engine::LockMode mode) override {
    // A hook that throws here makes the lock attempt fail with an error, which differs from the
    // false that TryLock can return.
    fs_->Call("lock", path());
    return ForwardingFile::TryLock(mode);
  }

 private:
  // Not owned: the file system has to outlive each file it opened.
  WatchedFileSystem* fs_;
};

}  // namespace

std::unique_ptr<engine::File> WatchedFileSystem::Open(const std::string& path,
                                                      engine::OpenMode mode) {
  // Only kCreateNew is told as "create"; the other modes are "open". A throwing hook stops the
  // call before a file is opened or made.
  Call(mode == engine::OpenMode::kCreateNew ? "create" : "open", path);
  return std::make_unique<WatchedFile>(ForwardingFileSystem::Open(path, mode), this);
}

bool WatchedFileSystem::Stat(const std::string& path, engine::FileStat* out) {
  Call("stat", path);
  return ForwardingFileSystem::Stat(path, out);
}

std::vector<engine::DirEntry> WatchedFileSystem::ListDirectory(const std::string& dir) {
  Call("list", dir);
  return ForwardingFileSystem::ListDirectory(dir);
}

void WatchedFileSystem::Rename(const std::string& from, const std::string& to) {
  // The hook is given the new name only, so a hook that looks for the old path does not see the
  // rename.
  Call("rename", to);
  ForwardingFileSystem::Rename(from, to);
}

void WatchedFileSystem::Remove(const std::string& path) {
  Call("remove", path);
  ForwardingFileSystem::Remove(path);
}

void WatchedFileSystem::SyncDirectory(const std::string& dir) {
  Call("syncdir", dir);
  ForwardingFileSystem::SyncDirectory(dir);
}

// The widgets are children of the window and are deleted with it, which is why the members are
// plain pointers. The handlers connected here capture this.
RunWindow::RunWindow(std::shared_ptr<engine::FileSystem> fs, const std::string& alias_file)
    : window(std::make_unique<QWidget>()) {
  ckPrintStr = new QCheckBox(QStringLiteral("Print Table Structures"), window.get());
  ckSummary = new QCheckBox(QStringLiteral("Print Summary Report"), window.get());
  ckZap = new QCheckBox(QStringLiteral("Zap Tables"), window.get());
  ckReindex = new QCheckBox(QStringLiteral("Reindex Tables"), window.get());
  ckPack = new QCheckBox(QStringLiteral("Pack Tables (DBF only)"), window.get());
  lblStatus = new QLabel(QStringLiteral("Status: Idle"), window.get());
  btPerform = new QPushButton(QStringLiteral("&Perform Functions"), window.get());
  // Matches what CanPerform gives for an empty entry list, as nothing has been added yet.
  btPerform->setEnabled(false);
  table =
      std::make_unique<run::TTable>(std::make_shared<engine::Engine>(std::move(fs), alias_file));
  status_watch_ = std::make_unique<QTimer>();
  // A zero interval fires whenever events are processed. Two texts set with no event processing
  // between them therefore leave only the second in the history.
  status_watch_->setInterval(0);
  QObject::connect(status_watch_.get(), &QTimer::timeout, [this] {
    if (status_history_.empty() || status_history_.back() != lblStatus->text())
      status_history_.push_back(lblStatus->text());
  });
  status_watch_->start();
  for (run::RunFunction f : run::kRunFunctions)
    QObject::connect(Box(f), &QCheckBox::toggled, [this, f](bool on) {
      // This is how an unticking by the run itself gets back to it: Untick clears the box, toggled
      // fires, and the request's Ticked entry turns false while the run is still going.
      if (running_) running_->Ticked[f] = on;
      CanPerform();
    });
}

RunWindow::~RunWindow() {
  // Stopped first, because its handler reads the status label that the window owns.
  status_watch_.reset();
  table.reset();  // closes the table before the widgets go
}

QCheckBox* RunWindow::Box(run::RunFunction f) const {
  // The order has to match the numeric values of RunFunction, which index this array directly.
  QCheckBox* const boxes[] = {ckPrintStr, ckSummary, ckZap, ckReindex, ckPack};
  return boxes[static_cast<int>(f)];
}

void RunWindow::CanPerform() {
  bool any = false;
  for (run::RunFunction f : run::kRunFunctions) any = any || Box(f)->isChecked();
  btPerform->setEnabled(!entries.empty() && any);
}

void RunWindow::Add(const QString& source, const QString& table_name) {
  entries.push_back(run::TWorkType::Make(false, source, table_name));
  // Needed here too: when a box was ticked before the first entry was added, the entry is what
  // enables the button.
  CanPerform();
}

// Copies the boxes into a request on the stack and points running_ at it, so that later ticks go
// to both the box and the request.
void RunWindow::Perform() {
  run::RunRequest request;
  request.Entries = entries;
  for (run::RunFunction f : run::kRunFunctions) request.Ticked[f] = Box(f)->isChecked();
  request.Table = table.get();
  request.Printing = printing;
  running_ = &request;
  // Clears running_ also when the run throws; otherwise the next toggled box would write into a
  // request that no longer exists.
  struct Done {
    run::RunRequest*& running;
    ~Done() { running = nullptr; }
  } done{running_};
  run::PerformFunctions(request, *this);
}

bool RunWindow::Confirm(const QString& question) { return platform::dialogs().Confirm(question); }

void RunWindow::ShowError(const QString& text) { platform::dialogs().ShowError(text); }

void MakeDbf(const std::string& dir, const std::string& name, int records,
             const std::vector<int>& deleted) {
  auto fs = engine::DefaultFileSystem();
  engine::DbfWriter writer(*fs, dir + "/" + name, {{"NAME", 'C', 10, 0}, {"QTY", 'N', 5, 0}});
  for (int i = 0; i < records; ++i) {
    // Indexes outside the range match no record and have no effect. With 4 records and {1, 2}, R0
    // and R3 stay live.
    bool gone = std::find(deleted.begin(), deleted.end(), i) != deleted.end();
    writer.Append({engine::TextValue("R" + std::to_string(i)), engine::IntValue(i)}, gone);
  }
  writer.Close();
}

TableState ReadTable(const std::string& path) {
  TableState s;
  // Uses the default file system and not the window's, so a hook set on a watched one neither sees
  // nor breaks this check.
  auto t = engine::OpenTablePath(engine::DefaultFileSystem(), path, false);
  s.header_records = t->structure().header_records;
  s.live_records = t->CountRecords();
  s.deleted_records = t->structure().deleted_records;
  t->ScanRecords([&](const engine::Record& r) {
    // A record without values still adds an empty name, which keeps the list in step with the
    // records scanned.
    s.names.push_back(r.values.empty() ? std::string() : r.values[0].s);
    return true;
  });
  auto report = t->Verify();
  s.valid = report.ok();
  s.problems = report.Text();
  return s;
}

// Finds out by reading the whole table. Only kUnsupported becomes a reason to skip; other errors,
// such as a missing file, are passed on so that the test fails instead of being skipped.
std::string DriverMissing(const std::string& path) {
  try {
    ReadTable(path);
  } catch (const engine::Error& e) {
    if (e.kind() == engine::ErrorKind::kUnsupported)
      return std::string("the engine cannot read this table kind yet: ") + e.what();
    throw;
  }
  return std::string();
}

}  // namespace run_testing
