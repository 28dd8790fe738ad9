// The settings file's replacement on POSIX: mode, owner, symbolic link, a
// disk that fills, and its place beside the program.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/password.h"
#include "settings/settings_file.h"
#include "tests/settings/settings_files.h"

namespace zol {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::TempFolder;
using test::writeText;

TEST(SettingsFile, WriteReplacesTheFileWholeKeepingItsModeAndLink) {
  TempFolder folder;
  const fs::path real = folder.path() / "real.INI";
  const fs::path link = folder.path() / "settings.INI";
  writeText(real, "[PC]\nBaud=1200\n");
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  fs::create_symlink("real.INI", link);
  struct stat before {};
  ASSERT_EQ(::stat(real.c_str(), &before), 0);

  std::string error;
  ASSERT_TRUE(writeSerialParameters(link, {4800, 0, 0, 8}, error)) << error;
  struct stat after {};
  ASSERT_EQ(::stat(real.c_str(), &after), 0);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed over the old one
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(readText(real), "[PC]\nBaud=4800\nParity=0\nStopBits=0\nSize=8\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);

  // The same values again change nothing, so the file is not written.
  ASSERT_TRUE(writeSerialParameters(link, {4800, 0, 0, 8}, error)) << error;
  struct stat again {};
  ASSERT_EQ(::stat(real.c_str(), &again), 0);
  EXPECT_EQ(again.st_ino, after.st_ino);
}

// It holds the password's hash: others on the machine must not read it,
// whatever the umask.
TEST(SettingsFile, ANewFileIsTheOwnersOnly) {
  TempFolder folder;
  const fs::path file = folder.path() / "settings.INI";
  const mode_t saved = ::umask(0);
  std::string error;
  const bool written = writePasswordHash(file, hashPassword("s3cret"), error);
  ::umask(saved);
  ASSERT_TRUE(written) << error;
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(SettingsFile, FailedWriteLeavesTheOldFileAndNoPartOfTheNewOne) {
  TempFolder folder;
  const fs::path file = folder.path() / "settings.INI";
  const std::string old = "[PC]\nBaud=1200\n";
  writeText(file, old);
  std::string error;

  // The disk "fills" after 20 bytes: the new file's write fails half-way.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool written = writePasswordHash(file, hashPassword("p"), error);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  EXPECT_FALSE(written);
  EXPECT_EQ(error, "Unable to write to " + file.string());
  EXPECT_EQ(readText(file), old);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);

  // A folder that cannot exist: below a regular file.
  const fs::path below = file / "settings.INI";
  EXPECT_FALSE(writeSerialParameters(below, {9600, 0, 0, 8}, error));
  EXPECT_EQ(error, "Unable to write to " + below.string());
}

TEST(SettingsFile, DefaultPathIsTheProgramsOwn) {
  EXPECT_EQ(defaultSettingsPath(), fs::read_symlink("/proc/self/exe").string() + ".INI");
}

// A broker's password must be kept readable, so the file that holds one
// becomes the owner's only once the program writes it, whatever it was.
TEST(SettingsFile, AFileWithABrokerPasswordBecomesTheOwnersOnlyWhenWritten) {
  TempFolder folder;
  const fs::path file = folder.path() / "settings.INI";
  writeText(file, "[MQTT]\nEnabled=1\nPassword=broker-pw\n");
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  std::string error;
  ASSERT_TRUE(writeSerialParameters(file, {4800, 0, 0, 8}, error)) << error;
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  std::vector<std::string> problems;
  const StoredSettings stored = readSettings(file, problems);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(stored.mqtt.password, "broker-pw");
  EXPECT_TRUE(stored.metrics);
}

}  // namespace
}  // namespace zol
