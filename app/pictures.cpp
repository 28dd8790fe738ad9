#include "app/pictures.h"

#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>

namespace zol::app {

QPixmap picture(const QString& name, QSize size) {
  QSvgRenderer renderer(QStringLiteral(":/images/%1.svg").arg(name));
  // Drawn at the screen's pixel ratio so the pictures stay sharp on high-DPI screens.
  const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
  QPixmap pixmap(size * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
  return pixmap;
}

QIcon pictureIcon(const QString& name, QSize size) {
  return QIcon(picture(name, size));
}

}  // namespace zol::app
