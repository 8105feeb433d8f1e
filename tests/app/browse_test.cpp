// The browse dialog: layout, the drive list, the directory tree and where
// each dialog starts.
#include "app/browse.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>

#include "app/directory_list.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;

TEST(BrowseDialog, Layout) {
  app::TfmBrowse d;
  EXPECT_EQ(d.objectName(), "fmBrowse");
  EXPECT_EQ(d.windowTitle(), "Browse");
  EXPECT_EQ(d.size(), QSize(431, 279));
  EXPECT_EQ(d.minimumSize(), d.maximumSize());
  EXPECT_FALSE(d.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(d.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_EQ(d.font().family(), "Arial");
  EXPECT_EQ(d.font().pixelSize(), 13);
  struct Control {
    const char* name;
    const char* parent;
    QRect geometry;
    const char* caption;
  } controls[] = {
      {"pnDir", "fmBrowse", {16, 8, 393, 225}, ""},
      {"Label1", "pnDir", {8, 8, 32, 16}, "&Drive:"},
      {"Label2", "pnDir", {176, 8, 56, 16}, "D&irectory:"},
      {"DriveComboBox", "pnDir", {8, 32, 153, 22}, ""},
      {"DirectoryListBox", "pnDir", {176, 32, 209, 177}, ""},
      {"btOk", "fmBrowse", {216, 240, 89, 33}, "OK"},
      {"btCancel", "fmBrowse", {320, 240, 89, 33}, "Cancel"},
  };
  for (const auto& c : controls) {
    SCOPED_TRACE(c.name);
    auto* w = d.findChild<QWidget*>(c.name);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->parentWidget()->objectName(), c.parent);
    EXPECT_EQ(w->geometry(), c.geometry);
    QString caption;
    if (auto* l = qobject_cast<QLabel*>(w)) caption = l->text();
    if (auto* b = qobject_cast<QPushButton*>(w)) {
      caption = b->text();
      EXPECT_FALSE(b->icon().isNull());
    }
    EXPECT_EQ(caption, c.caption);
  }
  EXPECT_EQ(d.Label1->buddy(), d.DriveComboBox);
  EXPECT_EQ(d.Label2->buddy(), d.DirectoryListBox);
  d.btOk->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  d.btCancel->click();
  EXPECT_EQ(d.result(), QDialog::Rejected);
}

TEST(BrowseDialog, DrivesAreTheMountedVolumesRootFirst) {
  const QStringList roots = app::MountedVolumeRoots();
  ASSERT_FALSE(roots.isEmpty());
  EXPECT_EQ(roots[0], "/");
  EXPECT_EQ(roots.count("/"), 1);
  for (const QString& r : roots) EXPECT_TRUE(QDir(r).exists()) << r.toStdString();
  app::TDriveComboBox combo;
  EXPECT_EQ(combo.count(), roots.size());
}

QStringList Texts(const QTreeWidgetItem* item) {
  QStringList out;
  for (int i = 0; i < item->childCount(); ++i) out << item->child(i)->text(0);
  return out;
}

TEST(BrowseDialog, TheTreeShowsThePathAndTheSubdirectories) {
  TempDir t;
  for (const char* d : {"beta", "Alpha", "gamma", ".hidden"})
    std::filesystem::create_directory(t / d);
  std::filesystem::create_directory(t / "beta/inner");
  std::ofstream(t / "file.dbf") << "x";
  app::TDirectoryListBox list;
  app::TDriveComboBox drives;
  drives.SetDirList(&list);
  list.SetDirectory(QString::fromStdString(t.path()));
  EXPECT_EQ(list.Directory().toStdString(), t.path());

  // The chain from the root down to the directory, one level each.
  QStringList chain;
  const QTreeWidgetItem* item = list.topLevelItem(0);
  ASSERT_EQ(list.topLevelItemCount(), 1);
  EXPECT_EQ(item->text(0), "/");
  QTreeWidgetItem* current = list.currentItem();
  ASSERT_NE(current, nullptr);
  for (const QTreeWidgetItem* i = current; i; i = i->parent()) chain.prepend(i->text(0));
  QStringList expected{"/"};
  for (const auto& part : std::filesystem::path(t.path()).relative_path())
    expected << QString::fromStdString(part.string());
  EXPECT_EQ(chain, expected);
  EXPECT_EQ(Texts(current), (QStringList{"Alpha", "beta", "gamma"}));
  // The drive list shows the volume that holds the directory.
  QString volume;
  for (const QString& r : app::MountedVolumeRoots()) {
    const QString prefix = r.endsWith('/') ? r : r + '/';
    if ((QString::fromStdString(t.path()).startsWith(prefix) || r == "/") &&
        r.size() > volume.size())
      volume = r;
  }
  EXPECT_EQ(drives.Drive(), volume);

  // Opening a subdirectory makes it current.
  emit list.itemActivated(current->child(1), 0);
  EXPECT_EQ(list.Directory().toStdString(), t / "beta");
  EXPECT_EQ(Texts(list.currentItem()), QStringList{"inner"});
  // Opening an ancestor goes up.
  emit list.itemActivated(list.currentItem()->parent(), 0);
  EXPECT_EQ(list.Directory().toStdString(), t.path());
  // Choosing a drive shows its root.
  drives.setCurrentIndex(0);
  emit drives.activated(0);
  EXPECT_EQ(list.Directory(), "/");
  // A directory that is gone falls back to the nearest one that exists.
  list.SetDirectory(QString::fromStdString(t / "beta/inner/gone/deeper"));
  EXPECT_EQ(list.Directory().toStdString(), t / "beta/inner");
}

TEST(BrowseDialog, EachDialogStartsWhereThePreviousEnded) {
  TempDir t;
  std::filesystem::create_directory(t / "next");
  {
    app::TfmBrowse first;
    first.DirectoryListBox->SetDirectory(QString::fromStdString(t / "next"));
    first.btCancel->click();  // ended by Cancel: still remembered
  }
  app::TfmBrowse second;
  EXPECT_EQ(second.Directory().toStdString(), t / "next");
  // Enter on a highlighted entry opens it and leaves the dialog open.
  second.show();
  second.DirectoryListBox->setFocus();
  second.DirectoryListBox->setCurrentItem(second.DirectoryListBox->currentItem()->parent());
  QTest::keyClick(second.DirectoryListBox, Qt::Key_Return);
  EXPECT_EQ(second.Directory().toStdString(), t.path());
  EXPECT_TRUE(second.isVisible());
  EXPECT_EQ(second.result(), 0);
  EXPECT_EQ(app::BrowseStartDirectory().toStdString(), t / "next");
  // The process's working directory is left alone.
  EXPECT_NE(QDir::currentPath().toStdString(), t / "next");
}

}  // namespace
