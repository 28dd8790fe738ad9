#include "app/settings_file.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "tests/app/qstring_printer.h"
#include "web/password.h"

namespace zol::app {
namespace {

QString writeFile(const QTemporaryDir& dir, const QByteArray& contents) {
  const QString path = dir.filePath("settings.INI");
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(contents);
  return path;
}

struct ReadCase {
  const char* name;
  QByteArray contents;
  int32_t baud;
  int parity;
  int stopBits;
  int dataBits;
};

TEST(SettingsFile, ReadsEachKeyOrItsDefault) {
  const ReadCase cases[] = {
      {"empty file", "", 19200, 2, 0, 8},
      {"all four", "[PC]\nBaud=9600\nParity=0\nStopBits=2\nSize=7\n", 9600, 0, 2, 7},
      {"other section", "[pc2]\nBaud=9600\n", 19200, 2, 0, 8},
      {"non-integers", "[PC]\nBaud=fast\nParity=E\nStopBits=\nSize=8.0\n", 19200, 2, 0, 8},
      {"list value", "[PC]\nBaud=9600,1\n", 19200, 2, 0, 8},
      {"beyond 32 bits", "[PC]\nBaud=4294967296\n", 19200, 2, 0, 8},
      {"low 8 bits", "[PC]\nSize=264\nParity=-1\nStopBits=257\n", 19200, 255, 1, 8},
      {"unlisted rate kept", "[PC]\nBaud=28800\n", 28800, 2, 0, 8},
      {"spaces and sign", "[PC]\nBaud= 38400 \nParity=+1\n", 38400, 1, 0, 8},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const LineParameters line = readSerialParameters(writeFile(dir, c.contents));
    EXPECT_EQ(line.baudRate, c.baud);
    EXPECT_EQ(line.parityCode, c.parity);
    EXPECT_EQ(line.stopBitsCode, c.stopBits);
    EXPECT_EQ(line.dataBits, c.dataBits);
  }
}

TEST(SettingsFile, MissingFileGivesDefaultsAndIsNotCreated) {
  QTemporaryDir dir;
  const QString path = dir.filePath("none.INI");
  const LineParameters line = readSerialParameters(path);
  EXPECT_EQ(line.baudRate, 19200);
  EXPECT_EQ(line.parityCode, 2);
  EXPECT_EQ(line.stopBitsCode, 0);
  EXPECT_EQ(line.dataBits, 8);
  EXPECT_FALSE(QFile::exists(path));
}

TEST(SettingsFile, WritesDecimalKeysAndKeepsOtherSections) {
  QTemporaryDir dir;
  const QString path = writeFile(dir, "[Web]\nPasswordHash=keep\n[PC]\nBaud=1200\n");
  QString error;
  ASSERT_TRUE(writeSerialParameters(path, {115200, 1, 2, 7}, error)) << error.toStdString();

  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  for (const char* line : {"Baud=115200", "Parity=1", "StopBits=2", "Size=7"}) {
    EXPECT_TRUE(text.contains(line)) << line << " in\n" << text.toStdString();
  }
  EXPECT_EQ(readPasswordHash(path), "keep");
}

TEST(SettingsFile, UnwritableFileIsReportedByName) {
  QTemporaryDir dir;
  // A path below a regular file cannot be created, even by root.
  const QString blocker = writeFile(dir, "x");
  const QString path = blocker + "/settings.INI";
  QString error;
  EXPECT_FALSE(writeSerialParameters(path, {9600, 0, 0, 8}, error));
  EXPECT_EQ(error, "Unable to write to " + path);
  EXPECT_FALSE(writePasswordHash(path, "h", error));
  EXPECT_EQ(error, "Unable to write to " + path);
}

TEST(SettingsFile, PasswordHashSurvivesTheIniFormat) {
  // A real hash holds '$', ',' and '=', which the INI format must not split or mangle.
  QTemporaryDir dir;
  const QString path = dir.filePath("settings.INI");
  EXPECT_TRUE(readPasswordHash(path).isEmpty());
  const std::string hash = hashPassword("s3cret,=;x");
  QString error;
  ASSERT_TRUE(writePasswordHash(path, QString::fromStdString(hash), error));
  const std::string stored = readPasswordHash(path).toStdString();
  EXPECT_EQ(stored, hash);
  EXPECT_TRUE(verifyPassword(stored, "s3cret,=;x"));
  // The serial keys are untouched by the password.
  EXPECT_EQ(readSerialParameters(path).baudRate, 19200);
}

}  // namespace
}  // namespace zol::app
