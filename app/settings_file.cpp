#include "app/settings_file.h"

#include <QCoreApplication>
#include <QSettings>

namespace zol::app {

namespace {

struct IntegerKey {
  const char* key;
  int32_t defaultValue;
};

// The settings of the serial line, with their defaults.
constexpr IntegerKey kBaud{"PC/Baud", 19200};
constexpr IntegerKey kParity{"PC/Parity", 2};
constexpr IntegerKey kStopBits{"PC/StopBits", 0};
constexpr IntegerKey kSize{"PC/Size", 8};
constexpr const char* kPasswordHash = "Web/PasswordHash";

int32_t readInteger(const QSettings& settings, const IntegerKey& key) {
  const QVariant value = settings.value(key.key);
  // A value holding a comma reads as a list; toString() then gives "" and the default.
  bool ok = false;
  const int32_t number = value.toString().trimmed().toInt(&ok, 10);
  return ok ? number : key.defaultValue;
}

bool syncOrReport(QSettings& settings, const QString& file, QString& error) {
  settings.sync();
  if (settings.status() != QSettings::NoError) {
    error = QStringLiteral("Unable to write to %1").arg(file);
    return false;
  }
  return true;
}

}  // namespace

QString defaultSettingsPath() {
  return QCoreApplication::applicationFilePath() + ".INI";
}

LineParameters readSerialParameters(const QString& file) {
  const QSettings settings(file, QSettings::IniFormat);
  LineParameters line;
  line.baudRate = readInteger(settings, kBaud);
  line.parityCode = static_cast<uint8_t>(readInteger(settings, kParity));
  line.stopBitsCode = static_cast<uint8_t>(readInteger(settings, kStopBits));
  line.dataBits = static_cast<uint8_t>(readInteger(settings, kSize));
  return line;
}

bool writeSerialParameters(const QString& file, const LineParameters& line, QString& error) {
  QSettings settings(file, QSettings::IniFormat);
  // Plain ints: QSettings would write other integer types as @Variant blobs.
  settings.setValue(kBaud.key, static_cast<int>(line.baudRate));
  settings.setValue(kParity.key, static_cast<int>(line.parityCode));
  settings.setValue(kStopBits.key, static_cast<int>(line.stopBitsCode));
  settings.setValue(kSize.key, static_cast<int>(line.dataBits));
  return syncOrReport(settings, file, error);
}

QString readPasswordHash(const QString& file) {
  const QSettings settings(file, QSettings::IniFormat);
  return settings.value(kPasswordHash).toString();
}

bool writePasswordHash(const QString& file, const QString& hash, QString& error) {
  QSettings settings(file, QSettings::IniFormat);
  settings.setValue(kPasswordHash, hash);
  return syncOrReport(settings, file, error);
}

}  // namespace zol::app
