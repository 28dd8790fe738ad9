// The settings file: an INI file, by default the program's path + ".INI".
// Section "PC" holds the serial parameters, section "Web" the salted hash of
// the site password. Every key has a default; a missing file, a missing key
// or a value that is not a decimal integer gives that default.
#pragma once

#include <QString>

#include "link/transport.h"

namespace zol::app {

QString defaultSettingsPath();

// "Baud", "Parity", "StopBits" and "Size"; the byte members keep the low
// 8 bits of what is read ("Size" 264 gives 8).
LineParameters readSerialParameters(const QString& file);
// Writes the four keys; false and "Unable to write to <file>" on failure.
bool writeSerialParameters(const QString& file, const LineParameters& line, QString& error);

// Empty when none is stored: the site then uses its built-in default.
QString readPasswordHash(const QString& file);
bool writePasswordHash(const QString& file, const QString& hash, QString& error);

}  // namespace zol::app
