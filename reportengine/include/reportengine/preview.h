// reportengine/preview.h: TfmPreview, the preview window that owns the
// program's two report components, Pagewright (structure reports) and
// SummaryReport (summary report), and its factory.
//
// Contract:
//  - CreatePreviewWindow creates the window hidden (it opens maximized when
//    shown), applies the stored settings of both components through their
//    property writes, in property order (so SummaryReport's landscape
//    reaches the printer), then their stored places and sizes.  A failing
//    write is shown by the general error handler (platform::ShowUncaught)
//    and creation goes on.  The window becomes fmPreview (until it is
//    destroyed); the caller owns it.
//  - Layout: ScrollBox1 (white, no border) fills the window above Panel1
//    (43 high, along the bottom); Panel1 holds the page buttons Button1..4
//    (" |<", " <", " >", " >|"), Label1 framed by Bevel1, BitBtn1 "&Print"
//    and BitBtn2 "&Close" (closes the window).
//  - FormResize / FormShow: a window narrower than 435 is widened to 435;
//    BitBtn1 sits at Panel1's width - 181, BitBtn2 at Panel1's width - 85.
//  - Button1..4 page Pagewright (FirstPage, PreviousPage, NextPage,
//    LastPage).  BitBtn1 sets Pagewright's Destination to dPrinter and at
//    once back to dPreview and starts no run.
#pragma once

#include <QWidget>
#include <memory>

class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;

namespace reportengine {

class TPagewright;

class TfmPreview : public QWidget {
  Q_OBJECT
 public:
  explicit TfmPreview(QWidget* parent = nullptr);
  ~TfmPreview() override;

  QScrollArea* ScrollBox1;
  TPagewright* Pagewright;
  TPagewright* SummaryReport;
  QFrame* Panel1;
  QLabel* Label1;
  QFrame* Bevel1;
  QPushButton* Button1;
  QPushButton* Button2;
  QPushButton* Button3;
  QPushButton* Button4;
  QPushButton* BitBtn1;
  QPushButton* BitBtn2;

  void FormResize();
  void FormShow();
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void BitBtn1Click();

  // Applies the stored settings of both components (see CreatePreviewWindow).
  void ApplyStoredSettings();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void LayoutPanels();
  void UpdateScrollExtent();
  QWidget* content_;
};

// The program's preview window (nullptr before start-up created it).
extern TfmPreview* fmPreview;

// Start-up step: creates the hidden preview window with its two components
// and their stored settings, and makes it fmPreview.
std::unique_ptr<TfmPreview> CreatePreviewWindow(QWidget* parent = nullptr);

}  // namespace reportengine
