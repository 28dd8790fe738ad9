// The settings file on Windows: replaced whole, never half-written, and by
// default beside the .exe with the extension replaced.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/text_file.h"
#include "cli/command_line.h"
#include "settings/password.h"
#include "settings/settings_file.h"
#include "tests/settings/settings_files.h"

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

// A broker's password must be kept readable, so the file that holds one gets
// an access list of the user's alone, not the folder's, once written.
TEST(SettingsFile, AFileWithABrokerPasswordBecomesTheUsersOnlyWhenWritten) {
  TempFolder folder;
  const fs::path file = folder.path() / "settings.INI";
  writeText(file, "[MQTT]\nEnabled=1\nPassword=broker-pw\n");
  std::string error;
  ASSERT_TRUE(writeSerialParameters(file, {4800, 0, 0, 8}, error)) << error;
  std::vector<std::string> problems;
  const StoredSettings stored = readSettings(file, problems);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(stored.mqtt.password, "broker-pw");
  EXPECT_EQ(stored.line.baudRate, 4800);

  // Wine keeps no access list of a file: it makes one up from the Unix mode.
  if (::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
    GTEST_SKIP() << "Wine keeps no access list of a file";
  }
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(::GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &acl, nullptr, &descriptor),
            ERROR_SUCCESS);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  ASSERT_NE(acl, nullptr);
  ASSERT_EQ(acl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(::GetAce(acl, 0, &ace));
  HANDLE token = nullptr;
  ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  alignas(TOKEN_USER) unsigned char user[256];
  DWORD size = 0;
  ASSERT_TRUE(::GetTokenInformation(token, TokenUser, user, sizeof user, &size));
  ::CloseHandle(token);
  EXPECT_TRUE(::EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart,
                         reinterpret_cast<TOKEN_USER*>(user)->User.Sid));
  ::LocalFree(descriptor);
}

TEST(SettingsFile, DefaultPathIsTheProgramsWithItsExtensionReplaced) {
  wchar_t program[MAX_PATH] = {};
  ASSERT_GT(::GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
  EXPECT_EQ(defaultSettingsPath(), fs::path(program).replace_extension(".INI"));
  EXPECT_EQ(defaultSettingsPath().filename(), "settings_tests.INI");
  // The help says so, not the Linux rule of the path + .INI.
  std::string help = commandLineHelp(Face::kServer, "zol-server.exe");
  // The help's lines joined again: the words may be wrapped anywhere.
  for (size_t at; (at = help.find("\n ")) != std::string::npos ||
                  (at = help.find("  ")) != std::string::npos;) {
    help.erase(at, 1);
  }
  EXPECT_NE(help.find("(default: the program's name with .INI for .exe, beside it)"),
            std::string::npos)
      << help;
  EXPECT_EQ(help.find("path + .INI"), std::string::npos) << help;
}

}  // namespace
}  // namespace zol
