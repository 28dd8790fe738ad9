// The service log's file: bounded, one previous file kept, lines whole.
#include "server/rotating_log_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "server/service_log.h"
#include "tests/device/fake_sysfs.h"

namespace zol::testing {
namespace {

// Reads the file in binary mode so the "\r\n" line breaks reach the comparisons byte for byte.
std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(RotatingLogFile, KeepsTheCurrentAndOnePreviousFileWithinTheLimit) {
  TempDir dir;
  const std::filesystem::path path = dir.path() / "zol-server.log";
  // Each line takes 11 bytes with its line break: three fit in 33.
  RotatingLogFile log(path, 33);
  // Three lines of 11 bytes come to exactly 33, so reaching the limit does not rotate; only
  // passing it does.
  for (const char* line : {"line 0001", "line 0002", "line 0003"}) ASSERT_TRUE(log.append(line));
  EXPECT_EQ(contents(path), "line 0001\r\nline 0002\r\nline 0003\r\n");
  EXPECT_FALSE(std::filesystem::exists(log.previousPath()));

  // 33 + 11 = 44 passes 33, so the full file moves to the previous path before this line goes into
  // a fresh current file.
  ASSERT_TRUE(log.append("line 0004"));
  EXPECT_EQ(contents(log.previousPath()), "line 0001\r\nline 0002\r\nline 0003\r\n");
  EXPECT_EQ(contents(path), "line 0004\r\n");

  // The second rotation replaces the previous file: two files at most.
  for (const char* line : {"line 0005", "line 0006", "line 0007"}) ASSERT_TRUE(log.append(line));
  EXPECT_EQ(contents(log.previousPath()), "line 0004\r\nline 0005\r\nline 0006\r\n");
  EXPECT_EQ(contents(path), "line 0007\r\n");
  // Counts every entry in the folder. Only the current and the previous file may be there, with no
  // older numbered copies.
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++files;
  }
  EXPECT_EQ(files, 2u);
}

TEST(RotatingLogFile, AStartCarriesOnTheFileItFinds) {
  TempDir dir;
  const std::filesystem::path path = dir.path() / "zol-server.log";
  std::ofstream(path, std::ios::binary) << "earlier run\r\n";  // 13 bytes
  {
    RotatingLogFile log(path, 30);  // 13 + 11 fit
    ASSERT_TRUE(log.append("line 0001"));
    EXPECT_EQ(contents(path), "earlier run\r\nline 0001\r\n");
  }
  // A new writer counts the 24 bytes the file holds: 11 more would pass 30.
  RotatingLogFile log(path, 30);
  // 24 + 11 = 35 passes 30, so the first line this writer appends rotates the file it found.
  ASSERT_TRUE(log.append("line 0002"));
  EXPECT_EQ(contents(log.previousPath()), "earlier run\r\nline 0001\r\n");
  EXPECT_EQ(contents(path), "line 0002\r\n");
}

TEST(RotatingLogFile, ALineLongerThanTheLimitGoesWholeIntoAFileOfItsOwn) {
  TempDir dir;
  RotatingLogFile log(dir.path() / "zol-server.log", 10);
  ASSERT_TRUE(log.append("short"));
  const std::string longLine(25, 'x');
  // 25 bytes plus the line break is 27, well over 10. The 7-byte "short\r\n" file rotates, and the
  // long line is written unsplit into the new file.
  ASSERT_TRUE(log.append(longLine));
  EXPECT_EQ(contents(log.previousPath()), "short\r\n");
  EXPECT_EQ(contents(log.path()), longLine + "\r\n");
}

TEST(RotatingLogFile, AFolderThatIsGoneLosesTheLineOnly) {
  TempDir dir;
  RotatingLogFile log(dir.path() / "gone" / "zol-server.log", 30);
  // The parent folder does not exist, so the append reports failure instead of throwing, and the
  // writer stays usable.
  EXPECT_FALSE(log.append("lost"));
}

TEST(ServiceLog, WritesEachLineWithItsTimeBesideTheSettingsFile) {
  TempDir dir;
  // The log sits beside the settings file under the same stem with ".log": zol-server.INI gives
  // zol-server.log.
  const std::filesystem::path path = serviceLogPath(dir.path() / "zol-server.INI");
  EXPECT_EQ(path, dir.path() / "zol-server.log");
  ServiceLog log(path);
  log.logLine("Configurator ZOL via Modbus RTU: site at http://localhost:80/");
  const std::string text = contents(path);
  // "YYYY-MM-DD HH:MM:SS  " before the line.
  ASSERT_GE(text.size(), 21u);
  // Offsets in "YYYY-MM-DD HH:MM:SS": the date's first '-' is at 4 and the first ':' at 13. The 19
  // characters and two spaces put the line itself at 21.
  EXPECT_EQ(text[4], '-');
  EXPECT_EQ(text[13], ':');
  EXPECT_EQ(text.substr(21), "Configurator ZOL via Modbus RTU: site at http://localhost:80/\r\n");
}

}  // namespace
}  // namespace zol::testing
