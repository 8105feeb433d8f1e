// reportengine/pagewright.cpp: TPagewright (see pagewright.h): properties,
// units and margins, device set-up, orientation, zoom, the error reporter,
// text, tabs, rules and bands, the report run and the preview painting.
#include "reportengine/pagewright.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPainter>
#include <algorithm>
#include <new>

#include "platform/dialogs.h"
#include "platform/short_string.h"
#include "reportengine/abortfrm.h"
#include "reportengine/report_errors.h"

namespace reportengine {

// ---------------------------------------------------------------------------
// The error reporter.

QString ReportErrorMessage(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const IntDivideByZeroError&) {
    return QStringLiteral("Divide by zero error");
  } catch (const RangeError&) {
    return QStringLiteral("Range error");
  } catch (const std::out_of_range&) {
    return QStringLiteral("Range error");
  } catch (const IntOverflowError&) {
    return QStringLiteral("Integer overflow error");
  } catch (const InvalidOperationError&) {
    return QStringLiteral("Invalide operation error");
  } catch (const FloatDivideByZeroError&) {
    return QStringLiteral("Divide by zero error");
  } catch (const FloatOverflowError&) {
    return QStringLiteral("Overflow error");
  } catch (const std::overflow_error&) {
    return QStringLiteral("Overflow error");
  } catch (const FloatUnderflowError&) {
    return QStringLiteral("Underflow error");
  } catch (const std::underflow_error&) {
    return QStringLiteral("Underflow error");
  } catch (const AccessViolationError&) {
    return QStringLiteral("General Protection Error occurred");
  } catch (const std::bad_alloc&) {
    return QStringLiteral("Out of memory error");
  } catch (...) {
    return QStringLiteral("Unhandled Exception occurred");
  }
}

void TPagewright::ReportError(std::exception_ptr failure) {
  ReleaseAbortForm();
  platform::dialogs().ShowPlain(ReportErrorMessage(failure));
}

template <typename F>
void TPagewright::Guarded(F&& step) {
  try {
    step();
  } catch (...) {
    ReportError(std::current_exception());
  }
}

// ---------------------------------------------------------------------------
// Construction and properties.

TPagewright::TPagewright(QWidget* owner) : QWidget(owner) {
  tab_stops_.reserve(16);
  image_surface_ = std::make_unique<TImageSurface>(&page_image_, 96);
  resize(100, 100);
}

TPagewright::~TPagewright() {
  if (AbortForm && AbortForm->parent() == this) AbortForm = nullptr;
}

TSurface& TPagewright::Surface() const {
  if (!draw_surface_) throw AccessViolationError("The report has no drawing surface yet");
  return *draw_surface_;
}

int TPagewright::AxisEdge(float margin, float scale, int offset) const {
  // A margin never reaches into the unprintable border.
  double m = static_cast<double>(margin) * static_cast<double>(scale);
  if (offset > m) m = offset;
  return Round(m);
}

void TPagewright::SetTopMargin(float value) {
  top_margin_ = value;
  top_edge_ = AxisEdge(value, pixels_per_unit_y_, printing_offset_.y()) - printing_offset_.y();
}

void TPagewright::SetBottomMargin(float value) {
  bottom_margin_ = value;
  bottom_edge_ = page_height_ - AxisEdge(value, pixels_per_unit_y_, printing_offset_.y()) -
                 printing_offset_.y();
}

void TPagewright::SetLeftMargin(float value) {
  left_margin_ = value;
  left_edge_ = AxisEdge(value, pixels_per_unit_x_, printing_offset_.x()) - printing_offset_.x();
}

void TPagewright::SetRightMargin(float value) {
  right_margin_ = value;
  right_edge_ = page_width_ - AxisEdge(value, pixels_per_unit_x_, printing_offset_.x()) -
                printing_offset_.x();
}

void TPagewright::SetCurrentPage(int value) {
  if (value < 1) value = 1;
  if (value > page_total_) value = page_total_;
  current_page_ = value;
}

void TPagewright::SetFileName(const QString& value) { file_name_ = platform::ShortString(value); }

void TPagewright::SetTitle(const QString& value) { title_ = platform::ShortString(value); }

