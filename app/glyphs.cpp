// app/glyphs.cpp: the arrow glyphs, drawn pixel by pixel with QPainter.
//
// A right-pointing head is a triangle whose tip lies on the right; the
// single arrow adds a shaft on its left.  Left-pointing glyphs are the
// mirror images of the right-pointing ones, so both directions always match.
#include "app/glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygon>

namespace app {
namespace {

const QColor kBlue(0, 0, 224);
const QColor kGrey(128, 128, 128);
const QColor kEdge(255, 255, 255);

// One right-pointing head with its tip at x = tip, centred on row 7.5.
QPolygon Head(int tip, int width) {
  QPolygon p;
  p << QPoint(tip - width, 1) << QPoint(tip, 8) << QPoint(tip - width, 15);
  return p;
}

void DrawRightShapes(QPainter& p, bool two, const QColor& fill) {
  std::vector<QPolygon> shapes;
  if (two) {
    shapes.push_back(Head(7, 6));
    shapes.push_back(Head(14, 6));
  } else {
    QPolygon arrow;  // shaft and head as one outline
    arrow << QPoint(1, 5) << QPoint(7, 5) << QPoint(7, 1) << QPoint(14, 8) << QPoint(7, 15)
          << QPoint(7, 11) << QPoint(1, 11);
    shapes.push_back(arrow);
  }
  for (const QPolygon& s : shapes) {
    p.setPen(QPen(kEdge, 1));
    p.setBrush(fill);
    p.drawPolygon(s);
  }
}

}  // namespace

QImage ArrowImage(TArrowKind kind, bool enabled) {
  QImage img(kGlyphSize, kGlyphSize, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    bool two = kind == TArrowKind::akRightDouble || kind == TArrowKind::akLeftDouble;
    DrawRightShapes(p, two, enabled ? kBlue : kGrey);
  }
  if (kind == TArrowKind::akLeft || kind == TArrowKind::akLeftDouble)
    img = img.mirrored(/*horizontal=*/true, /*vertical=*/false);
  return img;
}

QIcon ArrowGlyph(TArrowKind kind) {
  QIcon icon;
  icon.addPixmap(QPixmap::fromImage(ArrowImage(kind, true)), QIcon::Normal);
  icon.addPixmap(QPixmap::fromImage(ArrowImage(kind, false)), QIcon::Disabled);
  return icon;
}

}  // namespace app
