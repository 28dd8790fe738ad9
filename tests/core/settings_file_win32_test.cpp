// The settings file on Windows: replaced whole, never half-written, and by
// default beside the .exe with the extension replaced.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "core/settings_file.h"
#include "core/text_file.h"
#include "tests/core/settings_files.h"
#include "web/password.h"

namespace zol {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::TempFolder;
using test::writeText;

TEST(SettingsFile, WriteReplacesTheFileWholeKeepingItsAttributes) {
  TempFolder folder;
  const fs::path file = folder.path() / "settings.INI";
  writeText(file, "[PC]\nBaud=1200\n");
  ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN));

  std::string error;
  ASSERT_TRUE(writeSerialParameters(file, {4800, 0, 0, 8}, error)) << error;
  EXPECT_EQ(readText(file), "[PC]\nBaud=4800\nParity=0\nStopBits=0\nSize=8\n");
  EXPECT_TRUE(::GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_HIDDEN);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);

  // A new file is made whole too.
  const fs::path fresh = folder.path() / "fresh.INI";
  ASSERT_TRUE(replaceFileAtomically(fresh, "[Web]\n")) << fresh;
  EXPECT_EQ(readText(fresh), "[Web]\n");
}

TEST(SettingsFile, FailedWriteLeavesTheOldFile) {
  TempFolder folder;
  const fs::path file = folder.path() / "settings.INI";
  const std::string old = "[PC]\nBaud=1200\n";
  writeText(file, old);
  std::string error;
  // A folder that cannot exist: below a regular file.
  const fs::path below = file / "settings.INI";
  EXPECT_FALSE(writeSerialParameters(below, {9600, 0, 0, 8}, error));
  EXPECT_EQ(error, "Unable to write to " + below.string());
  EXPECT_EQ(readText(file), old);

  std::string text;
  EXPECT_EQ(readTextFile(folder.path() / "missing.INI", 100, text, error), ReadStatus::kMissing);
  EXPECT_EQ(readTextFile(file, 4, text, error), ReadStatus::kFailed);
  EXPECT_EQ(error, "larger than 4 bytes");
}

TEST(SettingsFile, DefaultPathIsTheProgramsWithItsExtensionReplaced) {
  wchar_t program[MAX_PATH] = {};
  ASSERT_GT(::GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
  EXPECT_EQ(defaultSettingsPath(), fs::path(program).replace_extension(".INI"));
  EXPECT_EQ(defaultSettingsPath().filename(), "core_tests.INI");
}

}  // namespace
}  // namespace zol
