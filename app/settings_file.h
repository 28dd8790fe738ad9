// The settings file for the window: core/settings_file.h with Qt strings.
#pragma once

#include <QString>
#include <QStringList>

#include "link/transport.h"

namespace zol::app {

QString defaultSettingsPath();

// The four serial keys or their defaults; each bad value adds one line
// naming the key and the file to `problems`, if given.
LineParameters readSerialParameters(const QString& file, QStringList* problems = nullptr);
// Writes the four keys; false and "Unable to write to <file>" on failure.
bool writeSerialParameters(const QString& file, const LineParameters& line, QString& error);

// Empty when none is stored: the site then uses its built-in default.
QString readPasswordHash(const QString& file);
bool writePasswordHash(const QString& file, const QString& hash, QString& error);

}  // namespace zol::app
