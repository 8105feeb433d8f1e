// Shared set-up of the report engine tests: the test printer (300 dpi
// Letter, 0.25-inch offset, 96-pixel-per-inch screen), scripted dialogs and
// one report component.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <memory>

#include "reportengine/abortfrm.h"
#include "reportengine/pagewright.h"
#include "support/scripted_dialogs.h"
#include "support/test_printer.h"

namespace reportengine {

class PagewrightTest : public ::testing::Test {
 protected:
  void SetUp() override { pw = std::make_unique<TPagewright>(); }
  void TearDown() override {
    pw.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  std::vector<QString> Plain() const { return dialogs.Texts(testing_support::ShownBox::kPlain); }

  TestPrinter printer_double;
  testing_support::ScriptedDialogs dialogs;
  std::unique_ptr<TPagewright> pw;
};

// Number of non-white pixels in a column between rows y0 and y1 (exclusive).
inline int DarkRows(const QImage& img, int x, int y0, int y1) {
  int n = 0;
  for (int y = std::max(0, y0); y < std::min(img.height(), y1); ++y)
    if (qGray(img.pixel(x, y)) < 128) ++n;
  return n;
}

// Whether any pixel of the image differs from white.
inline bool HasMarks(const QImage& img) {
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (img.pixel(x, y) != qRgb(255, 255, 255)) return true;
  return false;
}

}  // namespace reportengine
