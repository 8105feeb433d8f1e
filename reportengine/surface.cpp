// reportengine/surface.cpp: the drawing operations of TSurface over QPainter
// (see surface.h for the conventions).
#include "reportengine/surface.h"

#include <QFontMetrics>
#include <QPainter>

#include "reportengine/report_errors.h"

namespace reportengine {

class TSurface::Scope {
 public:
  explicit Scope(TSurface& s) : s_(s), p_(s.BeginDraw()) { p_.save(); }
  ~Scope() {
    p_.restore();
    s_.EndDraw();
  }
  QPainter& painter() { return p_; }

 private:
  TSurface& s_;
  QPainter& p_;
};

int TSurface::TextHeight() const {
  return Round(Font.Size * static_cast<double>(ResolutionY()) / 72.0);
}

QFont TSurface::RealFont() const {
  QFont f(Font.Name);
  f.setPixelSize(std::max(1, std::abs(TextHeight())));
  f.setBold(Font.Bold);
  f.setUnderline(Font.Underline);
  return f;
}

namespace {

QPen MakePen(const TSurfacePen& pen) {
  QPen p(pen.Solid ? Qt::SolidLine : Qt::NoPen);
  p.setColor(pen.Color);
  p.setWidth(std::max(1, pen.Width));
  p.setCapStyle(Qt::FlatCap);
  p.setJoinStyle(Qt::MiterJoin);
  return p;
}

}  // namespace

void TSurface::LineTo(int x, int y) {
  {
    Scope s(*this);
    QPainter& p = s.painter();
    p.setRenderHint(QPainter::Antialiasing, false);
    QPen pen = MakePen(Pen);
    int w = pen.width();
    if (!Pen.Solid) {
      // a clear pen draws nothing
    } else if (PenPos.y() == y) {
      // A horizontal line of width w covers the rows y - w/2 .. y - w/2 + w - 1
      // and the columns from the start up to, not including, the end.
      int left = std::min(PenPos.x(), x), right = std::max(PenPos.x(), x);
      if (right > left) p.fillRect(QRect(left, y - w / 2, right - left, w), Pen.Color);
    } else if (PenPos.x() == x) {
      int top = std::min(PenPos.y(), y), bottom = std::max(PenPos.y(), y);
      if (bottom > top) p.fillRect(QRect(x - w / 2, top, w, bottom - top), Pen.Color);
    } else {
      p.setPen(pen);
      p.drawLine(PenPos, QPoint(x, y));
    }
  }
  PenPos = QPoint(x, y);
}

int TSurface::TextWidth(const QString& text) {
  QFontMetrics fm(RealFont(), MetricsDevice());
  return fm.horizontalAdvance(text);
}

void TSurface::TextOut(int x, int y, const QString& text) {
  int w = TextWidth(text);
  {
    Scope s(*this);
    QPainter& p = s.painter();
    QFont f = RealFont();
    p.setFont(f);
    QFontMetrics fm(f, MetricsDevice());
    if (!Brush.Clear) p.fillRect(QRect(x, y, w, fm.height()), Brush.Color);
    p.setPen(Font.Color);
    p.drawText(QPoint(x, y + fm.ascent()), text);
  }
  PenPos = QPoint(x + w, y);
}

void TSurface::Rectangle(int left, int top, int right, int bottom) {
  Scope s(*this);
  QPainter& p = s.painter();
  p.setRenderHint(QPainter::Antialiasing, false);
  if (right <= left || bottom <= top) return;
  if (!Brush.Clear) p.fillRect(QRect(left, top, right - left, bottom - top), Brush.Color);
  if (Pen.Solid) {
    int w = std::max(1, Pen.Width);
    QColor c = Pen.Color;
    int width = right - left, height = bottom - top;
    // The frame lies inside the rectangle.
    p.fillRect(QRect(left, top, width, std::min(w, height)), c);
    p.fillRect(QRect(left, bottom - std::min(w, height), width, std::min(w, height)), c);
    p.fillRect(QRect(left, top, std::min(w, width), height), c);
    p.fillRect(QRect(right - std::min(w, width), top, std::min(w, width), height), c);
  }
}

void TSurface::FillRect(const QRect& rect) {
  Scope s(*this);
  if (Brush.Clear || rect.width() <= 0 || rect.height() <= 0) return;
  s.painter().fillRect(rect, Brush.Color);
}

void TSurface::Draw(int x, int y, const QImage& image) {
  Scope s(*this);
  s.painter().drawImage(QPoint(x, y), image);
}

void TSurface::StretchDraw(const QRect& rect, const QImage& image) {
  Scope s(*this);
  s.painter().drawImage(rect, image);
}

// --- TImageSurface ---

void SetImageResolution(QImage& image, int pixels_per_inch) {
  int dpm = Round(pixels_per_inch / 0.0254);
  image.setDotsPerMeterX(dpm);
  image.setDotsPerMeterY(dpm);
}

TImageSurface::~TImageSurface() { delete painter_; }

QPainter& TImageSurface::BeginDraw() {
  delete painter_;
  if (!image_ || image_->isNull()) {
    // An empty page image takes no marks; draw into a scratch pixel.
    static QImage scratch(1, 1, QImage::Format_RGB32);
    painter_ = new QPainter(&scratch);
    return *painter_;
  }
  SetImageResolution(*image_, resolution_);
  painter_ = new QPainter(image_);
  return *painter_;
}

void TImageSurface::EndDraw() {
  delete painter_;
  painter_ = nullptr;
}

QPaintDevice* TImageSurface::MetricsDevice() {
  if (image_ && !image_->isNull()) {
    SetImageResolution(*image_, resolution_);
    return image_;
  }
  static QImage probe(1, 1, QImage::Format_RGB32);
  SetImageResolution(probe, resolution_);
  return &probe;
}

}  // namespace reportengine
