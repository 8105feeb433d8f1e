// app/glyphs.h: the arrow glyphs of the main window's Add and Remove buttons.
//
// Contract: ArrowGlyph returns a 16 x 16 icon drawn here in code (nothing is
// loaded from disk): one or two arrow heads pointing left or right, filled
// blue with a one-pixel white edge on a transparent ground.  The icon has a
// Normal pixmap and a Disabled pixmap (the same shape in grey), so a disabled
// button shows the disabled state.  ArrowPixmap gives one state's pixmap.
#pragma once

#include <QIcon>
#include <QImage>

namespace app {

enum class TArrowKind { akRight, akRightDouble, akLeft, akLeftDouble };

constexpr int kGlyphSize = 16;

QImage ArrowImage(TArrowKind kind, bool enabled);
QIcon ArrowGlyph(TArrowKind kind);

}  // namespace app
