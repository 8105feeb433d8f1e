// Text, line advance, the page-fit test, tab stops, ruled lines and shaded
// bands on the test printer (300 dpi) and on the preview page (96 dpi).
#include <gtest/gtest.h>

#include "pagewright_fixture.h"
#include "reportengine/report_errors.h"

namespace reportengine {
namespace {

class Text : public PagewrightTest {
 protected:
  void BeginOnPrinter() {
    pw->SetDestination(dPrinter);
    pw->SetTopMargin(0.5f);
    pw->SetBottomMargin(0.5f);
    pw->SetLeftMargin(0.5f);
    pw->SetRightMargin(0.5f);
    pw->BeginReport();
    pw->SetFont("Arial", 10);
  }
  const QImage& Page(int n = 1) { return printer_double.last_job().pages.at(n - 1); }
};

TEST_F(Text, TextHeightLinePitchAndPageFitAt300Dpi) {
  BeginOnPrinter();
  EXPECT_EQ(pw->TextHeight(), 42);  // 10 pt x 300 / 72 = 41.67
  int top = pw->TopEdge();
  EXPECT_EQ(top, 150 - 75);
  for (int i = 1; i <= 3; ++i) {
    pw->NewLine();
    EXPECT_EQ(pw->CurrentY(), top + 42 * i);
    EXPECT_EQ(pw->CurrentX(), pw->LeftEdge());
    EXPECT_EQ(pw->LineCount(), i);
  }
  pw->PreviousLine();
  EXPECT_EQ(pw->CurrentY(), top + 84);
  EXPECT_EQ(pw->LineCount(), 2);
  // Fit: a line whose bottom lands exactly on the bottom edge still fits.
  int lines = 0;
  while (!pw->AtEndOfPage()) {
    pw->NewLine();
    ++lines;
  }
  EXPECT_GT(pw->CurrentY() + 42, pw->BottomEdge());
  EXPECT_LE(pw->CurrentY() - 42 + 42, pw->BottomEdge());
  pw->EndReport();
}

TEST_F(Text, LinesPerInchComputesEachLineFromTheCount) {
  BeginOnPrinter();
  pw->SetLineMeasure(lmLinesPerInch);
  pw->SetLinesPerInch(5);
  for (int i = 0; i < 7; ++i) pw->NewLine();
  EXPECT_EQ(pw->CurrentY(), pw->TopEdge() + 420);
  // 3 lines per inch: 100-pixel pitch, 7 lines = 700.
  pw->SetLinesPerInch(7);  // 42.857 per line: line 7 = 300 exactly
  EXPECT_NO_THROW(pw->PreviousLine());
  EXPECT_EQ(pw->CurrentY(), pw->TopEdge() + Round(6 * (300.0f / 7)));
  pw->SetLinesPerInch(0);
  EXPECT_THROW(pw->NewLine(), FloatDivideByZeroError);
  pw->EndReport();
}

TEST_F(Text, PrintTextDrawsAtThePositionAndMovesByItsWidth) {
  printer_double.char_width = 24;
  BeginOnPrinter();
  pw->SetBold();
  pw->PrintText("ABCDEFGHIJ");
  pw->ClearFontStyles();
  pw->SetUnderline();
  pw->PrintText("xy");
  ASSERT_EQ(printer_double.texts.size(), 2u);
  const DrawnText a = printer_double.texts[0];
  EXPECT_EQ(a.pos, QPoint(pw->LeftEdge(), pw->TopEdge()));
  EXPECT_EQ(a.font.Name, "Arial");
  EXPECT_EQ(a.font.Size, 10);
  EXPECT_EQ(a.height, 42);
  EXPECT_TRUE(a.font.Bold);
  EXPECT_TRUE(a.opaque);  // tsDefault: on a white box
  EXPECT_EQ(a.box_color, QColor(Qt::white));
  const DrawnText b = printer_double.texts[1];
  EXPECT_EQ(b.pos, QPoint(pw->LeftEdge() + 240, pw->TopEdge()));
  EXPECT_FALSE(b.font.Bold);
  EXPECT_TRUE(b.font.Underline);
  EXPECT_EQ(pw->CurrentX(), pw->LeftEdge() + 240 + 48);
  // Transparent text has no box, and the brush comes back solid.
  pw->SetTextStyle(tsTransparent);
  pw->PrintText("z");
  EXPECT_FALSE(printer_double.texts.back().opaque);
  EXPECT_FALSE(pw->DrawSurface()->Brush.Clear);
  pw->EndReport();
  // The page really carries ink where the first text went.
  QImage page = Page();
  QRect box(a.pos, QSize(240, 42));
  bool ink = false;
  for (int y = box.top(); y < box.bottom() && !ink; ++y)
    for (int x = box.left(); x < box.right() && !ink; ++x) ink = qGray(page.pixel(x, y)) < 128;
  EXPECT_TRUE(ink);
}

TEST_F(Text, SetFontWithAnEmptyNameKeepsTheName) {
  BeginOnPrinter();
  pw->SetFont("Courier New", 12);
  pw->SetFont("", 8);
  EXPECT_EQ(pw->DrawSurface()->Font.Name, "Courier New");
  EXPECT_EQ(pw->DrawSurface()->Font.Size, 8);
  EXPECT_EQ(pw->TextHeight(), 33);  // 8 x 300 / 72 = 33.3
  pw->EndReport();
}

TEST_F(Text, TabStopsJustifyLeftRightAndCentre) {
  printer_double.char_width = 0;
  BeginOnPrinter();
  // Fix the stops at 1000 from the surface origin: LeftEdge is 75.
  ASSERT_EQ(pw->LeftEdge(), 75);
  EXPECT_EQ(pw->AddTab(925.0f / 300, 0), 0);
  EXPECT_EQ(pw->AddTab(925.0f / 300, 1), 1);
  EXPECT_EQ(pw->AddTab(925.0f / 300, 2), 2);
  EXPECT_EQ(pw->AddTab(925.0f / 300, 7), 3);
  for (const auto& t : pw->TabStops()) EXPECT_EQ(t.X, 1000);

  printer_double.char_width = 24;
  pw->PrintTab(1, "left");
  EXPECT_EQ(printer_double.texts.back().pos.x(), 1000);
  pw->PrintTab(2, "ABCDEFGHIJ");  // 240 wide: from 760 to 1000
  EXPECT_EQ(printer_double.texts.back().pos.x(), 760);
  EXPECT_EQ(pw->CurrentX(), 1000);
  printer_double.char_width = 1;
  pw->PrintTab(3, QString(241, 'w'));  // 241 wide: 1000 - 120 = 880
  EXPECT_EQ(printer_double.texts.back().pos.x(), 880);
  int before = pw->CurrentX();
  pw->PrintTab(4, "x");  // an unknown justification keeps CurrentX
  EXPECT_EQ(printer_double.texts.back().pos.x(), before);
  EXPECT_TRUE(Plain().empty());

  // Stops are fixed when added; ClearTabs starts numbering again.
  pw->SetLeftMargin(2.0f);
  EXPECT_EQ(pw->TabStops()[0].X, 1000);
  pw->ClearTabs();
  EXPECT_EQ(pw->AddTab(0, 0), 0);
  EXPECT_EQ(pw->TabStops()[0].X, 600 - 75);
  pw->EndReport();
}

TEST_F(Text, AMissingTabBeepsShowsItsBoxAndPrintsNothing) {
  BeginOnPrinter();
  for (int i = 0; i < 3; ++i) pw->AddTab(i + 1.0f, 0);
  int x = pw->CurrentX(), y = pw->CurrentY();
  for (int n : {0, -1, 4}) {
    dialogs.Clear();
    pw->PrintTab(n, "nothing");
    EXPECT_EQ(Plain(), std::vector<QString>{"Tab does not exist!"}) << n;
  }
  EXPECT_TRUE(printer_double.texts.empty());
  EXPECT_EQ(pw->CurrentX(), x);
  EXPECT_EQ(pw->CurrentY(), y);
  pw->EndReport();
}

TEST_F(Text, RuleWidthsFollowTheResolution) {
  struct Case {
    TDestination dest;
    TLineWidth width;
    int pixels;
  } cases[] = {
      {dPrinter, lwDefault, 1}, {dPrinter, lwFine, 3},   {dPrinter, lwNormal, 6},
      {dPrinter, lwDouble, 12}, {dPrinter, lwThick, 20}, {dPrinter, lwHeavy, 30},
      {dPreview, lwNormal, 2},  {dPreview, lwFine, 1},   {dPreview, lwHeavy, 10},
  };
  for (const auto& c : cases) {
    pw->SetDestination(c.dest);
    pw->SetLineWidth(c.width);
    pw->SetTopMargin(1.0f);
    pw->BeginReport();
    pw->SetFont("Arial", 10);
    pw->NewLine();
    int y = pw->CurrentY(), lines = pw->LineCount();
    pw->DrawRule();
    EXPECT_EQ(pw->CurrentY(), y);
    EXPECT_EQ(pw->LineCount(), lines);
    EXPECT_EQ(pw->CurrentX(), pw->LeftEdge());
    EXPECT_EQ(pw->DrawSurface()->Pen.Width, 1);  // restored
    int mid = (pw->LeftEdge() + pw->RightEdge()) / 2;
    const QImage& img = c.dest == dPrinter ? printer_double.jobs.back().pages[0] : pw->PageImage();
    EXPECT_EQ(DarkRows(img, mid, y - 40, y + 40), c.pixels) << int(c.dest) << "/" << int(c.width);
    // The line runs from the left edge up to, not including, the right edge.
    EXPECT_EQ(DarkRows(img, pw->LeftEdge(), y - 40, y + 40), c.pixels);
    EXPECT_EQ(DarkRows(img, pw->RightEdge(), y - 40, y + 40), 0);
    EXPECT_EQ(DarkRows(img, pw->LeftEdge() - 1, y - 40, y + 40), 0);
    pw->EndReport();
    if (c.dest == dPrinter) {
      ASSERT_FALSE(printer_double.lines.empty());
      EXPECT_EQ(printer_double.lines.back().pen.Width, c.pixels);
      EXPECT_EQ(printer_double.lines.back().from, QPoint(pw->LeftEdge(), y));
      EXPECT_EQ(printer_double.lines.back().to, QPoint(pw->RightEdge(), y));
    }
  }
}

TEST_F(Text, ShadeLineFillsOneLinePitchBetweenTheMargins) {
  for (TLineMeasure m : {lmTextHeight, lmLinesPerInch}) {
    printer_double.rects.clear();
    pw->SetLineMeasure(m);
    pw->SetLinesPerInch(7);  // 300/7 = 42.86 per line
    BeginOnPrinter();
    pw->NewLine();
    pw->NewLine();
    int y = pw->CurrentY();
    pw->ShadeLine(0x00F0F0F0);
    EXPECT_EQ(pw->CurrentY(), y);
    EXPECT_EQ(pw->LineCount(), 2);
    EXPECT_EQ(pw->CurrentX(), pw->LeftEdge());
    ASSERT_EQ(printer_double.rects.size(), 1u);
    const DrawnRect r = printer_double.rects[0];
    int pitch = m == lmTextHeight ? 42 : Round(3 * (300.0f / 7)) - Round(2 * (300.0f / 7));
    EXPECT_EQ(r.rect, QRect(pw->LeftEdge(), y, pw->RightEdge() - pw->LeftEdge(), pitch));
    EXPECT_EQ(r.brush.Color, QColor(240, 240, 240));
    EXPECT_FALSE(r.framed);
    EXPECT_EQ(pw->DrawSurface()->Brush.Color, QColor(Qt::white));  // restored
    // Text on the band under tsDefault still gets its own white box.
    pw->PrintText("on the band");
    EXPECT_TRUE(printer_double.texts.back().opaque);
    pw->EndReport();
    const QImage& img = Page();
    EXPECT_EQ(qGray(img.pixel(pw->RightEdge() - 1, y + pitch - 1)), 240);
    EXPECT_EQ(qGray(img.pixel(pw->RightEdge(), y)), 255);
    EXPECT_EQ(qGray(img.pixel(pw->RightEdge() - 1, y + pitch)), 255);
  }
}

TEST_F(Text, ColourValuesHaveRedInTheLowByte) {
  BeginOnPrinter();
  pw->ShadeLine(0x00302010);
  EXPECT_EQ(printer_double.rects.back().brush.Color, QColor(0x10, 0x20, 0x30));
  pw->EndReport();
}

TEST_F(Text, DrawingWithoutAnOpenJobIsReportedAndTheStepsGoOn) {
  printer_double.fail.insert("PrinterBeginDoc");
  BeginOnPrinter();
  EXPECT_EQ(Plain(), std::vector<QString>{"Unhandled Exception occurred"});
  dialogs.Clear();
  pw->PrintText("abc");
  pw->DrawRule();
  pw->ShadeLine(0xF0F0F0);
  EXPECT_EQ(Plain(), std::vector<QString>(3, "Unhandled Exception occurred"));
  // PrintText still took the pen position back and restored the brush;
  // DrawRule restored the pen width.
  EXPECT_FALSE(pw->DrawSurface()->Brush.Clear);
  EXPECT_EQ(pw->DrawSurface()->Pen.Width, 1);
  EXPECT_EQ(pw->CurrentX(), pw->LeftEdge());
  EXPECT_TRUE(printer_double.texts.empty());
  pw->EndReport();
}

TEST_F(Text, PreviewDrawsOnlyTheChosenPage) {
  pw->SetTopMargin(1.0f);
  pw->BeginReport();
  pw->EndReport();
  // A first run of three pages so that page 2 can be chosen.
  auto run = [&](int pages) {
    pw->BeginReport();
    pw->SetFont("Arial", 10);
    for (int p = 1; p <= pages; ++p) {
      if (p > 1) pw->NewPage();
      pw->NewLine();
      pw->DrawRule();
      pw->NewLine();
      pw->ShadeLine(0xF0F0F0);
      pw->PrintText(QString("Page %1").arg(p));
    }
    pw->EndReport();
  };
  run(3);
  pw->SetCurrentPage(2);
  ASSERT_EQ(pw->CurrentPage(), 2);
  // Capture what each page alone looks like with page 2 chosen.
  run(3);
  QImage two = pw->PageImage().copy();
  EXPECT_TRUE(HasMarks(two));
  EXPECT_EQ(pw->PageTotal(), 3);
  // The same page laid out as the only page, chosen: identical image.
  pw->SetCurrentPage(1);
  pw->BeginReport();
  pw->SetFont("Arial", 10);
  pw->NewLine();
  pw->DrawRule();
  pw->NewLine();
  pw->ShadeLine(0xF0F0F0);
  pw->PrintText("Page 2");
  pw->EndReport();
  EXPECT_EQ(pw->PageImage(), two);
}

// FitText with every character 10 pixels wide (the ellipsis too): the text
// when it fits, else its longest start that fits with the ellipsis, never
// half a surrogate pair, and nothing when not even the ellipsis fits.
TEST_F(Text, FitTextCutsWithAnEllipsis) {
  printer_double.char_width = 10;
  BeginOnPrinter();
  const QString e(QChar(0x2026));
  const QString clef = QString::fromUcs4(U"\U0001D11E");  // two UTF-16 units
  struct Case {
    QString text;
    int width;
    QString fitted;
  } cases[] = {
      {"ABCDEF", 60, "ABCDEF"},  // exactly fits
      {"ABCDEF", 59, "ABCD" + e},
      {"ABCDEF", 10, e},
      {"ABCDEF", 9, ""},
      {"", 0, ""},
      {"AB" + clef + "CD", 40, "AB" + e},  // "AB" + half the clef + ellipsis would be 40
      {"AB" + clef + "CD", 50, "AB" + clef + e},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pw->FitText(c.text, c.width), c.fitted) << c.text.toStdString() << " in " << c.width;
  pw->EndReport();
}

}  // namespace
}  // namespace reportengine
