// tests/support/test_printer.h: a printer service double for tests.
//
// Contract:
//  - Settable resolution, physical page size and printing offset (printer
//    pixels), screen pixels per inch, device/driver/port, orientation.
//    Landscape swaps the page's width and height (and the offset's x and y).
//  - Each page of a job is drawn onto its own QImage (the printable area at
//    the printer's resolution, white at the start, origin at the offset) and
//    everything drawn is recorded with its page: texts with font, position
//    and width, lines with their pen, rectangles and fills with their brush.
//  - Fault injection: `no_printer` makes every operation that needs a
//    printer fail; `no_orientation` makes the orientation read fail; `fail`
//    names operations ("GetPrinterDevice", "SetPrinterDevice",
//    "PrinterBeginDoc", "PrinterNewPage", "PrinterEndDoc") that throw a
//    PrinterError on their next call (each name is used once).
//  - `on_handover` runs at each page hand-over while a job is open (after
//    pending events were processed): a test clicks Abort there.
//  - `char_width` > 0 makes every character that many pixels wide (the
//    surface measures and records texts that way); 0 measures with the font.
//  - Construction installs the double as the program's printer; the
//    destructor puts back the service that was in force before.
#pragma once

#include <QImage>
#include <QLine>
#include <QRect>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "reportengine/printer_service.h"
#include "reportengine/surface.h"

namespace reportengine {

struct DrawnText {
  int page;
  int job;
  QPoint pos;  // top-left of the first character cell
  QString text;
  TSurfaceFont font;
  int height;  // character height in pixels
  int width;
  bool opaque;  // drawn on an opaque box in the brush colour
  QColor box_color;
};

struct DrawnLine {
  int page;
  int job;
  QPoint from, to;
  TSurfacePen pen;
};

struct DrawnRect {
  int page;
  int job;
  QRect rect;   // left, top, right and bottom exclusive as QRect(x, y, w, h)
  bool framed;  // Rectangle (pen and brush) rather than FillRect (brush only)
  TSurfacePen pen;
  TSurfaceBrush brush;
};

struct TestJob {
  QString title;
  TPrinterDevice device;  // the selection when the job began
  TPrinterOrientation orientation = poPortrait;
  std::vector<QImage> pages;
  bool closed = false;     // ended by PrinterEndDoc
  bool cancelled = false;  // aborted and dropped
};

class TestPrinter : public TPrinterService {
 public:
  TestPrinter();  // 300 dpi Letter with a 0.25-inch offset; installs itself
  ~TestPrinter() override;

  // Settings.
  QPoint resolution{300, 300};
  QPoint page_size{2550, 3300};  // portrait
  QPoint offset{75, 75};         // portrait
  int screen_ppi = 96;
  TPrinterDevice device{QStringLiteral("Test Printer"), QStringLiteral("TESTDRV"),
                        QStringLiteral("LPT1:"), 1};
  TPrinterOrientation orientation = poPortrait;
  bool no_printer = false;
  bool no_orientation = false;
  std::multiset<std::string> fail;
  std::function<void()> on_handover;
  int char_width = 0;
  bool keep_images = true;  // false: record only, no page images

  // What happened.
  std::vector<TestJob> jobs;
  std::vector<DrawnText> texts;
  std::vector<DrawnLine> lines;
  std::vector<DrawnRect> rects;
  std::vector<TPrinterDevice> set_devices;  // every SetPrinterDevice call
  int abort_calls = 0;
  int print_dialogs = 0;

  // The open job (nullptr when none) and the last job.
  TestJob* open_job() { return open_ ? &jobs.back() : nullptr; }
  const TestJob& last_job() const { return jobs.back(); }
  std::vector<DrawnText> TextsOnPage(int page, int job = -1) const;
  // The first text drawn with exactly this content in a job (-1: the last
  // job), or nullptr.  The pointer is valid until the next drawing.
  const DrawnText* FindText(const QString& text, int job = -1) const;
  void ClearRecords();

  // TPrinterService.
  TPrinterDevice GetPrinterDevice() override;
  void SetPrinterDevice(const TPrinterDevice& device) override;
  void SetPrinterTitle(const QString& title) override { title_ = title; }
  QString PrinterTitle() const override { return title_; }
  TPrinterOrientation PrinterOrientation() override;
  void SetPrinterOrientation(TPrinterOrientation o) override;
  QPoint PrinterResolution() override;
  QPoint QueryPhysicalPageSize() override;
  QPoint QueryPrintingOffset() override;
  TSurface& PrinterSurface() override;
  void PrinterBeginDoc() override;
  void PrinterNewPage() override;
  void PrinterEndDoc() override;
  bool PrinterPrinting() override { return open_; }
  void PrinterAbort() override;
  int ScreenPixelsPerInch() override { return screen_ppi; }
  bool ExecPrintDialog(QWidget* parent) override;

 private:
  class Surface;
  void Check(const char* op);
  void RequirePrinter() const;
  void StartPage();
  void HandOver();
  int job_index() const { return static_cast<int>(jobs.size()) - 1; }
  int page_index() const;

  TPrinterService* previous_ = nullptr;
  QString title_;
  bool open_ = false;
  bool abort_marked_ = false;
  std::unique_ptr<Surface> surface_;
  QImage scratch_;
};

}  // namespace reportengine
