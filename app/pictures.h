// The program's pictures, drawn from the SVG files in app/images.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

namespace zol::app {

// `name` is the file name without ".svg": "logo", "search", "start", "exit", "icon".
QPixmap picture(const QString& name, QSize size);
QIcon pictureIcon(const QString& name, QSize size);

}  // namespace zol::app
