// app/browse.h: the directory browse dialog fmBrowse.
//
// Contract: a modal dialog (client area 431 x 279, caption "Browse", no
// minimise or maximise box) with the drive list and the directory tree on a
// panel, and OK and Cancel buttons.  It starts in the directory where the
// previous browse dialog of this process ended (OK or Cancel), at first in
// the process's working directory; it does not change the working
// directory itself.  Directory() is the directory current in the tree
// (absolute path).
#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

namespace app {

class TDirectoryListBox;
class TDriveComboBox;

class TfmBrowse : public QDialog {
  Q_OBJECT
 public:
  explicit TfmBrowse(QWidget* parent = nullptr);
  ~TfmBrowse() override;

  QString Directory() const;

  QFrame* pnDir;
  QLabel* Label1;
  QLabel* Label2;
  TDriveComboBox* DriveComboBox;
  TDirectoryListBox* DirectoryListBox;
  QPushButton* btOk;
  QPushButton* btCancel;

 protected:
  void showEvent(QShowEvent* e) override;
};

// Where the next browse dialog starts.
QString BrowseStartDirectory();

}  // namespace app
