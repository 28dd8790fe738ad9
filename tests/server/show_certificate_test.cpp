// The certificate's fingerprint as zol-server tells it, at start and with
// --show-certificate, against what the openssl program computes from the file.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/server/child_process.h"
#include "tests/temp_folder.h"

namespace zol {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: under a sanitizer on a loaded machine the program starts slowly.
constexpr auto kDeadline = 60s;

std::string textAfter(const std::string& line, const std::string& marker) {
  const size_t at = line.find(marker);
  return at == std::string::npos ? std::string() : line.substr(at + marker.size());
}

// The first line of `lines` holding `marker`, from just after it.
std::string valueAfter(const std::vector<std::string>& lines, const std::string& marker) {
  for (const std::string& line : lines) {
    if (line.find(marker) != std::string::npos) return textAfter(line, marker);
  }
  return {};
}

// `openssl x509 -fingerprint -sha256` of `file`: the hex after "=".
std::string opensslFingerprint(const fs::path& file) {
  const std::string command =
      "openssl x509 -noout -fingerprint -sha256 -in '" + file.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  std::string text = read ? textAfter(line, "=") : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

class ServerCertificate : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_ = test::makeUniqueFolder(fs::temp_directory_path(), "zol-certificate-");
  fs::path settings_ = folder_ / "zol.INI";
};

TEST_F(ServerCertificate, ShowCertificateMakesItAndPrintsTheFingerprintOpensslComputes) {
  ASSERT_FALSE(folder_.empty());
  std::string fingerprint;
  // The first run makes the pair, the second shows the same one.
  for (int run = 0; run < 2; ++run) {
    testing::ChildProcess show;
    ASSERT_TRUE(
        show.start(ZOL_SERVER_PATH, {"--show-certificate", "--settings", settings_.string()}));
    ASSERT_TRUE(show.waitForLineContaining("SHA-256 fingerprint: ", kDeadline));
    EXPECT_EQ(show.waitForExit(kDeadline), 0);
    const std::string shown = valueAfter(show.lines(), "SHA-256 fingerprint: ");
    EXPECT_EQ(show.lines().front(), "Certificate: " + settings_.string() + ".cert.pem");
    EXPECT_EQ(shown, opensslFingerprint(settings_.string() + ".cert.pem"));
    if (run == 1) {
      EXPECT_EQ(shown, fingerprint);
    }
    fingerprint = shown;
  }
  EXPECT_EQ(fingerprint.size(), 95u);  // 32 hex pairs and 31 colons

  // The start's log line names the same certificate by the same fingerprint.
  testing::ChildProcess server;
  const std::string httpPort = std::to_string(testing::freeLoopbackPort());
  const std::string httpsPort = std::to_string(testing::freeLoopbackPort());
  ASSERT_TRUE(server.start(ZOL_SERVER_PATH, {"--settings", settings_.string(), "--no-history",
                                             "--no-browser", "--http-port", httpPort,
                                             "--https-port", httpsPort, "--port", "/nonexistent"}));
  ASSERT_TRUE(
      server.waitForLineContaining("HTTPS at https://localhost:" + httpsPort + "/", kDeadline));
  EXPECT_EQ(valueAfter(server.lines(), "SHA-256 fingerprint "), fingerprint);
  server.signal(SIGTERM);
  EXPECT_EQ(server.waitForExit(kDeadline), 0);
}

}  // namespace
}  // namespace zol
