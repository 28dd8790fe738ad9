// zol-server --export and --import as a script runs them: the real binary as
// a child process against simulated devices on pseudo-terminals, its exit
// codes and the lines it prints.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>

#include "tests/device/fake_sysfs.h"
#include "tests/server/child_process.h"
#include "tools/simulator.h"

namespace zol::testing {
namespace {

using namespace std::chrono_literals;

std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeText(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// `text` with the first `from` after `after` replaced by `to`.
std::string edited(std::string text, const std::string& after, const std::string& from,
                   const std::string& to) {
  const size_t at = text.find(from, text.find(after));
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

class ParameterCommand : public ::testing::Test {
 protected:
  std::unique_ptr<sim::Simulator> device(uint8_t id) {
    sim::SimulatorConfig config;
    config.slaveId = id;
    auto simulator = std::make_unique<sim::Simulator>(config);
    EXPECT_TRUE(simulator->start()) << simulator->lastError();
    return simulator;
  }

  // Runs zol-server to its end; its exit code, its lines (standard error too) in `lines`.
  int run(const sim::Simulator& on, uint8_t id, std::vector<std::string> arguments) {
    ChildProcess program;
    std::vector<std::string> all{"--port",     on.portPath(),
                                 "--id",       std::to_string(id),
                                 "--settings", (dir.path() / "zol.INI").string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const int status = program.runToEnd(ZOL_SERVER_PATH, all);
    lines = program.lines();
    return status;
  }

  bool printed(const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  void TearDown() override {
    if (!HasFailure()) return;
    for (const std::string& line : lines) std::cerr << "zol-server: " << line << "\n";
  }

  TempDir dir;
  std::vector<std::string> lines;
};

TEST_F(ParameterCommand, ExportsOneDeviceAndClonesItOntoAnother) {
  auto first = device(4);
  first->setHoldingRegister(3001, 2);    // brlevel
  first->setHoldingRegister(2031, 345);  // uplimit of set 2
  first->setHoldingRegister(1006, 'F');  // tunit
  const auto file = dir.path() / "first.json";
  writeText(file, "an older file, replaced whole");
  ASSERT_EQ(run(*first, 4, {"--export", file.string()}), 0);
  EXPECT_TRUE(printed("Saved the settings of \"ZOL-2R display\" (Modbus ID 4 on " +
                      first->portPath() + ") to " + file.string()));
  const std::string text = readText(file);
  EXPECT_EQ(text.rfind("{\n  \"format\": \"zol-settings\",\n  \"version\": 1,\n", 0), 0u) << text;
  EXPECT_NE(text.find("    \"brlevel\": 2,\n"), std::string::npos);
  EXPECT_TRUE(first->writeLog().empty());

  auto second = device(6);
  ASSERT_EQ(run(*second, 6, {"--import", file.string(), "--dry-run"}), 0);
  EXPECT_TRUE(printed("tunit: device 0, file 1"));
  EXPECT_TRUE(
      printed("addr_rs485: device 6, file 4, left out: belongs to the device's place on the line "
              "(--include-line-keys writes it)"));
  EXPECT_TRUE(printed("uplimit (set 2): device 350, file 345"));
  EXPECT_TRUE(printed("4 differences; nothing written (--dry-run)"));
  EXPECT_TRUE(second->writeLog().empty());

  // The first device's address is not given to the second one unless asked for.
  ASSERT_EQ(run(*second, 6, {"--import", file.string()}), 0);
  EXPECT_TRUE(printed("tunit: 1 confirmed"));
  EXPECT_TRUE(printed("uplimit (set 2): 345 confirmed"));
  EXPECT_TRUE(
      printed("addr_rs485: 4 left out: belongs to the device's place on the line "
              "(--include-line-keys writes it)"));
  EXPECT_TRUE(printed("3 keys written: 3 confirmed, 0 kept another value, 0 failed; 1 left out"));
  EXPECT_EQ(second->holdingRegister(2031), 345);
  EXPECT_EQ(second->holdingRegister(1006), 'F');
  EXPECT_EQ(second->answeringId(), 6);
  for (const sim::ReceivedWrite& write : second->writeLog()) EXPECT_NE(write.registerAddress, 1000);

  ASSERT_EQ(run(*second, 6, {"--import", file.string(), "--include-line-keys"}), 0);
  EXPECT_TRUE(printed("addr_rs485: 4 confirmed"));
  EXPECT_TRUE(printed("1 key written: 1 confirmed, 0 kept another value, 0 failed"));
  // The device took the file's address and answers there now.
  EXPECT_EQ(second->holdingRegister(1000), 4);
  EXPECT_EQ(second->answeringId(), 4);

  ASSERT_EQ(run(*second, 4, {"--import", file.string()}), 0);
  EXPECT_TRUE(printed("Nothing to write: \"ZOL-2R display\" (Modbus ID 4 on " + second->portPath() +
                      ") holds every value of the file"));
}

TEST_F(ParameterCommand, AKeptValueExitsOne) {
  auto simulator = device(3);
  const auto file = dir.path() / "a.json";
  ASSERT_EQ(run(*simulator, 3, {"--export", file.string()}), 0);
  writeText(file,
            edited(edited(readText(file), "\"settings\"", "\"relay1On\": 240", "\"relay1On\": 250"),
                   "\"settings\"", "\"brlevel\": 7", "\"brlevel\": 1"));
  simulator->keepRegister(103);
  EXPECT_EQ(run(*simulator, 3, {"--import", file.string()}), 1);
  EXPECT_TRUE(printed("relay1On: 250 kept another value (the device shows 240)"));
  EXPECT_TRUE(printed("brlevel: 1 confirmed"));
  EXPECT_TRUE(printed("2 keys written: 1 confirmed, 1 kept another value, 0 failed"));
}

TEST_F(ParameterCommand, ARefusedFileExitsTwoBeforeTheDeviceIsAsked) {
  auto simulator = device(3);
  const auto file = dir.path() / "bad.json";
  ASSERT_EQ(run(*simulator, 3, {"--export", file.string()}), 0);
  const size_t requests = simulator->requestCount();
  writeText(file, edited(edited(readText(file), "\"settings\"", "\"brlevel\": 7",
                                "\"brlevel\": 7, \"colour\": 1"),
                         "\"settings\"", "\"relay2Off\": 450", "\"relay2Off\": 4.5e2"));
  EXPECT_EQ(run(*simulator, 3, {"--import", file.string()}), 2);
  EXPECT_TRUE(printed(file.string() + ": refused, nothing was written:"));
  EXPECT_TRUE(
      printed("  Not a parameter file: line 28, column 19: only whole numbers are "
              "allowed (no fraction or exponent)"));
  writeText(file,
            edited(readText(file), "\"settings\"", "\"relay2Off\": 4.5e2", "\"relay2Off\": 450"));
  EXPECT_EQ(run(*simulator, 3, {"--import", file.string(), "--dry-run"}), 2);
  EXPECT_TRUE(printed("  settings: unknown key \"colour\""));
  writeText(file, std::string(64 * 1024 + 1, ' '));
  EXPECT_EQ(run(*simulator, 3, {"--import", file.string()}), 2);
  EXPECT_TRUE(printed(file.string() + ": larger than 65536 bytes"));
  EXPECT_EQ(run(*simulator, 3, {"--import", (dir.path() / "none.json").string()}), 2);
  EXPECT_EQ(simulator->requestCount(), requests);
}

TEST_F(ParameterCommand, NoDeviceExitsTwo) {
  auto simulator = device(3);
  const auto file = dir.path() / "a.json";
  EXPECT_EQ(run(*simulator, 9, {"--export", file.string()}), 2);
  EXPECT_TRUE(
      printed("No device: no device with Modbus ID 9 answered on " + simulator->portPath()));
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(ParameterCommand, ADeviceThatStopsAnsweringHalfwayExitsOne) {
  auto simulator = device(3);
  const auto file = dir.path() / "a.json";
  ASSERT_EQ(run(*simulator, 3, {"--export", file.string()}), 0);
  std::string text = readText(file);
  for (const char* key : {"\"relay1Off\": 230", "\"relay1On\": 240", "\"relay2Off\": 450",
                          "\"relay2On\": 500", "\"brlevel\": 7", "\"sens1_id\": 2"}) {
    const std::string k(key);
    text = edited(text, "\"settings\"", k, k.substr(0, k.find(':')) + ": 1");
  }
  writeText(file, text);
  std::atomic<int> accepted{0};
  simulator->setWriteListener([&](const sim::ReceivedWrite&) {
    if (++accepted == 2) simulator->setSilent(true);
  });
  EXPECT_EQ(run(*simulator, 3, {"--import", file.string()}), 1);
  simulator->setWriteListener({});
  EXPECT_TRUE(printed("relay1Off: 1 failed: written, but the device could not be read back"));
  EXPECT_TRUE(printed("relay2Off: 1 failed: the device did not answer the write or refused it"));
  EXPECT_TRUE(printed("sens1_id: 1 failed: the device did not answer the write or refused it"));
  // The thread may have taken the last write before the third unanswered one ended the import.
  EXPECT_TRUE(printed("brlevel: 1 failed: not sent: the device stopped answering") ||
              printed("brlevel: 1 failed: the device did not answer the write or refused it"));
  EXPECT_TRUE(printed("6 keys written: 0 confirmed, 0 kept another value, 6 failed"));
}

}  // namespace
}  // namespace zol::testing
