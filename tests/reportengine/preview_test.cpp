// Preview mode and the preview window: paging, the chosen page in the page
// image, painting at 100% and zoomed, the window's layout rule, and the
// stored settings applied at creation.
#include "reportengine/preview.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>

#include "pagewright_fixture.h"
#include "reportengine/report_errors.h"

namespace reportengine {
namespace {

using Preview = PagewrightTest;

// A preview run of `pages` pages, each with its number in large type.
void RunPages(TPagewright& pw, int pages) {
  pw.BeginReport();
  pw.SetFont("Arial", 24);
  for (int p = 1; p <= pages; ++p) {
    if (p > 1) pw.NewPage();
    for (int i = 0; i < p; ++i) pw.NewLine();  // a different place per page
    pw.PrintText(QString("Page %1").arg(p));
    pw.DrawRule();
  }
  pw.EndReport();
}

TEST_F(Preview, PagingClampsToTheLastRun) {
  RunPages(*pw, 3);
  struct Case {
    int write;
    int read;
  } cases[] = {{0, 1}, {-4, 1}, {2, 2}, {3, 3}, {9, 3}};
  for (const auto& c : cases) {
    pw->SetCurrentPage(c.write);
    EXPECT_EQ(pw->CurrentPage(), c.read) << c.write;
  }
  pw->LastPage();
  pw->NextPage();
  EXPECT_EQ(pw->CurrentPage(), 3);
  pw->FirstPage();
  pw->PreviousPage();
  EXPECT_EQ(pw->CurrentPage(), 1);
  pw->NextPage();
  EXPECT_EQ(pw->CurrentPage(), 2);
}

TEST_F(Preview, TheImageHoldsTheChosenPageOrStaysBlank) {
  // Each page alone, for comparison.
  std::vector<QImage> alone;
  for (int p = 1; p <= 3; ++p) {
    RunPages(*pw, 3);
    pw->SetCurrentPage(p);
    RunPages(*pw, 3);
    alone.push_back(pw->PageImage().copy());
  }
  EXPECT_NE(alone[0], alone[1]);
  EXPECT_NE(alone[1], alone[2]);
  for (const auto& img : alone) EXPECT_TRUE(HasMarks(img));
  pw->SetCurrentPage(2);
  RunPages(*pw, 3);
  EXPECT_EQ(pw->PageImage(), alone[1]);
  EXPECT_EQ(pw->PageTotal(), 3);
  EXPECT_EQ(pw->CurrentPage(), 2);

  // Page 5 of an earlier six-page run, then a run of three pages.
  RunPages(*pw, 6);
  pw->SetCurrentPage(5);
  ASSERT_EQ(pw->CurrentPage(), 5);
  RunPages(*pw, 3);
  EXPECT_FALSE(HasMarks(pw->PageImage()));
  EXPECT_EQ(pw->PageTotal(), 3);
  EXPECT_EQ(pw->CurrentPage(), 5);
  pw->SetCurrentPage(pw->CurrentPage());
  EXPECT_EQ(pw->CurrentPage(), 3);
}

TEST_F(Preview, PaintingIsUnscaledAt100AndStretchedOtherwise) {
  RunPages(*pw, 1);
  const QImage page = pw->PageImage().copy();
  QImage shown = pw->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(pw->size(), page.size());
  EXPECT_EQ(shown.size(), page.size());
  EXPECT_EQ(shown, page.convertToFormat(QImage::Format_RGB32));

  pw->SetZoomPercent(200);
  EXPECT_EQ(pw->size(), page.size() * 2);
  QImage zoomed = pw->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(zoomed.size(), page.size() * 2);
  // Every page pixel covers a 2 x 2 block (no smoothing at an exact factor).
  int dark = 0;
  for (int y = 0; y < page.height(); y += 7)
    for (int x = 0; x < page.width(); x += 5) {
      QRgb p = page.pixel(x, y);
      if (qGray(p) < 128) ++dark;
      EXPECT_EQ(zoomed.pixel(2 * x, 2 * y), p);
      EXPECT_EQ(zoomed.pixel(2 * x + 1, 2 * y + 1), p);
    }
  EXPECT_GT(dark, 0);
}

class PreviewWindow : public PagewrightTest {
 protected:
  void SetUp() override {
    PagewrightTest::SetUp();
    window = CreatePreviewWindow();
  }
  void TearDown() override {
    window.reset();
    PagewrightTest::TearDown();
  }
  std::unique_ptr<TfmPreview> window;
};

TEST_F(PreviewWindow, CreationAppliesTheStoredSettings) {
  EXPECT_EQ(fmPreview, window.get());
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "Pagewright Demo");
  EXPECT_TRUE(window->windowState() & Qt::WindowMaximized);
  TPagewright& p = *window->Pagewright;
  TPagewright& s = *window->SummaryReport;
  struct Expect {
    TPagewright& c;
    TDestination dest;
    float top, bottom, left, right;
    int lpi;
    TLineWidth width;
    TTextStyle style;
    const char* title;
    QRect geometry;
  } cases[] = {
      {p,
       dPreview,
       0.5f,
       0.5f,
       1,
       1,
       5,
       lwNormal,
       tsTransparent,
       "Table Structure",
       {0, 0, 100, 100}},
      {s,
       dPrinter,
       0.5f,
       0.5f,
       0.5f,
       0.5f,
       0,
       lwDefault,
       tsDefault,
       "Summary Report",
       {284, 8, 176, 120}},
  };
  for (const auto& e : cases) {
    EXPECT_EQ(e.c.Destination(), e.dest) << e.title;
    EXPECT_FLOAT_EQ(e.c.TopMargin(), e.top);
    EXPECT_FLOAT_EQ(e.c.BottomMargin(), e.bottom);
    EXPECT_FLOAT_EQ(e.c.LeftMargin(), e.left);
    EXPECT_FLOAT_EQ(e.c.RightMargin(), e.right);
    EXPECT_EQ(e.c.Units(), uInch);
    EXPECT_EQ(e.c.LineMeasure(), lmTextHeight);
    EXPECT_EQ(e.c.LinesPerInch(), e.lpi);
    EXPECT_EQ(e.c.LineWidth(), e.width);
    EXPECT_EQ(e.c.TextStyle(), e.style);
    EXPECT_FALSE(e.c.PageBorder());
    EXPECT_EQ(e.c.Title(), e.title);
    EXPECT_EQ(e.c.ZoomPercent(), 100);
    EXPECT_EQ(e.c.CurrentPage(), 1);
    EXPECT_EQ(e.c.geometry(), e.geometry) << e.title;
  }
  // SummaryReport's landscape reached the printer at creation.
  EXPECT_EQ(s.Orientation(), poLandscape);
  EXPECT_EQ(p.Orientation(), poPortrait);
  EXPECT_EQ(printer_double.orientation, poLandscape);
  EXPECT_TRUE(dialogs.shown().empty());
}

TEST(PreviewWindowWithoutPrinter, CreationShowsTheFailureAndGoesOn) {
  TestPrinter printer_double;
  printer_double.no_printer = true;
  testing_support::ScriptedDialogs dialogs;
  std::unique_ptr<TfmPreview> window = CreatePreviewWindow();
  // Both orientation writes read the printer and fail; each is shown by the
  // general error handler and the rest of the settings still apply.
  auto general = dialogs.Texts(testing_support::ShownBox::kGeneral);
  ASSERT_EQ(general.size(), 2u);
  EXPECT_EQ(general[0], "There is no default printer currently selected.");
  EXPECT_EQ(window->SummaryReport->Title(), "Summary Report");
  EXPECT_FLOAT_EQ(window->SummaryReport->TopMargin(), 0.5f);
  EXPECT_EQ(window->SummaryReport->Orientation(), poPortrait);
  window.reset();
  EXPECT_EQ(fmPreview, nullptr);
}

TEST_F(PreviewWindow, LayoutRuleKeepsTheButtonsAtTheRightEnd) {
  window->setWindowState(Qt::WindowNoState);
  window->resize(400, 331);
  window->FormResize();
  EXPECT_EQ(window->width(), 435);
  struct Case {
    int width;
  } cases[] = {{473}, {600}, {435}};
  for (const auto& c : cases) {
    window->resize(c.width, 331);
    window->FormResize();
    ASSERT_EQ(window->Panel1->width(), c.width);
    EXPECT_EQ(window->BitBtn1->x(), c.width - 181);
    EXPECT_EQ(window->BitBtn2->x(), c.width - 85);
    EXPECT_EQ(window->Panel1->height(), 43);
    EXPECT_EQ(window->Panel1->y(), 331 - 43);
    EXPECT_EQ(window->ScrollBox1->height(), 331 - 43);
  }
  window->resize(473, 331);
  window->FormResize();
  EXPECT_EQ(window->BitBtn1->x(), 292);
  EXPECT_EQ(window->BitBtn2->x(), 388);
}

TEST_F(PreviewWindow, ButtonsPageTheStructureComponent) {
  TPagewright& p = *window->Pagewright;
  RunPages(p, 4);
  EXPECT_EQ(window->Button1->text(), " |<");
  EXPECT_EQ(window->Button2->text(), " <");
  EXPECT_EQ(window->Button3->text(), " >");
  EXPECT_EQ(window->Button4->text(), " >|");
  window->Button4->click();
  EXPECT_EQ(p.CurrentPage(), 4);
  window->Button2->click();
  EXPECT_EQ(p.CurrentPage(), 3);
  window->Button1->click();
  EXPECT_EQ(p.CurrentPage(), 1);
  window->Button3->click();
  EXPECT_EQ(p.CurrentPage(), 2);
  // Print switches the destination and straight back, with no run.
  window->BitBtn1->click();
  EXPECT_EQ(p.Destination(), dPreview);
  EXPECT_TRUE(printer_double.jobs.empty());
  EXPECT_EQ(window->BitBtn1->text(), "&Print");
  EXPECT_EQ(window->BitBtn2->text(), "&Close");
}

TEST_F(PreviewWindow, ThePreviewComponentGrowsTheScrollArea) {
  TPagewright& p = *window->Pagewright;
  RunPages(p, 1);
  // The printer is in landscape since the window's creation.
  EXPECT_EQ(p.size(), QSize(1056, 816));
  window->setWindowState(Qt::WindowNoState);
  window->show();
  QWidget* content = window->ScrollBox1->widget();
  EXPECT_GE(content->width(), 1056);
  EXPECT_GE(content->height(), 816);
  // A later run that grows the component while the window shows.
  p.SetZoomPercent(200);
  QCoreApplication::processEvents();
  EXPECT_GE(content->width(), 2112);
  window->BitBtn2->click();
  EXPECT_FALSE(window->isVisible());
}

}  // namespace
}  // namespace reportengine
