/*
 * Checks parseCommandLine: its defaults with no options, every option at once including repeated
 * ports, and a list of argument vectors that must each fail with a non-empty error.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include "tests/app/qstring_printer.h"

namespace zol::app {
namespace {

// Puts the program name in front, since the parser gets a full argument list with it first.
QStringList args(std::initializer_list<const char*> rest) {
  QStringList list{"zol-configurator"};
  for (const char* a : rest) list << a;
  return list;
}

TEST(CommandLine, DefaultsWithoutOptions) {
  CommandLineOptions o;
  QString error;
  ASSERT_TRUE(parseCommandLine(args({}), o, error));
  EXPECT_EQ(o.httpPort, 80);
  EXPECT_TRUE(o.ports.isEmpty());
  EXPECT_TRUE(o.settingsFile.isEmpty());
  EXPECT_FALSE(o.autoStart || o.noBrowser || o.setPassword);
}

// "--port" is given once as two words and once as "--port=...", and both forms are expected to
// collect into `ports` in the order given.
TEST(CommandLine, EveryOptionAndRepeatedPortsInOrder) {
  CommandLineOptions o;
  QString error;
  ASSERT_TRUE(parseCommandLine(
      args({"--http-port", "8080", "--port", "/dev/pts/7", "--port=/dev/ttyUSB0", "--settings",
            "/tmp/z.INI", "--auto-start", "--no-browser", "--set-password"}),
      o, error))
      << error.toStdString();
  EXPECT_EQ(o.httpPort, 8080);
  EXPECT_EQ(o.ports, QStringList({"/dev/pts/7", "/dev/ttyUSB0"}));
  EXPECT_EQ(o.settingsFile, "/tmp/z.INI");
  EXPECT_TRUE(o.autoStart && o.noBrowser && o.setPassword);
}

// Refused are ports 0 and 65536, a port with trailing text, an option missing its value, empty
// port and settings values, an unknown option and a bare word.
TEST(CommandLine, RefusesWhatItCannotUse) {
  const std::vector<QStringList> bad = {
      args({"--http-port", "0"}),
      args({"--http-port", "65536"}),
      args({"--http-port", "80a"}),
      args({"--http-port"}),
      args({"--port", ""}),
      args({"--settings", ""}),
      args({"--bogus"}),
      args({"stray"}),
  };
  for (const QStringList& a : bad) {
    CommandLineOptions o;
    QString error;
    EXPECT_FALSE(parseCommandLine(a, o, error)) << a.join(' ').toStdString();
    EXPECT_FALSE(error.isEmpty());
  }
}

}  // namespace
}  // namespace zol::app
