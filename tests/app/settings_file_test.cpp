// The settings file as the window's Qt side sees it: files that QSettings
// wrote keep working, and QSettings reads what the core writes.
#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "settings/password.h"
#include "tests/app/qstring_printer.h"

namespace zol::app {
namespace {

// The core's settings functions with the window's Qt types.
LineParameters readSerialParameters(const QString& file, QStringList* problems = nullptr) {
  // Problem messages are converted to QString only when the caller passes a list for them.
  std::vector<std::string> found;
  const LineParameters line = readSettings(file.toStdString(), found).line;
  if (problems) {
    for (const std::string& p : found) problems->append(QString::fromStdString(p));
  }
  return line;
}
// The whole file is read, and only passwordHash is kept, so an empty result means no hash is
// stored.
QString readPasswordHash(const QString& file) {
  std::vector<std::string> ignored;
  return QString::fromStdString(readSettings(file.toStdString(), ignored).passwordHash);
}
// The zol:: qualification is needed because, inside zol::app, this function's own name would
// otherwise be found first. The core's error text is copied out whether or not the write
// succeeded.
bool writeSerialParameters(const QString& file, const LineParameters& line, QString& error) {
  std::string text;
  const bool ok = zol::writeSerialParameters(file.toStdString(), line, text);
  error = QString::fromStdString(text);
  return ok;
}
bool writePasswordHash(const QString& file, const QString& hash, QString& error) {
  std::string text;
  const bool ok = zol::writePasswordHash(file.toStdString(), hash.toStdString(), text);
  error = QString::fromStdString(text);
  return ok;
}

// EXPECT rather than ASSERT is used because ASSERT only works in void functions. The QFile closes
// when it goes out of scope, so the contents are on disk before the path is used.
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
  // Each row is a file's contents against the expected baud, parity, stop and data values. The
  // defaults 19200, 2, 0 and 8 apply to any key that is missing, not a plain decimal, beyond 32
  // bits or out of range. A rate outside the dialog's list, such as 28800, is still kept.
  const ReadCase cases[] = {
      {"empty file", "", 19200, 2, 0, 8},
      {"all four", "[PC]\nBaud=9600\nParity=0\nStopBits=2\nSize=7\n", 9600, 0, 2, 7},
      {"other section", "[pc2]\nBaud=9600\n", 19200, 2, 0, 8},
      {"non-integers", "[PC]\nBaud=fast\nParity=E\nStopBits=\nSize=8.0\n", 19200, 2, 0, 8},
      {"list value", "[PC]\nBaud=9600,1\n", 19200, 2, 0, 8},
      {"beyond 32 bits", "[PC]\nBaud=4294967296\n", 19200, 2, 0, 8},
      {"low 8 bits of Size", "[PC]\nSize=264\n", 19200, 2, 0, 8},
      {"codes out of range", "[PC]\nParity=-1\nStopBits=257\nSize=4\n", 19200, 2, 0, 8},
      {"unlisted rate kept", "[PC]\nBaud=28800\n", 28800, 2, 0, 8},
      {"spaces and sign", "[PC]\nBaud= 38400 \nParity=+1\n", 38400, 1, 0, 8},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own directory, so no file carries over from the previous row.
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
  // Reading a missing file must return defaults without creating the file.
  EXPECT_FALSE(QFile::exists(path));
}

TEST(SettingsFile, WritesDecimalKeysAndKeepsOtherSections) {
  QTemporaryDir dir;
  // Stored hashes are checked when read, so this one is real, quoted for its commas.
  const QByteArray hash = QByteArray::fromStdString(hashPassword("keep"));
  // The file starts with a [Web] section before [PC]. Writing the serial keys must leave that hash
  // untouched, which is checked at the end.
  const QString path = writeFile(dir, "[Web]\nPasswordHash=\"" + hash + "\"\n[PC]\nBaud=1200\n");
  QString error;
  ASSERT_TRUE(writeSerialParameters(path, {115200, 1, 2, 7}, error)) << error.toStdString();

  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  // Each key must be written as decimal text in Key=value form.
  for (const char* line : {"Baud=115200", "Parity=1", "StopBits=2", "Size=7"}) {
    EXPECT_TRUE(text.contains(line)) << line << " in\n" << text.toStdString();
  }
  EXPECT_EQ(readPasswordHash(path), hash);
}

TEST(SettingsFile, UnwritableFileIsReportedByName) {
  QTemporaryDir dir;
  // A path below a regular file cannot be created, even by root.
  const QString blocker = writeFile(dir, "x");
  const QString path = blocker + "/settings.INI";
  QString error;
  EXPECT_FALSE(writeSerialParameters(path, {9600, 0, 0, 8}, error));
  // Both writers must give the same message, naming the full path that failed.
  EXPECT_EQ(error, "Unable to write to " + path);
  EXPECT_FALSE(writePasswordHash(path, "h", error));
  EXPECT_EQ(error, "Unable to write to " + path);
}

TEST(SettingsFile, PasswordHashSurvivesTheIniFormat) {
  // A real hash holds '$', ',' and '=', which the INI format must not split or mangle.
  QTemporaryDir dir;
  const QString path = dir.filePath("settings.INI");
  // Before any write the file does not exist, and reading it gives an empty hash.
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

TEST(SettingsFile, BadValuesAreReportedOncePerKey) {
  QTemporaryDir dir;
  // Baud and Parity are bad, StopBits is missing and Size=8 is valid, so exactly two messages are
  // expected, Baud's first.
  const QString path = writeFile(dir, "[PC]\nBaud=fast\nParity=7\nSize=8\n");
  QStringList problems;
  readSerialParameters(path, &problems);
  EXPECT_EQ(
      problems,
      QStringList(
          {"Settings file " + path + ": \"Baud\" is \"fast\", not a decimal integer; using 19200",
           "Settings file " + path + ": \"Parity\" is \"7\", not 0, 1 or 2; using 2"}));
}

// Files the program wrote with QSettings before keep working, and QSettings
// reads what is written now.
TEST(SettingsFile, QSettingsReadsWhatIsWrittenAndTheOtherWayRound) {
  QTemporaryDir dir;
  const QString path = dir.filePath("settings.INI");
  const QString hash = QString::fromStdString(hashPassword("s3cret,=;x"));
  {
    // The old file is written inside this block. sync and the status check make sure it is
    // complete on disk before the core reads it.
    QSettings old(path, QSettings::IniFormat);
    old.setValue("PC/Baud", 57600);
    old.setValue("PC/Parity", 1);
    old.setValue("PC/StopBits", 2);
    old.setValue("PC/Size", 7);
    old.setValue("Web/PasswordHash", hash);
    old.setValue("MQTT/Host", "broker.local");
    // A list, a comma inside an item, spaces, a semicolon, quotes and a newline are all values
    // that QSettings quotes or escapes. The core must carry this unknown section through
    // unchanged.
    old.setValue("MQTT/Topics", QStringList{"zol/temp", "zol, hum"});
    old.setValue("MQTT/Note", " spaced; \"quoted\"\n");
    old.sync();
    ASSERT_EQ(old.status(), QSettings::NoError);
  }
  QStringList problems;
  const LineParameters line = readSerialParameters(path, &problems);
  // The core must read a file QSettings wrote without reporting a single problem.
  EXPECT_TRUE(problems.isEmpty()) << problems.join("\n").toStdString();
  EXPECT_EQ(line.baudRate, 57600);
  EXPECT_EQ(line.parityCode, 1);
  EXPECT_EQ(line.stopBitsCode, 2);
  EXPECT_EQ(line.dataBits, 7);
  EXPECT_EQ(readPasswordHash(path), hash);

  // A new hash with ',' '$' '=' and new line values, read back by QSettings.
  const QString newHash = QString::fromStdString(hashPassword("n=e,w$"));
  QString error;
  ASSERT_TRUE(writeSerialParameters(path, {4800, 0, 1, 5}, error)) << error.toStdString();
  ASSERT_TRUE(writePasswordHash(path, newHash, error)) << error.toStdString();
  // A new QSettings object opens the file as the core left it.
  const QSettings now(path, QSettings::IniFormat);
  EXPECT_EQ(now.status(), QSettings::NoError);
  // The values are compared as text because the core writes them as plain decimals.
  EXPECT_EQ(now.value("PC/Baud").toString(), "4800");
  EXPECT_EQ(now.value("PC/Parity").toString(), "0");
  EXPECT_EQ(now.value("PC/StopBits").toString(), "1");
  EXPECT_EQ(now.value("PC/Size").toString(), "5");
  EXPECT_EQ(now.value("Web/PasswordHash").toString(), newHash);
  // The sections this program does not know are as QSettings left them.
  EXPECT_EQ(now.value("MQTT/Host").toString(), "broker.local");
  EXPECT_EQ(now.value("MQTT/Topics").toStringList(), QStringList({"zol/temp", "zol, hum"}));
  EXPECT_EQ(now.value("MQTT/Note").toString(), " spaced; \"quoted\"\n");
}

}  // namespace
}  // namespace zol::app
