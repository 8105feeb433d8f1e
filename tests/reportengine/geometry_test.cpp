// Page geometry of the report component: units, margin edges against the
// printing offset, device set-up per destination, orientation, zoom and the
// error reporter of guarded steps.
#include <gtest/gtest.h>

#include "pagewright_fixture.h"
#include "reportengine/report_errors.h"

namespace reportengine {
namespace {

using Geometry = PagewrightTest;

TEST_F(Geometry, ConstructionDefaults) {
  EXPECT_EQ(pw->TopMargin(), 1.0f);
  EXPECT_EQ(pw->BottomMargin(), 1.0f);
  EXPECT_EQ(pw->LeftMargin(), 1.0f);
  EXPECT_EQ(pw->RightMargin(), 1.0f);
  EXPECT_EQ(pw->CurrentPage(), 1);
  EXPECT_EQ(pw->PageNum(), 1);
  EXPECT_EQ(pw->PageTotal(), 1);
  EXPECT_EQ(pw->ZoomPercent(), 100);
  EXPECT_EQ(pw->Destination(), dPreview);
  EXPECT_EQ(pw->Units(), uInch);
  EXPECT_EQ(pw->LineMeasure(), lmTextHeight);
  EXPECT_EQ(pw->LineWidth(), lwDefault);
  EXPECT_EQ(pw->TextStyle(), tsDefault);
  EXPECT_EQ(pw->Orientation(), poPortrait);
  EXPECT_FALSE(pw->PageBorder());
  EXPECT_FALSE(pw->Running());
  EXPECT_EQ(pw->size(), QSize(100, 100));
  // No device yet: edges are computed from zero scales and mean nothing.
  EXPECT_EQ(pw->LeftEdge(), 0);
  EXPECT_EQ(pw->DrawSurface(), nullptr);
  EXPECT_TRUE(pw->TabStops().empty());
}

TEST_F(Geometry, UnitScalesFollowTheDestination) {
  printer_double.resolution = QPoint(300, 600);
  struct Case {
    TDestination dest;
    TUnits units;
    float x, y;
  } cases[] = {
      {dPrinter, uInch, 300, 600},
      {dPrinter, uMM, 125, 250},
      {dPrinter, uPoint, 300.0f / 72, 600.0f / 72},
      {dPrinter, uDefault, 1, 1},
      {dFile, uInch, 300, 600},
      {dPreview, uInch, 96, 96},
      {dPreview, uMM, 40, 40},
      {dPreview, uPoint, 96.0f / 72, 96.0f / 72},
  };
  for (const auto& c : cases) {
    pw->SetDestination(c.dest);
    pw->SetUnits(c.units);
    EXPECT_FLOAT_EQ(pw->PixelsPerUnitX(), c.x) << int(c.dest) << "/" << int(c.units);
    EXPECT_FLOAT_EQ(pw->PixelsPerUnitY(), c.y) << int(c.dest) << "/" << int(c.units);
  }
}

TEST_F(Geometry, PrinterEdgesSubtractTheOffsetAndNeverReachIntoIt) {
  pw->SetDestination(dPrinter);
  pw->SetTopMargin(0.1f);     // 30 px, less than the 75 px offset
  pw->SetBottomMargin(0.5f);  // 150 px
  pw->SetLeftMargin(1.0f);    // 300 px
  pw->SetRightMargin(0.25f);  // exactly the offset
  pw->BeginReport();
  EXPECT_EQ(pw->PageWidth(), 2550);
  EXPECT_EQ(pw->PageHeight(), 3300);
  EXPECT_EQ(pw->PrintingOffset(), QPoint(75, 75));
  EXPECT_EQ(pw->TopEdge(), 0);
  EXPECT_FLOAT_EQ(pw->TopMargin(), 0.1f);  // the property keeps what was written
  EXPECT_EQ(pw->BottomEdge(), 3300 - 150 - 75);
  EXPECT_EQ(pw->LeftEdge(), 300 - 75);
  EXPECT_EQ(pw->RightEdge(), 2550 - 75 - 75);
  EXPECT_EQ(pw->CurrentX(), pw->LeftEdge());
  EXPECT_EQ(pw->CurrentY(), 0);
  pw->EndReport();
}

TEST_F(Geometry, PreviewUsesTheScreenAndNoOffset) {
  pw->SetLeftMargin(1.0f);
  pw->SetTopMargin(-0.5f);  // negative: on the page border
  pw->SetRightMargin(0.5f);
  pw->SetBottomMargin(0.0f);
  pw->BeginReport();
  // Letter at 96 pixels per inch: 816 x 1056.
  EXPECT_EQ(pw->PageImage().size(), QSize(816, 1056));
  EXPECT_EQ(pw->PageWidth(), 816);
  EXPECT_EQ(pw->PrintingOffset(), QPoint(0, 0));
  EXPECT_EQ(pw->LeftEdge(), 96);
  EXPECT_EQ(pw->TopEdge(), 0);
  EXPECT_EQ(pw->RightEdge(), 816 - 48);
  EXPECT_EQ(pw->BottomEdge(), 1056);
  EXPECT_EQ(pw->size(), QSize(816, 1056));
  pw->EndReport();
}

TEST_F(Geometry, DeviceUnitsArePixelsFromThePageEdge) {
  for (TDestination d : {dPreview, dPrinter}) {
    pw->SetDestination(d);
    pw->SetUnits(uDefault);
    pw->SetLeftMargin(150);
    pw->SetTopMargin(150);
    pw->BeginReport();
    int off = d == dPreview ? 0 : 75;
    EXPECT_EQ(pw->LeftEdge(), 150 - off) << int(d);
    EXPECT_EQ(pw->TopEdge(), 150 - off) << int(d);
    pw->EndReport();
  }
}

TEST_F(Geometry, OrientationIsOneSettingOfThePrinter) {
  TPagewright other;
  pw->SetOrientation(poLandscape);
  EXPECT_EQ(printer_double.orientation, poLandscape);
  EXPECT_EQ(pw->Orientation(), poLandscape);
  // The printer already has this value: the write ends at once and the
  // property keeps what it read before.
  other.SetOrientation(poLandscape);
  EXPECT_EQ(other.Orientation(), poPortrait);
  printer_double.orientation = poPortrait;
  pw->SetOrientation(poPortrait);
  EXPECT_EQ(pw->Orientation(), poLandscape);
}

TEST_F(Geometry, OrientationDuringARunRedoesTheDevice) {
  pw->SetDestination(dPrinter);
  pw->SetLeftMargin(1.0f);
  pw->SetRightMargin(1.0f);
  pw->BeginReport();
  pw->SetFont("Arial", 10);
  pw->NewLine();
  ASSERT_EQ(pw->PageWidth(), 2550);
  pw->SetOrientation(poLandscape);
  EXPECT_EQ(pw->PageWidth(), 3300);
  EXPECT_EQ(pw->PageHeight(), 2550);
  EXPECT_EQ(pw->RightEdge(), 3300 - 300 - 75);
  EXPECT_EQ(pw->CurrentX(), pw->LeftEdge());
  EXPECT_EQ(pw->CurrentY(), pw->TopEdge());
  pw->EndReport();
  // Outside a run only the printer changes.
  pw->SetOrientation(poPortrait);
  EXPECT_EQ(printer_double.orientation, poPortrait);
  EXPECT_EQ(pw->PageWidth(), 3300);
}

TEST_F(Geometry, OrientationReadFailureReachesTheWriter) {
  printer_double.no_orientation = true;
  EXPECT_THROW(pw->SetOrientation(poLandscape), PrinterError);
  printer_double.no_orientation = false;
  printer_double.no_printer = true;
  EXPECT_THROW(pw->SetOrientation(poLandscape), PrinterError);
  EXPECT_TRUE(Plain().empty());
}

TEST_F(Geometry, ZoomSizesTheControlFromThePageImage) {
  pw->BeginReport();
  pw->EndReport();
  struct Case {
    int zoom;
    QSize size;
  } cases[] = {{50, {408, 528}}, {100, {816, 1056}}, {200, {1632, 2112}}, {75, {612, 792}}};
  for (const auto& c : cases) {
    pw->SetZoomPercent(c.zoom);
    EXPECT_EQ(pw->size(), c.size) << c.zoom;
  }
  // A preview run sizes the control by the zoom as well.
  pw->SetZoomPercent(50);
  pw->BeginReport();
  EXPECT_EQ(pw->size(), QSize(408, 528));
  EXPECT_EQ(pw->PageImage().size(), QSize(816, 1056));
  pw->EndReport();
}

TEST_F(Geometry, SetupDeviceFailureIsReportedAndUnitsStillReachTheCaller) {
  // Preview without a printer: the device steps fail and are reported; the
  // unit scales come from the screen and succeed.
  printer_double.no_printer = true;
  pw->SetupDevice();
  EXPECT_EQ(Plain(), std::vector<QString>{"Unhandled Exception occurred"});
  EXPECT_FLOAT_EQ(pw->PixelsPerUnitX(), 96);
  // On the printer the unit step fails too, and that failure is the caller's.
  dialogs.Clear();
  pw->SetDestination(dPrinter);
  EXPECT_THROW(pw->BeginReport(), PrinterError);
  EXPECT_EQ(Plain(), std::vector<QString>{"Unhandled Exception occurred"});
}

TEST_F(Geometry, AZeroResolutionIsReportedAsDivisionByZero) {
  printer_double.resolution = QPoint(0, 0);
  pw->SetupDevice();
  EXPECT_EQ(Plain(), std::vector<QString>{"Divide by zero error"});
}

TEST_F(Geometry, APageImageThatCannotBeAllocatedIsOutOfMemory) {
  pw->BeginReport();
  pw->EndReport();
  ASSERT_EQ(pw->PageImage().size(), QSize(816, 1056));
  printer_double.page_size = QPoint(2000000000, 2000000000);  // 640 million preview pixels a side
  pw->BeginReport();
  EXPECT_EQ(Plain(), std::vector<QString>{"Out of memory error"});
  // The step went on with the image it had.
  EXPECT_EQ(pw->PageImage().size(), QSize(816, 1056));
  EXPECT_EQ(pw->PageWidth(), 816);
  pw->EndReport();
}

TEST_F(Geometry, BadPageSizeIsARangeErrorAndTheRunGoesOn) {
  printer_double.page_size = QPoint(-300, 3300);
  pw->BeginReport();
  EXPECT_EQ(Plain(), std::vector<QString>{"Range error"});
  pw->PrintText("still running");
  pw->EndReport();
  EXPECT_EQ(pw->PageTotal(), 1);
}

}  // namespace
}  // namespace reportengine
