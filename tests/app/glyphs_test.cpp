// The arrow glyphs: size, colours, direction, and the disabled state.
#include "app/glyphs.h"

#include <gtest/gtest.h>

#include <QImage>

namespace {

using app::TArrowKind;

bool IsBlue(QColor c) {
  return c.alpha() == 255 && c.blue() > 150 && c.red() < 80 && c.green() < 80;
}
bool IsWhite(QColor c) {
  return c.alpha() == 255 && c.red() == 255 && c.green() == 255 && c.blue() == 255;
}
bool Opaque(const QImage& img, int x, int y) {
  return x >= 0 && y >= 0 && x < img.width() && y < img.height() &&
         img.pixelColor(x, y).alpha() > 0;
}

// Opaque pixels per column.
std::vector<int> ColumnProfile(const QImage& img) {
  std::vector<int> cols(img.width(), 0);
  for (int x = 0; x < img.width(); ++x)
    for (int y = 0; y < img.height(); ++y) cols[x] += Opaque(img, x, y);
  return cols;
}

TEST(ArrowGlyphs, BlueWithAWhiteEdgeAndGreyWhenDisabled) {
  for (TArrowKind k : {TArrowKind::akRight, TArrowKind::akRightDouble, TArrowKind::akLeft,
                       TArrowKind::akLeftDouble}) {
    SCOPED_TRACE(static_cast<int>(k));
    const QImage on = app::ArrowImage(k, true);
    const QImage off = app::ArrowImage(k, false);
    ASSERT_EQ(on.size(), QSize(16, 16));
    int blue = 0, grey_blue = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        blue += IsBlue(on.pixelColor(x, y));
        grey_blue += IsBlue(off.pixelColor(x, y));
        // Every opaque pixel next to the transparent ground is the white edge.
        if (Opaque(on, x, y) && (!Opaque(on, x - 1, y) || !Opaque(on, x + 1, y) ||
                                 !Opaque(on, x, y - 1) || !Opaque(on, x, y + 1))) {
          EXPECT_TRUE(IsWhite(on.pixelColor(x, y))) << x << "," << y;
        }
        // The disabled state has the same shape.
        EXPECT_EQ(Opaque(on, x, y), Opaque(off, x, y)) << x << "," << y;
      }
    EXPECT_GT(blue, 20);
    EXPECT_EQ(grey_blue, 0);
    const QIcon icon = app::ArrowGlyph(k);
    EXPECT_NE(icon.pixmap(16, QIcon::Normal).toImage().convertToFormat(QImage::Format_ARGB32),
              icon.pixmap(16, QIcon::Disabled).toImage().convertToFormat(QImage::Format_ARGB32));
  }
}

TEST(ArrowGlyphs, PointTheirWayAndMirrorEachOther) {
  EXPECT_EQ(app::ArrowImage(TArrowKind::akLeft, true),
            app::ArrowImage(TArrowKind::akRight, true).mirrored(true, false));
  EXPECT_EQ(app::ArrowImage(TArrowKind::akLeftDouble, true),
            app::ArrowImage(TArrowKind::akRightDouble, true).mirrored(true, false));
  // A right-pointing arrow ends on the right in a tip; its widest column lies left of it.
  for (TArrowKind k : {TArrowKind::akRight, TArrowKind::akRightDouble}) {
    const std::vector<int> cols = ColumnProfile(app::ArrowImage(k, true));
    int last = 15;
    while (last > 0 && cols[last] == 0) --last;
    const int widest = static_cast<int>(std::max_element(cols.begin(), cols.end()) - cols.begin());
    EXPECT_LE(cols[last], 3);
    EXPECT_LT(widest, last - 4);
  }
  // Two heads: two separate widest columns.
  const std::vector<int> two = ColumnProfile(app::ArrowImage(TArrowKind::akRightDouble, true));
  const int peak = *std::max_element(two.begin(), two.end());
  int peaks = 0;
  for (int x = 0; x < 16; ++x) peaks += two[x] == peak && (x == 0 || two[x - 1] != peak);
  EXPECT_EQ(peaks, 2);
}

}  // namespace
