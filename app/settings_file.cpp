/*
 * Adapts the core settings-file functions to Qt strings. Paths go to the core through QFile's
 * local file-name encoding, and the core's problem lines and error messages come back as QStrings.
 * Each read parses the whole file anew, so reading the serial values and the password hash reads
 * the file twice.
 */
#include "app/settings_file.h"

#include <QFile>
#include <string>
#include <vector>

#include "core/settings_file.h"

namespace zol::app {

namespace {

std::filesystem::path pathOf(const QString& file) {
  return std::filesystem::path(QFile::encodeName(file).toStdString());
}

// With `problems` null the core's problem lines are still gathered and then dropped.
StoredSettings read(const QString& file, QStringList* problems) {
  std::vector<std::string> lines;
  StoredSettings settings = zol::readSettings(pathOf(file), lines);
  if (problems != nullptr) {
    for (const std::string& line : lines) problems->append(QString::fromStdString(line));
  }
  return settings;
}

// On success `error` is left untouched, so it may still hold an earlier message.
bool reported(bool ok, const std::string& message, QString& error) {
  if (!ok) error = QString::fromStdString(message);
  return ok;
}

}  // namespace

QString defaultSettingsPath() {
  return QFile::decodeName(zol::defaultSettingsPath().c_str());
}

LineParameters readSerialParameters(const QString& file, QStringList* problems) {
  return read(file, problems).line;
}

bool writeSerialParameters(const QString& file, const LineParameters& line, QString& error) {
  std::string message;
  return reported(zol::writeSerialParameters(pathOf(file), line, message), message, error);
}

QString readPasswordHash(const QString& file) {
  return QString::fromStdString(read(file, nullptr).passwordHash);
}

bool writePasswordHash(const QString& file, const QString& hash, QString& error) {
  std::string message;
  return reported(zol::writePasswordHash(pathOf(file), hash.toStdString(), message), message,
                  error);
}

}  // namespace zol::app
