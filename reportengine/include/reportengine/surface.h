// reportengine/surface.h: a drawing surface (the printer's page or the
// preview page image) with the state and operations the report engine draws
// with.
//
// Contract:
//  - State lives in the surface, not in a painter: Font (name, size in
//    points, bold, underline), Pen (colour, width, solid, copy mode), Brush
//    (colour, solid or clear) and PenPos.  It persists across pages and may
//    be set while nothing can be drawn (a printer without an open job).
//  - The character height of the font is Round(size x vertical resolution /
//    72) device pixels (TextHeight); text is realised at that pixel height.
//  - Coordinates are raw device pixels, x right, y down.  Rectangles follow
//    the (left, top, right, bottom) convention: the right column and bottom
//    row are not covered.  A line from A to B covers A but not B; its pen
//    width is centred on the line.
//  - TextOut draws with the top-left of the first character cell at (x, y),
//    on an opaque box in the brush colour when the brush is solid, and
//    leaves PenPos at (x + width, y).
//  - Drawing operations obtain a painter from BeginDraw(), which throws
//    (PrinterError) when the surface cannot be drawn on; TextWidth measures
//    without drawing.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

class QPainter;
class QPaintDevice;

namespace reportengine {

struct TSurfaceFont {
  QString Name = QStringLiteral("Arial");
  int Size = 10;  // points
  bool Bold = false;
  bool Underline = false;
  QColor Color = Qt::black;
};

struct TSurfacePen {
  QColor Color = Qt::black;
  int Width = 1;
  bool Solid = true;  // the only style the engine uses
  // The mode is always copy: the pen's colour replaces the pixels.
};

struct TSurfaceBrush {
  QColor Color = Qt::white;
  bool Clear = false;  // false: solid
};

class TSurface {
 public:
  virtual ~TSurface() = default;

  TSurfaceFont Font;
  TSurfacePen Pen;
  TSurfaceBrush Brush;
  QPoint PenPos;

  virtual int ResolutionX() const = 0;
  virtual int ResolutionY() const = 0;

  // Character height of Font in device pixels.
  int TextHeight() const;
  // The font realised for this surface (pixel size = TextHeight()).
  QFont RealFont() const;

  void MoveTo(int x, int y) { PenPos = QPoint(x, y); }
  virtual void LineTo(int x, int y);
  virtual void TextOut(int x, int y, const QString& text);
  virtual int TextWidth(const QString& text);
  virtual void Rectangle(int left, int top, int right, int bottom);
  virtual void FillRect(const QRect& rect);  // rect from (left, top) to (right, bottom) exclusive
  virtual void Draw(int x, int y, const QImage& image);
  virtual void StretchDraw(const QRect& rect, const QImage& image);

 protected:
  // A painter to draw one operation with; throws when drawing is impossible.
  virtual QPainter& BeginDraw() = 0;
  virtual void EndDraw() {}
  // The device whose metrics measure text (may be drawn on or not).
  virtual QPaintDevice* MetricsDevice() = 0;

 private:
  class Scope;
};

// A surface over a QImage owned elsewhere (the preview page image).  Its
// resolution is fixed at construction; the image's dots per metre are set to
// match so that fonts realise at the same size everywhere.
class TImageSurface : public TSurface {
 public:
  TImageSurface(QImage* image, int resolution) : image_(image), resolution_(resolution) {}
  ~TImageSurface() override;
  int ResolutionX() const override { return resolution_; }
  int ResolutionY() const override { return resolution_; }
  void SetResolution(int resolution) { resolution_ = resolution; }

 protected:
  QPainter& BeginDraw() override;
  void EndDraw() override;
  QPaintDevice* MetricsDevice() override;

 private:
  QImage* image_;
  int resolution_;
  QPainter* painter_ = nullptr;
};

// Sets an image's dots per metre to a resolution in pixels per inch.
void SetImageResolution(QImage& image, int pixels_per_inch);

}  // namespace reportengine
