/*
 * Checks how parseCommandLine fills CommandLineOptions for the window face and the server face,
 * which options each face takes, and which inputs it refuses with a non-empty error. It also
 * checks historyFileOf, which derives the history path from the parsed options and a settings file
 * path, and commandLineHelp, which must list only each face's own options in lines of at most 79
 * characters. Each case builds fresh options and checks both the returned flag and the error
 * string, so a failing case reports what went wrong.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <optional>

namespace zol {
namespace {

// With no arguments both faces must succeed and keep the defaults: HTTP on 80, no ports, no
// settings file, id 0 and every flag off. The HTTPS port stays unset, which is not the same as 0.
TEST(CommandLine, DefaultsWithoutOptions) {
  for (const Face face : {Face::kWindow, Face::kServer}) {
    CommandLineOptions o;
    std::string error;
    ASSERT_TRUE(parseCommandLine(face, {}, o, error));
    EXPECT_EQ(o.httpPort, 80);
    EXPECT_TRUE(o.ports.empty());
    EXPECT_TRUE(o.settingsFile.empty());
    EXPECT_EQ(o.id, 0);
    EXPECT_FALSE(o.autoStart || o.noBrowser || o.setPassword || o.helpRequested);
    EXPECT_FALSE(o.httpsPort.has_value());
    EXPECT_FALSE(o.requireHttps || o.showCertificate);
  }
}

TEST(CommandLine, EveryOptionAndRepeatedPortsInOrder) {
  CommandLineOptions o;
  std::string error;
  // A value may follow as the next argument or after '=', a single dash ("-settings") is taken as
  // well as two, and --port repeats, keeping its values in the order given.
  ASSERT_TRUE(parseCommandLine(
      Face::kWindow,
      {"--http-port", "8080", "--port", "/dev/pts/7", "--port=/dev/ttyUSB0", "-settings",
       "/tmp/z.INI", "--auto-start", "--no-browser", "--set-password"},
      o, error))
      << error;
  EXPECT_EQ(o.httpPort, 8080);
  EXPECT_EQ(o.ports, (std::vector<std::string>{"/dev/pts/7", "/dev/ttyUSB0"}));
  EXPECT_EQ(o.settingsFile, "/tmp/z.INI");
  EXPECT_TRUE(o.autoStart && o.noBrowser && o.setPassword);

  CommandLineOptions s;
  // --id and --help belong to the server face; 247 is the highest id accepted, since 248 is
  // refused below.
  ASSERT_TRUE(
      parseCommandLine(Face::kServer, {"--id", "247", "--port", "/dev/ttyS1", "--help"}, s, error))
      << error;
  EXPECT_EQ(s.id, 247);
  EXPECT_TRUE(s.helpRequested);

  // --id repeats; `id` stays the first, which the server searches for.
  CommandLineOptions several;
  ASSERT_TRUE(parseCommandLine(Face::kServer, {"--id", "7", "--import", "b.json", "--id=5"},
                               several, error))
      << error;
  EXPECT_EQ(several.id, 7);
  EXPECT_EQ(several.ids, (std::vector<uint8_t>{7, 5}));
  CommandLineOptions twice;
  // A duplicate id fails even with another id between the two copies, and the error names the
  // repeated value.
  EXPECT_FALSE(
      parseCommandLine(Face::kServer, {"--id", "5", "--id", "7", "--id", "5"}, twice, error));
  EXPECT_EQ(error, "Modbus ID 5 is given twice.");
  CommandLineOptions line;
  // --whole-line with --export takes no id, so `ids` stays empty, and --scan-timeout is kept as
  // given, 20 ms, in an optional that is otherwise unset.
  ASSERT_TRUE(parseCommandLine(
      Face::kServer, {"--whole-line", "--export", "l.json", "--scan-timeout", "20"}, line, error))
      << error;
  EXPECT_TRUE(line.wholeLine);
  EXPECT_EQ(line.scanTimeoutMs, std::optional<int>(20));
  EXPECT_TRUE(line.ids.empty());

  CommandLineOptions i;
  ASSERT_TRUE(parseCommandLine(Face::kServer, {"--import=b.json", "--dry-run"}, i, error)) << error;
  EXPECT_EQ(i.importFile, "b.json");
  EXPECT_TRUE(i.dryRun);
  EXPECT_FALSE(i.includeLineKeys);
  // The same options object is parsed into a second time. includeLineKeys is accepted here only
  // because --import is present; alone or with --export it is refused below.
  ASSERT_TRUE(
      parseCommandLine(Face::kServer, {"--include-line-keys", "--import", "b.json"}, i, error))
      << error;
  EXPECT_TRUE(i.includeLineKeys);
  EXPECT_TRUE(i.exportFile.empty());

  // 0 is a port for HTTPS: it turns it off.
  for (const Face face : {Face::kWindow, Face::kServer}) {
    CommandLineOptions h;
    ASSERT_TRUE(parseCommandLine(face, {"--https-port=0", "--require-https"}, h, error)) << error;
    EXPECT_EQ(h.httpsPort, std::optional<uint16_t>(0));
    EXPECT_TRUE(h.requireHttps);
  }
  CommandLineOptions c;
  // 65535, the top of the uint16_t range, is accepted as an HTTPS port, while 65536 and -1 are
  // refused below.
  ASSERT_TRUE(
      parseCommandLine(Face::kServer, {"--show-certificate", "--https-port", "65535"}, c, error))
      << error;
  EXPECT_TRUE(c.showCertificate);
  EXPECT_EQ(c.httpsPort, std::optional<uint16_t>(65535));
}

// The history sits beside the settings file unless named or turned off.
TEST(CommandLine, HistoryFile) {
  // Each case pairs arguments with the history path expected for the settings file /etc/zol.INI,
  // and an empty expected path means no history. The last case shows --no-history winning even
  // after --history has named a file.
  const struct {
    std::vector<std::string> arguments;
    std::string file;
  } cases[] = {
      {{}, "/etc/zol.INI.history.sqlite"},
      {{"--history", "/var/lib/zol/h.sqlite"}, "/var/lib/zol/h.sqlite"},
      {{"--no-history"}, ""},
      {{"--history=/x.sqlite", "--no-history"}, ""},
  };
  for (const Face face : {Face::kWindow, Face::kServer}) {
    for (const auto& c : cases) {
      CommandLineOptions o;
      std::string error;
      ASSERT_TRUE(parseCommandLine(face, c.arguments, o, error)) << error;
      EXPECT_EQ(historyFileOf(o, "/etc/zol.INI"), std::filesystem::path(c.file));
    }
  }
}

// Each entry must fail with a non-empty error. They cover numbers out of range or malformed (0,
// 65536, "80a"), missing or empty values, values given to flags that take none, unknown options
// and stray words, options of the other face, ids outside 1 to 247, duplicate ids, and server
// combinations that do not fit together, such as --export with --import or --dry-run without
// --import.
TEST(CommandLine, RefusesWhatItCannotUse) {
  const struct {
    Face face;
    std::vector<std::string> arguments;
  } bad[] = {
      {Face::kWindow, {"--http-port", "0"}},
      {Face::kWindow, {"--http-port", "65536"}},
      {Face::kWindow, {"--http-port", "80a"}},
      {Face::kWindow, {"--http-port"}},
      {Face::kWindow, {"--port", ""}},
      {Face::kWindow, {"--settings", ""}},
      {Face::kServer, {"--history", ""}},
      {Face::kServer, {"--history"}},
      {Face::kServer, {"--no-history=1"}},
      {Face::kWindow, {"--bogus"}},
      {Face::kWindow, {"stray"}},
      {Face::kWindow, {"--id", "5"}},
      {Face::kServer, {"--auto-start"}},
      {Face::kServer, {"--id", "0"}},
      {Face::kServer, {"--id", "248"}},
      {Face::kServer, {"--id", "5", "--id", "7", "--id", "5", "--export", "a.json"}},
      {Face::kServer, {"--whole-line"}},
      {Face::kServer, {"--whole-line", "--import", "a.json"}},
      {Face::kServer, {"--whole-line", "--id", "5", "--export", "a.json"}},
      {Face::kServer, {"--scan-timeout", "20", "--export", "a.json"}},
      {Face::kServer, {"--no-browser=yes"}},
      {Face::kServer, {"-"}},
      {Face::kServer, {"--export", "a.json", "--import", "b.json"}},
      {Face::kServer, {"--dry-run"}},
      {Face::kServer, {"--dry-run", "--export", "a.json"}},
      {Face::kServer, {"--include-line-keys"}},
      {Face::kServer, {"--include-line-keys", "--export", "a.json"}},
      {Face::kServer, {"--include-line-keys=yes", "--import", "b.json"}},
      {Face::kWindow, {"--include-line-keys"}},
      {Face::kServer, {"--import", ""}},
      {Face::kWindow, {"--export", "a.json"}},
      {Face::kServer, {"--https-port", "65536"}},
      {Face::kServer, {"--https-port", "-1"}},
      {Face::kWindow, {"--https-port", ""}},
      {Face::kWindow, {"--show-certificate"}},
      {Face::kServer, {"--require-https=0"}},
  };
  for (const auto& c : bad) {
    CommandLineOptions o;
    std::string error;
    std::string line;
    // The arguments are joined with spaces only so that a failing case can be told apart in the
    // test output.
    for (const auto& a : c.arguments) line += a + " ";
    EXPECT_FALSE(parseCommandLine(c.face, c.arguments, o, error)) << line;
    EXPECT_FALSE(error.empty()) << line;
  }
}

// Both faces print one help style: usage, title, the options in a column.
TEST(CommandLine, HelpListsEachFacesOwnOptions) {
  const std::string window = commandLineHelp(Face::kWindow, "zol-configurator");
  const std::string server = commandLineHelp(Face::kServer, "zol-server");
  // rfind with position 0 can only find the prefix at the very start, so a result of 0 means the
  // help begins with these lines.
  EXPECT_EQ(window.rfind("Usage: zol-configurator [options]\nConfigurator ZOL via Modbus RTU\n", 0),
            0u);
  EXPECT_EQ(server.rfind("Usage: zol-server [options]\n", 0), 0u);
  // The two leading spaces and the trailing space tie the match to an entry in the option column
  // rather than a mention elsewhere in the text.
  EXPECT_NE(window.find("  --auto-start "), std::string::npos);
  EXPECT_EQ(window.find("--id"), std::string::npos);
  EXPECT_NE(server.find("  --id <N> "), std::string::npos);
  EXPECT_EQ(server.find("--auto-start"), std::string::npos);
  EXPECT_NE(server.find("  --include-line-keys "), std::string::npos);
  EXPECT_NE(server.find("  --whole-line "), std::string::npos);
  EXPECT_NE(server.find("Repeatable for --export and --import"), std::string::npos);
  EXPECT_EQ(window.find("--include-line-keys"), std::string::npos);
  for (const std::string* help : {&window, &server}) {
    size_t start = 0;
    // Each line's end is found by searching for the next newline, so the help is expected to end
    // with one; every line up to it must fit in 79 characters.
    while (start < help->size()) {
      const size_t end = help->find('\n', start);
      EXPECT_LE(end - start, 79u) << help->substr(start, end - start);
      start = end + 1;
    }
  }
}

}  // namespace
}  // namespace zol
