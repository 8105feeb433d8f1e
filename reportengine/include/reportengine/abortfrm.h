// reportengine/abortfrm.h: TAbortForm, the printing-progress dialog with its
// Abort button, and the one program-wide reference AbortForm.
//
// Contract:
//  - Caption "Printing...", client area 446 x 112, dialog frame without
//    title-bar buttons, centred on the screen, font "System" 13 pixels high;
//    three centred labels (texts "Label1".."Label3" until the run sets them)
//    and the Abort button.
//  - Shown without a modal loop: input reaches it only while the printer
//    service lets pending input through at a page hand-over.
//  - Abort (BitBtn1Click): if the printer has an open job it is marked
//    aborted; otherwise nothing happens.  The dialog stays open.
//  - AbortForm is the one reference to the open dialog.  Whoever releases
//    the dialog (ReleaseAbortForm) also clears the reference, so it is never
//    released twice.  The dialog is owned by the component that created it.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace reportengine {

class TAbortForm : public QDialog {
  Q_OBJECT
 public:
  explicit TAbortForm(QWidget* owner);

  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QPushButton* BitBtn1;

  void BitBtn1Click();
  // Escape does not close the dialog: only the run releases it.
  void reject() override {}

 protected:
  void showEvent(QShowEvent* event) override;
};

// The open progress dialog, or nullptr.
extern TAbortForm* AbortForm;

// Closes and releases the open progress dialog, if any, and clears AbortForm.
void ReleaseAbortForm();

}  // namespace reportengine
