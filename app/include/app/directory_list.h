// app/directory_list.h: the browse dialog's drive list and directory tree.
//
// Contract:
//  - TDirectoryListBox shows the current directory as a path from the root
//    (each ancestor one level deeper, open-folder icons) with the current
//    directory's subdirectories below it (closed-folder icons, sorted by
//    name, hidden ones left out).  Opening an entry (double-click or Enter)
//    makes it the current directory.  Directory() is the current directory's
//    absolute path.  SetDirectory takes an absolute or relative path; a path
//    that is not an existing directory falls back to its nearest existing
//    ancestor.  DirectoryChanged is emitted after every change.  Enter opens
//    the highlighted entry and goes no further (it does not press the
//    dialog's default button).
//  - TDriveComboBox lists the mounted volumes, the root volume first, then
//    the others by mount point.  It is linked to a directory list (DirList):
//    choosing a volume shows that volume's root in the list, and whenever the
//    list's directory changes the combo shows the volume holding it.
#pragma once

#include <QComboBox>
#include <QStringList>
#include <QTreeWidget>

namespace app {

class TDirectoryListBox : public QTreeWidget {
  Q_OBJECT
 public:
  static constexpr int kItemHeight = 16;
  explicit TDirectoryListBox(QWidget* parent = nullptr);

  QString Directory() const { return directory_; }
  void SetDirectory(const QString& path);

 signals:
  void DirectoryChanged(const QString& path);

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void Fill();
  QString directory_;
};

// The mount points of the mounted volumes, the root first.
QStringList MountedVolumeRoots();

class TDriveComboBox : public QComboBox {
  Q_OBJECT
 public:
  explicit TDriveComboBox(QWidget* parent = nullptr);
  void SetDirList(TDirectoryListBox* list);
  // The mount point shown (the volume holding the list's directory).
  QString Drive() const { return currentData().toString(); }

 private:
  void ShowVolumeOf(const QString& dir);
  TDirectoryListBox* list_ = nullptr;
};

}  // namespace app