void TPagewright::SetUnits(TUnits value) {
  units_ = value;
  double rx, ry;
  if (destination_ == dPreview) {
    rx = ry = printer().ScreenPixelsPerInch();
  } else {
    QPoint r = printer().PrinterResolution();
    rx = r.x();
    ry = r.y();
  }
  auto scale = [value](double r) -> float {
    switch (value) {
      case uInch:
        return static_cast<float>(r);
      case uMM:
        return static_cast<float>(r / 2.4);
      case uPoint:
        return static_cast<float>(r / 72.0);
      case uDefault:
      default:
        return 1.0f;
    }
  };
  pixels_per_unit_x_ = scale(rx);
  pixels_per_unit_y_ = scale(ry);
}

void TPagewright::SetOrientation(TPrinterOrientation value) {
  if (printer().PrinterOrientation() == value) return;
  Guarded([&] {
    orientation_ = value;
    printer().SetPrinterOrientation(value);
  });
  if (running_) {
    SetupDevice();
    SetTopMargin(top_margin_);
    SetBottomMargin(bottom_margin_);
    SetLeftMargin(left_margin_);
    SetRightMargin(right_margin_);
    MoveToTopOfPage();
  }
}

void TPagewright::SetZoomPercent(int value) {
  zoom_percent_ = value;
  Guarded([&] {
    double z = value / 100.0;
    resize(Round(page_image_.width() * z), Round(page_image_.height() * z));
  });
  update();
}

// ---------------------------------------------------------------------------
// Device set-up.

void TPagewright::SetupDevice() {
  Guarded([&] {
    double z = zoom_percent_ / 100.0;
    QPoint r = printer().PrinterResolution();
    physical_page_size_ = printer().QueryPhysicalPageSize();
    printing_offset_ = printer().QueryPrintingOffset();
    if (destination_ == dPreview) {
      int screen = printer().ScreenPixelsPerInch();
      Guarded([&] {
        int w = Round(FloatDivide(physical_page_size_.x(), r.x()) * screen);
        int h = Round(FloatDivide(physical_page_size_.y(), r.y()) * screen);
        if (w < 0 || h < 0) throw RangeError("Negative page image size");
        if (w != page_image_.width() || h != page_image_.height()) {
          QImage image;
          if (w > 0 && h > 0) {
            image = QImage(w, h, QImage::Format_RGB32);
            if (image.isNull()) throw std::bad_alloc();
            image.fill(Qt::white);
          }
          page_image_ = std::move(image);
        }
        SetImageResolution(page_image_, screen);
      });
      page_width_ = page_image_.width();
      page_height_ = page_image_.height();
      resize(Round(page_image_.width() * z), Round(page_image_.height() * z));
      printing_offset_ = QPoint(0, 0);
      image_surface_->SetResolution(screen);
      draw_surface_ = image_surface_.get();
    } else {
      page_width_ = physical_page_size_.x();
      page_height_ = physical_page_size_.y();
      draw_surface_ = &printer().PrinterSurface();
    }
  });
  SetUnits(units_);
}

// ---------------------------------------------------------------------------
// Position and lines.

int TPagewright::TextHeight() { return Surface().TextHeight(); }

int TPagewright::TextWidth(const QString& text) { return Surface().TextWidth(text); }

QString TPagewright::FitText(const QString& text, int width) {
  TSurface& s = Surface();
  if (s.TextWidth(text) <= width) return text;
  const QString ellipsis(QChar(0x2026));
  auto cut = [&](qsizetype n) {
    if (n > 0 && text.at(n - 1).isHighSurrogate()) --n;
    return text.left(n) + ellipsis;
  };
  // The longest start that fits: widths grow with the length of the start.
  qsizetype lo = 0, hi = text.size() - 1;
  if (s.TextWidth(cut(0)) > width) return QString();
  while (lo < hi) {
    const qsizetype mid = lo + (hi - lo + 1) / 2;
    if (s.TextWidth(cut(mid)) <= width)
      lo = mid;
    else
      hi = mid - 1;
  }
  return cut(lo);
}

void TPagewright::MoveToTopOfPage() {
  current_x_ = left_edge_;
  current_y_ = top_edge_;
  Surface().MoveTo(current_x_, current_y_);
}

void TPagewright::CarriageReturn() {
  current_x_ = left_edge_;
  Surface().MoveTo(current_x_, current_y_);
}

void TPagewright::NewLine() {
  current_x_ = left_edge_;
  ++line_count_;
  if (line_measure_ == lmLinesPerInch) {
    current_y_ = top_edge_ + Round(line_count_ * FloatDivide(pixels_per_unit_y_, lines_per_inch_));
  } else {
    current_y_ += TextHeight();
  }
  Surface().MoveTo(current_x_, current_y_);
}

