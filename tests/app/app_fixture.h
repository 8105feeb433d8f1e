// Shared set-up of the main-window tests: a scratch directory of table
// files, an alias file, an engine over a file system that counts directory
// listings, the scripted dialogs, and the window itself.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/choose.h"
#include "app/work_list_model.h"
#include "engine/catalog.h"
#include "engine/filesystem.h"
#include "support/forwarding_fs.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace app_tests {

// Passes every call to the real file system; counts directory listings.
class CountingFileSystem : public testing_support::ForwardingFileSystem {
 public:
  std::vector<engine::DirEntry> ListDirectory(const std::string& dir) override {
    ++listings;
    return ForwardingFileSystem::ListDirectory(dir);
  }

  int listings = 0;
};

inline void Touch(const std::string& path) { std::ofstream(path, std::ios::binary) << "x"; }

inline QStringList Items(const QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
  return out;
}

// What the work list gives for row `i` under `role`.
inline QVariant WorkRow(const app::TfmChoose& w, int i, int role) {
  return w.lsWorkTables->model()->index(i, 0).data(role);
}

// Selects exactly `rows` of the work list.
inline void SelectWork(app::TfmChoose& w, std::initializer_list<int> rows) {
  w.lsWorkTables->clearSelection();
  for (int r : rows)
    w.lsWorkTables->selectionModel()->select(w.lsWorkTables->model()->index(r, 0),
                                             QItemSelectionModel::Select);
}

class WindowTest : public ::testing::Test {
 protected:
  // Tables of the data directory (as on disk) and the aliases of the file.
  void SetUp() override {
    for (const char* f : {"orders.dbf", "CUSTOMER.DB", "customer.dbf", "Parts.DB", "readme.txt"})
      Touch(data_ / f);
    std::filesystem::create_directory(data_ / "sub");
    Touch(data_ / "sub/INSIDE.DBF");
    WriteAliases("[zeta]\nPATH=" + data_.path() + "/sub\n[Alpha]\nPATH=" + data_.path() +
                 "\n[beta]\nPATH=" + data_.path() + "\n");
  }
  void TearDown() override {
    window_.reset();
    if (!old_cwd_.empty()) std::filesystem::current_path(old_cwd_);
  }

  void WriteAliases(const std::string& text) { std::ofstream(aliases_, std::ios::binary) << text; }

  app::TfmChoose& Window() {
    if (!window_) {
      fs_ = std::make_shared<CountingFileSystem>();
      engine_ = std::make_shared<engine::Engine>(fs_, aliases_);
      window_ = std::make_unique<app::TfmChoose>(engine_);
    }
    return *window_;
  }
  // Shown and active, for tests that follow the keyboard focus.
  app::TfmChoose& ShownWindow() {
    app::TfmChoose& w = Window();
    w.show();
    QApplication::setActiveWindow(&w);
    w.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
    return w;
  }
  void ChangeDirectory(const std::string& dir) {
    if (old_cwd_.empty()) old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir);
  }
  // Fills the table list from the data directory.
  void ListData() {
    Window().edDirectory->setText(QString::fromStdString(data_.path()));
    Window().RefreshTableList();
  }

  testing_support::ScriptedDialogs dialogs_;
  testing_support::TempDir data_, config_;
  std::string aliases_ = config_ / "aliases.ini";
  std::shared_ptr<CountingFileSystem> fs_;
  std::shared_ptr<engine::Engine> engine_;
  std::unique_ptr<app::TfmChoose> window_;
  std::filesystem::path old_cwd_;
};

// The data directory's tables in the table list's order.
inline const QStringList kDataTables = {"CUSTOMER.DB", "customer.dbf", "orders.dbf", "Parts.DB"};

}  // namespace app_tests
