/*
 * Runs setPasswordFromInput on in-memory input and temporary settings files while capturing what
 * it writes to its two output streams. It checks that only the first line is used, that the stored
 * hash verifies that line and not the default web password, and that the password never appears in
 * the file or the output. Inputs it refuses must return 1, write to the error stream and create no
 * settings file.
 */
#include "cli/set_password.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "settings/password.h"
#include "settings/settings_file.h"
#include "tests/device/fake_sysfs.h"

namespace zol {
namespace {

// What a run printed, captured from a temporary stream.
struct Captured {
  // std::tmpfile gives an unnamed file that is removed when closed; text() rewinds it and reads
  // back everything written so far.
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
  testing::TempDir dir;
  const std::filesystem::path path = dir.path() / "settings.INI";
  // The "\r\n" ending must be stripped, since the hash is checked against the password without it,
  // and the second line must not be used.
  std::istringstream input("Tr0ub4dor#3\r\nignored\n");
  Captured out, err;
  ASSERT_EQ(setPasswordFromInput(input, path, out.file, err.file), 0) << err.text();

  std::vector<std::string> problems;
  const std::string hash = readSettings(path, problems).passwordHash;
  EXPECT_TRUE(verifyPassword(hash, "Tr0ub4dor#3"));
  EXPECT_FALSE(verifyPassword(hash, kDefaultWebPassword));
  EXPECT_FALSE(out.text().empty());
  std::ifstream file(path, std::ios::binary);
  const std::string stored((std::istreambuf_iterator<char>(file)), {});
  const std::string everything = stored + out.text() + err.text();
  // Searching for a prefix rather than the whole password also catches a partial or cut-short
  // copy.
  EXPECT_EQ(everything.find("Tr0ub4dor"), std::string::npos);
}

TEST(SetPassword, NoLineAnEmptyLineAShortOneAnAmpersandAControlOrTooLongStoresNothing) {
  // The site's login carries at most kMaxPasswordBytes of a password.
  const std::string tooLong(kMaxPasswordBytes + 1, 'x');
  // Refused inputs: no line at all, empty lines with either ending, passwords of 5 and 7 bytes, an
  // ampersand, an embedded NUL (the explicit length 10 keeps it in the string), a tab, and one
  // byte over kMaxPasswordBytes with or without a newline.
  for (const std::string& given : std::vector<std::string>{
           "", "\n", "\r\n", "quark\n", "1234567\n", "abcd&efgh\n", std::string("abcd\0efgh\n", 10),
           "abcd\tefgh\n", tooLong + "\n", tooLong}) {
    SCOPED_TRACE(given.substr(0, 8));
    testing::TempDir dir;
    const std::filesystem::path path = dir.path() / "settings.INI";
    std::istringstream input(given);
    Captured out, err;
    EXPECT_EQ(setPasswordFromInput(input, path, out.file, err.file), 1);
    EXPECT_FALSE(err.text().empty());
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST(SetPassword, TheLongestPasswordTheSiteCanSendIsStored) {
  testing::TempDir dir;
  const std::filesystem::path path = dir.path() / "settings.INI";
  // Exactly kMaxPasswordBytes is the boundary that must still be accepted, one byte below the
  // refused case above.
  const std::string longest(kMaxPasswordBytes, 'x');
  std::istringstream input(longest + "\n");
  Captured out, err;
  ASSERT_EQ(setPasswordFromInput(input, path, out.file, err.file), 0) << err.text();
  std::vector<std::string> problems;
  EXPECT_TRUE(verifyPassword(readSettings(path, problems).passwordHash, longest));
}

}  // namespace
}  // namespace zol