void TPagewright::PreviousLine() {
  current_x_ = left_edge_;
  --line_count_;
  if (line_measure_ == lmLinesPerInch) {
    current_y_ = top_edge_ + Round(line_count_ * FloatDivide(pixels_per_unit_y_, lines_per_inch_));
  } else {
    current_y_ -= TextHeight();
  }
  Surface().MoveTo(current_x_, current_y_);
}

bool TPagewright::AtEndOfPage() { return current_y_ + TextHeight() > bottom_edge_; }

// ---------------------------------------------------------------------------
// Fonts.

void TPagewright::SetFont(const QString& name, int size) {
  TSurface& s = Surface();
  if (!name.isEmpty()) s.Font.Name = name;
  s.Font.Size = size;
}

void TPagewright::SetBold() { Surface().Font.Bold = true; }
void TPagewright::SetUnderline() { Surface().Font.Underline = true; }

void TPagewright::ClearFontStyles() {
  TSurface& s = Surface();
  s.Font.Bold = false;
  s.Font.Underline = false;
}

// ---------------------------------------------------------------------------
// Text and tabs.

void TPagewright::PrintText(const QString& text) {
  if (SkipsPage()) return;
  TSurface& s = Surface();
  bool clear = s.Brush.Clear;
  if (text_style_ == tsTransparent) s.Brush.Clear = true;
  QString t = platform::ShortString(text);
  Guarded([&] { s.TextOut(current_x_, current_y_, t); });
  s.Brush.Clear = clear;
  current_x_ = s.PenPos.x();
  current_y_ = s.PenPos.y();
}

void TPagewright::ClearTabs() { tab_stops_.clear(); }

int TPagewright::AddTab(float position, int justify) {
  TabStop stop{left_edge_ + Round(static_cast<double>(position) * pixels_per_unit_x_),
               static_cast<std::uint8_t>(justify)};
  tab_stops_.push_back(stop);
  return static_cast<int>(tab_stops_.size()) - 1;
}

void TPagewright::PrintTab(int stop, const QString& text) {
  if (stop < 1 || stop > static_cast<int>(tab_stops_.size())) {
    QApplication::beep();
    platform::dialogs().ShowPlain(QStringLiteral("Tab does not exist!"));
    return;
  }
  const TabStop& t = tab_stops_[stop - 1];
  QString s = platform::ShortString(text);
  switch (t.Justify) {
    case 0:
      current_x_ = t.X;
      break;
    case 1:
      current_x_ = t.X - Surface().TextWidth(s);
      break;
    case 2:
      current_x_ = t.X - Surface().TextWidth(s) / 2;
      break;
    default:
      break;
  }
  PrintText(s);
}

// ---------------------------------------------------------------------------
// Rules and bands.

void TPagewright::DrawRule() {
  current_x_ = left_edge_;
  TSurface& s = Surface();
  s.MoveTo(current_x_, current_y_);
  int r = destination_ == dPreview ? printer().ScreenPixelsPerInch()
                                   : printer().PrinterResolution().y();
  if (SkipsPage()) return;
  int saved = s.Pen.Width;
  switch (line_width_) {
    case lwFine:
      s.Pen.Width = Round(r / 100.0);
      break;
    case lwNormal:
      s.Pen.Width = Round(r / 50.0);
      break;
    case lwDouble:
      s.Pen.Width = Round(r / 25.0);
      break;
    case lwThick:
      s.Pen.Width = Round(r / 15.0);
      break;
    case lwHeavy:
      s.Pen.Width = Round(r / 10.0);
      break;
    case lwDefault:
    default:
      break;
  }
  Guarded([&] {
    s.MoveTo(left_edge_, current_y_);
    s.LineTo(right_edge_, current_y_);
  });
  s.Pen.Width = saved;
}

void TPagewright::ShadeLine(std::uint32_t colour) {
  CarriageReturn();
  if (SkipsPage()) return;
  TSurface& s = Surface();
  QPoint top_left(left_edge_, current_y_);
  NewLine();
  int bottom = current_y_;
  PreviousLine();
  Guarded([&] {
    QColor saved = s.Brush.Color;
    s.Brush.Color = QColor(static_cast<int>(colour & 0xff), static_cast<int>((colour >> 8) & 0xff),
                           static_cast<int>((colour >> 16) & 0xff));
    struct Restore {
      TSurface& s;
      QColor c;
      ~Restore() { s.Brush.Color = c; }
    } restore{s, saved};
    s.FillRect(
        QRect(top_left.x(), top_left.y(), right_edge_ - top_left.x(), bottom - top_left.y()));
  });
}

