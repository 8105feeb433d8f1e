// app/screen_centre.h: places a top-level window in the middle of the
// screen it will appear on (the primary screen when it has none yet).
#pragma once

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace app {

inline void CentreOnScreen(QWidget* w) {
  QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QSize frame = w->frameGeometry().size();
  w->move(area.x() + (area.width() - frame.width()) / 2,
          area.y() + (area.height() - frame.height()) / 2);
}

}  // namespace app
