/*
 * Tests setPasswordFromInput, which takes a password from the first line of a stream and stores
 * only its hash in the settings file. It prints messages to two C streams and returns 0 on success
 * or 1 on refusal. Results are read back through readPasswordHash and verifyPassword.
 */
#include "app/set_password.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <sstream>

#include "app/settings_file.h"
#include "web/password.h"

namespace zol::app {
namespace {

// What a run printed, captured from a temporary stream.
struct Captured {
  // tmpfile gives a real FILE* that the code under test can write to as it would to stdout or
  // stderr. text() rewinds the file and reads all of it back.
  std::FILE* file = std::tmpfile();
  ~Captured() { std::fclose(file); }
  std::string text() const {
    std::rewind(file);
    std::string out;
    for (int c; (c = std::fgetc(file)) != EOF;) out += static_cast<char>(c);
    return out;
  }
};

TEST(SetPassword, StoresOnlyAHashOfTheFirstLineAndNeverPrintsIt) {
  QTemporaryDir dir;
  const QString path = dir.filePath("settings.INI");
  // Only the first line counts, and its "\r\n" ending is not part of the password. The second line
  // must never be used.
  std::istringstream input("Tr0ub4dor#3\r\nignored\n");
  Captured out, err;
  ASSERT_EQ(setPasswordFromInput(input, path, out.file, err.file), 0) << err.text();

  const std::string hash = readPasswordHash(path).toStdString();
  EXPECT_TRUE(verifyPassword(hash, "Tr0ub4dor#3"));
  EXPECT_FALSE(verifyPassword(hash, kDefaultWebPassword));
  EXPECT_FALSE(out.text().empty());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const std::string everything = file.readAll().toStdString() + out.text() + err.text();
  // The password must appear nowhere: not in the settings file, on the output stream or on the
  // error stream.
  EXPECT_EQ(everything.find("Tr0ub4dor"), std::string::npos);
}

TEST(SetPassword, NoLineAnEmptyLineOrAnAmpersandStoresNothing) {
  // Each input must be refused with 1, a message on err and no stored hash. A fresh directory per
  // case keeps one case's file away from the next.
  for (const char* given : {"", "\n", "\r\n", "a&b\n"}) {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.INI");
    std::istringstream input(given);
    Captured out, err;
    EXPECT_EQ(setPasswordFromInput(input, path, out.file, err.file), 1);
    EXPECT_FALSE(err.text().empty());
    EXPECT_TRUE(readPasswordHash(path).isEmpty());
  }
}

}  // namespace
}  // namespace zol::app