void TPagewright::ResetPen() {
  TSurface& s = Surface();
  s.Pen.Color = Qt::black;
  s.Pen.Solid = true;
  s.Pen.Width = 1;
}

void TPagewright::ResetBrush() {
  TSurface& s = Surface();
  s.Brush.Color = Qt::white;
  s.Brush.Clear = false;
}

// ---------------------------------------------------------------------------
// The run.

void TPagewright::BeginReport() {
  if (OnPrint) OnPrint(this);
  running_ = true;
  SetupDevice();
  {
    // The component's own control font, as it takes it from its window.
    QFont f = font();
    TSurface& s = Surface();
    s.Font.Name = f.family();
    s.Font.Size = f.pointSize() > 0
                      ? f.pointSize()
                      : Round(f.pixelSize() * 72.0 / std::max(1, printer().ScreenPixelsPerInch()));
    s.Font.Bold = f.bold();
    s.Font.Underline = f.underline();
  }
  tab_stops_.clear();
  SetTopMargin(top_margin_);
  SetBottomMargin(bottom_margin_);
  SetLeftMargin(left_margin_);
  SetRightMargin(right_margin_);
  MoveToTopOfPage();
  ResetPen();
  ResetBrush();
  line_count_ = 0;
  page_num_ = 1;

  if (destination_ == dPreview) {
    TSurface& s = Surface();
    Guarded([&] {
      if (!page_border_) s.Pen.Color = Qt::white;
      s.Rectangle(0, 0, page_width_, page_height_);
    });
    s.Pen.Color = Qt::black;
    return;
  }

  if (destination_ == dPrinter) printer().SetPrinterTitle(title_);
  TPrinterDevice device;
  Guarded([&] { device = printer().GetPrinterDevice(); });
  if (destination_ == dFile) {
    Guarded([&] {
      saved_port_ = device.Port;
      device.Port = file_name_.isEmpty() ? QString::fromLatin1(kDefaultPrintFile) : file_name_;
      printer().SetPrinterDevice(device);
    });
  }
  Guarded([&] {
    auto* form = new TAbortForm(this);
    AbortForm = form;
    form->show();
    form->Label1->setText(QStringLiteral("Now printing page 1 of"));
    form->Label2->setText(QStringLiteral("\"") +
                          (title_.isEmpty() ? QStringLiteral("Untitled") : title_) +
                          QStringLiteral("\" on"));
    form->Label3->setText(destination_ == dFile
                              ? device.Device + QStringLiteral(" to FILE:")
                              : device.Device + QStringLiteral(" to ") + device.Port);
    form->repaint();
    // Let the window system map and paint it; no user input is handled here.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  });
  Guarded([&] { printer().PrinterBeginDoc(); });
}

void TPagewright::NewPage() {
  MoveToTopOfPage();
  line_count_ = 0;
  ++page_num_;
  if (destination_ == dPreview) return;
  if (AbortForm)
    AbortForm->Label1->setText(QStringLiteral("Now printing page ") + QString::number(page_num_) +
                               QStringLiteral(" of"));
  Guarded([&] { printer().PrinterNewPage(); });
}

void TPagewright::EndReport() {
  page_total_ = page_num_;
  running_ = false;
  if (destination_ == dPreview) {
    update();
    return;
  }
  Guarded([&] { printer().PrinterEndDoc(); });
  if (destination_ == dFile) {
    Guarded([&] {
      TPrinterDevice device = printer().GetPrinterDevice();
      device.Port = saved_port_;
      printer().SetPrinterDevice(device);
    });
  }
  ReleaseAbortForm();
}

// ---------------------------------------------------------------------------
// Painting.

void TPagewright::paintEvent(QPaintEvent*) {
  Guarded([&] {
    QPainter p(this);
    if (zoom_percent_ == 100)
      p.drawImage(QPoint(0, 0), page_image_);
    else
      p.drawImage(QRect(0, 0, width(), height()), page_image_);
  });
}

}  // namespace reportengine
