// tests/support/test_printer.cpp: the printer service double (see
// test_printer.h).
#include "support/test_printer.h"

#include <QCoreApplication>
#include <QDialog>
#include <QPainter>

#include "platform/dialogs.h"
#include "reportengine/report_errors.h"

namespace reportengine {

class TestPrinter::Surface : public TSurface {
 public:
  explicit Surface(TestPrinter& p) : p_(p) {}
  int ResolutionX() const override { return p_.resolution.x(); }
  int ResolutionY() const override { return p_.resolution.y(); }

  int TextWidth(const QString& text) override {
    if (p_.char_width > 0) return p_.char_width * static_cast<int>(text.size());
    return TSurface::TextWidth(text);
  }
  void TextOut(int x, int y, const QString& text) override {
    bool opaque = !Brush.Clear;
    QColor box = Brush.Color;
    TSurface::TextOut(x, y, text);
    p_.texts.push_back(DrawnText{p_.page_index(), p_.job_index(), QPoint(x, y), text, Font,
                                 TextHeight(), TextWidth(text), opaque, box});
  }
  void LineTo(int x, int y) override {
    QPoint from = PenPos;
    TSurface::LineTo(x, y);
    p_.lines.push_back(DrawnLine{p_.page_index(), p_.job_index(), from, QPoint(x, y), Pen});
  }
  void Rectangle(int l, int t, int r, int b) override {
    TSurface::Rectangle(l, t, r, b);
    p_.rects.push_back(
        DrawnRect{p_.page_index(), p_.job_index(), QRect(l, t, r - l, b - t), true, Pen, Brush});
  }
  void FillRect(const QRect& rect) override {
    TSurface::FillRect(rect);
    p_.rects.push_back(DrawnRect{p_.page_index(), p_.job_index(), rect, false, Pen, Brush});
  }

 protected:
  QPainter& BeginDraw() override {
    if (!p_.open_) throw PrinterError("Printer is not currently printing");
    TestJob& job = p_.jobs.back();
    QImage* target = &p_.scratch_;
    if (!job.cancelled && p_.keep_images && !job.pages.empty()) target = &job.pages.back();
    if (target->isNull()) *target = QImage(1, 1, QImage::Format_Grayscale8);
    SetImageResolution(*target, p_.resolution.y());
    painter_ = std::make_unique<QPainter>(target);
    return *painter_;
  }
  void EndDraw() override { painter_.reset(); }
  QPaintDevice* MetricsDevice() override {
    if (probe_.isNull()) probe_ = QImage(1, 1, QImage::Format_Grayscale8);
    SetImageResolution(probe_, p_.resolution.y());
    return &probe_;
  }

 private:
  TestPrinter& p_;
  std::unique_ptr<QPainter> painter_;
  QImage probe_;
};

TestPrinter::TestPrinter()
    : previous_(InstalledPrinterService()), surface_(std::make_unique<Surface>(*this)) {
  SetPrinterService(this);
}

TestPrinter::~TestPrinter() {
  if (InstalledPrinterService() == this) SetPrinterService(previous_);
}

int TestPrinter::page_index() const {
  if (!open_ || jobs.empty()) return 0;
  return static_cast<int>(jobs.back().pages.size());
}

std::vector<DrawnText> TestPrinter::TextsOnPage(int page, int job) const {
  if (job < 0) job = static_cast<int>(jobs.size()) - 1;
  std::vector<DrawnText> out;
  for (const auto& t : texts)
    if (t.page == page && t.job == job) out.push_back(t);
  return out;
}

const DrawnText* TestPrinter::FindText(const QString& text, int job) const {
  if (job < 0) job = static_cast<int>(jobs.size()) - 1;
  for (const auto& t : texts)
    if (t.job == job && t.text == text) return &t;
  return nullptr;
}

void TestPrinter::ClearRecords() {
  texts.clear();
  lines.clear();
  rects.clear();
}

void TestPrinter::Check(const char* op) {
  auto it = fail.find(op);
  if (it != fail.end()) {
    fail.erase(it);
    throw PrinterError(std::string(op) + " failed");
  }
}

void TestPrinter::RequirePrinter() const {
  if (no_printer) throw PrinterError("There is no default printer currently selected");
}

TPrinterDevice TestPrinter::GetPrinterDevice() {
  RequirePrinter();
  Check("GetPrinterDevice");
  return device;
}

void TestPrinter::SetPrinterDevice(const TPrinterDevice& d) {
  RequirePrinter();
  Check("SetPrinterDevice");
  set_devices.push_back(d);
  device = d;
}

TPrinterOrientation TestPrinter::PrinterOrientation() {
  RequirePrinter();
  if (no_orientation) throw PrinterError("Operation not supported on selected printer");
  return orientation;
}

void TestPrinter::SetPrinterOrientation(TPrinterOrientation o) {
  RequirePrinter();
  if (no_orientation) throw PrinterError("Operation not supported on selected printer");
  orientation = o;
}

QPoint TestPrinter::PrinterResolution() {
  RequirePrinter();
  return resolution;
}

QPoint TestPrinter::QueryPhysicalPageSize() {
  RequirePrinter();
  return orientation == poLandscape ? QPoint(page_size.y(), page_size.x()) : page_size;
}

QPoint TestPrinter::QueryPrintingOffset() {
  RequirePrinter();
  return orientation == poLandscape ? QPoint(offset.y(), offset.x()) : offset;
}

TSurface& TestPrinter::PrinterSurface() { return *surface_; }

void TestPrinter::StartPage() {
  TestJob& job = jobs.back();
  if (!keep_images || job.cancelled) {
    job.pages.emplace_back();
    return;
  }
  QPoint size = QueryPhysicalPageSize(), off = QueryPrintingOffset();
  QImage page(size.x() - 2 * off.x(), size.y() - 2 * off.y(), QImage::Format_Grayscale8);
  page.fill(Qt::white);
  SetImageResolution(page, resolution.y());
  job.pages.push_back(std::move(page));
}

void TestPrinter::PrinterBeginDoc() {
  RequirePrinter();
  if (open_) throw PrinterError("Printing in progress");
  Check("PrinterBeginDoc");
  TestJob job;
  job.title = title_;
  job.device = device;
  job.orientation = orientation;
  jobs.push_back(std::move(job));
  open_ = true;
  abort_marked_ = false;
  StartPage();
}

void TestPrinter::HandOver() {
  QCoreApplication::processEvents();
  if (on_handover) on_handover();
  if (abort_marked_ && !jobs.back().cancelled) {
    jobs.back().cancelled = true;
    for (auto& p : jobs.back().pages) p = QImage();
  }
}

void TestPrinter::PrinterNewPage() {
  if (!open_) throw PrinterError("Printer is not currently printing");
  HandOver();
  Check("PrinterNewPage");
  StartPage();
}

void TestPrinter::PrinterEndDoc() {
  if (!open_) throw PrinterError("Printer is not currently printing");
  HandOver();
  open_ = false;
  abort_marked_ = false;
  Check("PrinterEndDoc");
  if (!jobs.back().cancelled) jobs.back().closed = true;
}

void TestPrinter::PrinterAbort() {
  ++abort_calls;
  if (open_) abort_marked_ = true;
}

bool TestPrinter::ExecPrintDialog(QWidget* parent) {
  ++print_dialogs;
  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("PrintDialog"));
  dialog.setWindowTitle(QStringLiteral("Print"));
  return platform::dialogs().Exec(dialog) == QDialog::Accepted;
}

}  // namespace reportengine
