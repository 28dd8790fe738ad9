// zol-server --export and --import as a script runs them: the real binary as
// a child process against simulated devices on pseudo-terminals, its exit
// codes and the lines it prints.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>

#include "settings/device_names.h"
#include "tests/device/fake_sysfs.h"
#include "tests/server/child_process.h"
#include "tools/simulator.h"

namespace zol::testing {
namespace {

using namespace std::chrono_literals;

// The whole file is read in binary mode, so a test can compare the exact bytes that zol-server
// wrote.
std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeText(const std::filesystem::path& file, const std::string& text) {
  // The default open mode truncates, so the file holds exactly text afterwards. That is how an
  // older file's content gets replaced in the tests.
  std::ofstream(file, std::ios::binary) << text;
}

// `text` with the first `from` after `after` replaced by `to`.
std::string edited(std::string text, const std::string& after, const std::string& from,
                   const std::string& to) {
  // The search for from starts at the first occurrence of after, so a key is changed within one
  // section of the file only. When after is missing, the search starts at npos and finds nothing.
  const size_t at = text.find(from, text.find(after));
  EXPECT_NE(at, std::string::npos) << from;
  // A miss records a non-fatal failure and returns the text unchanged, so the test goes on and its
  // later expectations show what went wrong.
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Each test runs zol-server to its end, once per command, against simulators. The lines of the
// latest run are stored in lines, for the checks that follow and for TearDown.
class ParameterCommand : public ::testing::Test {
 protected:
  std::unique_ptr<sim::Simulator> device(uint8_t id) {
    sim::SimulatorConfig config;
    config.slaveId = id;
    auto simulator = std::make_unique<sim::Simulator>(config);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. A simulator that failed to start is still returned, and the failure is
    // recorded.
    EXPECT_TRUE(simulator->start()) << simulator->lastError();
    return simulator;
  }

  // Several devices on one line, in this order.
  std::unique_ptr<sim::Simulator> line(const std::vector<uint8_t>& ids) {
    sim::SimulatorConfig config;
    // Every device shares the one simulator's port. device(i) follows the order of ids, so
    // device(0) is the first id given.
    for (const uint8_t id : ids) config.devices.push_back({id});
    auto simulator = std::make_unique<sim::Simulator>(config);
    EXPECT_TRUE(simulator->start()) << simulator->lastError();
    return simulator;
  }

  // Runs zol-server to its end; its exit code, its lines (standard error too) in `lines`.
  int runOn(const sim::Simulator& on, std::vector<std::string> arguments) {
    // A fresh ChildProcess per run, so lines and the exit status never carry over from an earlier
    // command.
    ChildProcess program;
    // --port and --settings come first, and the test's own arguments follow them in the order
    // given.
    std::vector<std::string> all{"--port", on.portPath(), "--settings", settings().string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const int status = program.runToEnd(ZOL_SERVER_PATH, all);
    // The lines are copied even when the status is -1, so TearDown can still show what was
    // printed.
    lines = program.lines();
    return status;
  }

  int run(const sim::Simulator& on, uint8_t id, std::vector<std::string> arguments) {
    // --id goes in front, ahead of the command arguments.
    arguments.insert(arguments.begin(), {"--id", std::to_string(id)});
    return runOn(on, std::move(arguments));
  }

  std::filesystem::path settings() const { return dir.path() / "zol.INI"; }

  bool printed(const std::string& line) const {
    // The match is on the whole line, not on a part of it, unlike the ChildProcess waits. A
    // message therefore has to be given word for word.
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // Where `line` was printed; lines.size() when it was not.
  size_t lineIndex(const std::string& line) const {
    // When neither line was printed, both indexes equal lines.size(), so an EXPECT_LT between them
    // fails rather than passing by chance.
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  }

  void TearDown() override {
    // The output of the last run is dumped only for a failed test. Earlier runs in that test have
    // already been replaced in lines.
    if (!HasFailure()) return;
    for (const std::string& line : lines) std::cerr << "zol-server: " << line << "\n";
  }

  TempDir dir;
  std::vector<std::string> lines;
};

// Exports device 4 after changing three registers, then brings the file onto device 6: first as a
// dry run, then as a real import, then with the line keys, and last as a no-op.
TEST_F(ParameterCommand, ExportsOneDeviceAndClonesItOntoAnother) {
  auto first = device(4);
  first->setHoldingRegister(3001, 2);    // brlevel
  first->setHoldingRegister(2031, 345);  // uplimit of set 2
  first->setHoldingRegister(1006, 'F');  // tunit
  const auto file = dir.path() / "first.json";
  // Exporting over an existing file must replace it whole; the prefix check below fails if any old
  // content is left.
  writeText(file, "an older file, replaced whole");
  ASSERT_EQ(run(*first, 4, {"--export", file.string()}), 0);
  EXPECT_TRUE(printed("Saved the settings of \"ZOL-2R display\" (Modbus ID 4 on " +
                      first->portPath() + ") to " + file.string()));
  const std::string text = readText(file);
  EXPECT_EQ(text.rfind("{\n  \"format\": \"zol-settings\",\n  \"version\": 1,\n", 0), 0u) << text;
  EXPECT_NE(text.find("    \"brlevel\": 2,\n"), std::string::npos);
  // An export only reads: the device sees no write.
  EXPECT_TRUE(first->writeLog().empty());

  auto second = device(6);
  ASSERT_EQ(run(*second, 6, {"--import", file.string(), "--dry-run"}), 0);
  EXPECT_TRUE(printed("tunit: device 0, file 1"));
  EXPECT_TRUE(
      printed("addr_rs485: device 6, file 4, left out: belongs to the device's place on the line "
              "(--include-line-keys writes it)"));
  EXPECT_TRUE(printed("uplimit (set 2): device 350, file 345"));
  // The count of 4 includes addr_rs485, which is reported but left out.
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
  // With addr_rs485 left out, device 6 still answers at 6, and no write reaches register 1000.
  EXPECT_EQ(second->answeringId(), 6);
  for (const sim::ReceivedWrite& write : second->writeLog()) EXPECT_NE(write.registerAddress, 1000);

  ASSERT_EQ(run(*second, 6, {"--import", file.string(), "--include-line-keys"}), 0);
  EXPECT_TRUE(printed("addr_rs485: 4 confirmed"));
  EXPECT_TRUE(printed("1 key written: 1 confirmed, 0 kept another value, 0 failed"));
  // The device took the file's address and answers there now.
  EXPECT_EQ(second->holdingRegister(1000), 4);
  EXPECT_EQ(second->answeringId(), 4);

  // The device now answers at 4, so it is addressed there. Every value in the file already
  // matches, and nothing is written.
  ASSERT_EQ(run(*second, 4, {"--import", file.string()}), 0);
  EXPECT_TRUE(printed("Nothing to write: \"ZOL-2R display\" (Modbus ID 4 on " + second->portPath() +
                      ") holds every value of the file"));
}

// Of the two edited keys, relay1On is held at its old value by keepRegister(103), while brlevel
// takes the file's value. A single kept value gives exit code 1.
TEST_F(ParameterCommand, AKeptValueExitsOne) {
  auto simulator = device(3);
  const auto file = dir.path() / "a.json";
  ASSERT_EQ(run(*simulator, 3, {"--export", file.string()}), 0);
  writeText(file,
            edited(edited(readText(file), "\"settings\"", "\"relay1On\": 240", "\"relay1On\": 250"),
                   "\"settings\"", "\"brlevel\": 7", "\"brlevel\": 1"));
  // Register 103 is relay1On: the message below shows the device still at 240 after 250 was sent.
  simulator->keepRegister(103);
  EXPECT_EQ(run(*simulator, 3, {"--import", file.string()}), 1);
  EXPECT_TRUE(printed("relay1On: 250 kept another value (the device shows 240)"));
  EXPECT_TRUE(printed("brlevel: 1 confirmed"));
  EXPECT_TRUE(printed("2 keys written: 1 confirmed, 1 kept another value, 0 failed"));
}

// Each bad file is refused with exit code 2 before any request. The request count from after the
// export must not change across all of these runs.
TEST_F(ParameterCommand, ARefusedFileExitsTwoBeforeTheDeviceIsAsked) {
  auto simulator = device(3);
  const auto file = dir.path() / "bad.json";
  ASSERT_EQ(run(*simulator, 3, {"--export", file.string()}), 0);
  const size_t requests = simulator->requestCount();
  // The file gets two faults at once. Only the number fault is reported first, and the unknown key
  // shows up once the number is put back.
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
  // --dry-run does not bypass the check: the unknown key "colour" still gives exit code 2.
  EXPECT_EQ(run(*simulator, 3, {"--import", file.string(), "--dry-run"}), 2);
  EXPECT_TRUE(printed("  settings: unknown key \"colour\""));
  // 64 * 1024 + 1 = 65537 bytes, one byte over the limit that the message names.
  writeText(file, std::string(64 * 1024 + 1, ' '));
  EXPECT_EQ(run(*simulator, 3, {"--import", file.string()}), 2);
  EXPECT_TRUE(printed(file.string() + ": larger than 65536 bytes"));
  // A missing file is refused the same way.
  EXPECT_EQ(run(*simulator, 3, {"--import", (dir.path() / "none.json").string()}), 2);
  EXPECT_EQ(simulator->requestCount(), requests);
}

TEST_F(ParameterCommand, NoDeviceExitsTwo) {
  auto simulator = device(3);
  const auto file = dir.path() / "a.json";
  // Only device 3 answers, so asking for id 9 finds none. Nothing is exported, and no file is left
  // behind.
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
  // Each of the six keys is set to 1, so every one of them differs from the device and must be
  // written.
  for (const char* key : {"\"relay1Off\": 230", "\"relay1On\": 240", "\"relay2Off\": 450",
                          "\"relay2On\": 500", "\"brlevel\": 7", "\"sens1_id\": 2"}) {
    const std::string k(key);
    text = edited(text, "\"settings\"", k, k.substr(0, k.find(':')) + ": 1");
  }
  writeText(file, text);
  // Atomic, because the listener runs on the simulator's thread while the test thread waits on
  // zol-server.
  std::atomic<int> accepted{0};
  simulator->setWriteListener([&](const sim::ReceivedWrite&) {
    // From the second accepted write on, the simulator answers nothing. The writes after that, and
    // the read-back after the second, fail in the ways checked below.
    if (++accepted == 2) simulator->setSilent(true);
  });
  EXPECT_EQ(run(*simulator, 3, {"--import", file.string()}), 1);
  // The listener is removed before accepted and simulator, which it captures by reference, go out
  // of scope.
  simulator->setWriteListener({});
  EXPECT_TRUE(printed("relay1Off: 1 failed: written, but the device could not be read back"));
  EXPECT_TRUE(printed("relay2Off: 1 failed: the device did not answer the write or refused it"));
  EXPECT_TRUE(printed("sens1_id: 1 failed: the device did not answer the write or refused it"));
  // The thread may have taken the last write before the third unanswered one ended the import.
  EXPECT_TRUE(printed("brlevel: 1 failed: not sent: the device stopped answering") ||
              printed("brlevel: 1 failed: the device did not answer the write or refused it"));
  // Even the two writes the device accepted count as failed: per the messages above, none of the
  // six keys could be confirmed by a read-back.
  EXPECT_TRUE(printed("6 keys written: 0 confirmed, 0 kept another value, 6 failed"));
}

TEST_F(ParameterCommand, OneFileRestoredOntoSeveralDevicesWithAResultForEach) {
  // The devices are 5, 7 and 9, and device(0) is id 5. The file is exported from 5 with brlevel 2
  // and then edited to relay1On 250.
  auto simulator = line({5, 7, 9});
  simulator->device(0).setHoldingRegister(3001, 2);  // brlevel
  const auto file = dir.path() / "five.json";
  ASSERT_EQ(run(*simulator, 5, {"--export", file.string()}), 0);
  writeText(file, edited(readText(file), "\"settings\"", "\"relay1On\": 240", "\"relay1On\": 250"));
  simulator->keepRegister(103);  // device 5 keeps its relay1On

  // Exit code 1, because id 5 keeps its relay1On. Ids 9 and 7 take every key anyway, since one
  // device's result does not stop the others.
  EXPECT_EQ(runOn(*simulator, {"--id", "9", "--id", "5", "--id", "7", "--import", file.string()}),
            1);
  for (const char* id : {"9", "7"}) {
    const std::string prefix = std::string("id ") + id + ": ";
    EXPECT_TRUE(printed(prefix + "brlevel: 2 confirmed")) << id;
    EXPECT_TRUE(printed(prefix + "relay1On: 250 confirmed")) << id;
    // The key left out is addr_rs485: ids 9 and 7 keep their own addresses, as answeringId checks
    // below.
    EXPECT_TRUE(printed(prefix + "2 keys written: 2 confirmed, 0 kept another value, 0 failed; "
                                 "1 left out"))
        << id;
  }
  EXPECT_TRUE(printed("id 5: relay1On: 250 kept another value (the device shows 240)"));
  EXPECT_TRUE(printed("3 devices: not every key confirmed on Modbus ID 5"));
  // Device after device, in the order given.
  EXPECT_LT(lineIndex("id 9: brlevel: 2 confirmed"),
            lineIndex("id 5: relay1On: 250 kept another value (the device shows 240)"));
  EXPECT_LT(lineIndex("id 5: relay1On: 250 kept another value (the device shows 240)"),
            lineIndex("id 7: brlevel: 2 confirmed"));
  // Indexes 1 and 2 are ids 7 and 9, the devices that did not keep register 103.
  for (const size_t i : {1u, 2u}) {
    EXPECT_EQ(simulator->device(i).holdingRegister(3001), 2) << i;
    EXPECT_EQ(simulator->device(i).holdingRegister(103), 250) << i;
  }
  EXPECT_EQ(simulator->device(1).answeringId(), 7);
  EXPECT_EQ(simulator->device(2).answeringId(), 9);

  // A dry run after the restore finds only the left-out address differing, so it exits 0.
  ASSERT_EQ(runOn(*simulator, {"--id", "7", "--id", "9", "--import", file.string(), "--dry-run"}),
            0);
  // Only the address, which is left out, differs now.
  EXPECT_TRUE(
      printed("id 9: addr_rs485: device 9, file 5, left out: belongs to the device's place on the "
              "line (--include-line-keys writes it)"));
  EXPECT_TRUE(printed("id 7: 1 differences; nothing written (--dry-run)"));
  EXPECT_TRUE(printed("2 devices: nothing written (--dry-run)"));
}

// A whole-line export records each device's settings and also the names kept in the settings file.
// A later import brings back one device's part or all of the line, and the names with them.
TEST_F(ParameterCommand, AWholeLineRoundTripsWithItsNames) {
  auto simulator = line({5, 7});
  const DeviceKey five{simulator->portPath(), 5};
  std::string error;
  // The name is held in the settings file with the byte 0xfc. The exported JSON shows it as the
  // bytes 0xc3 0xbc, and reading the names back gives the single byte again.
  ASSERT_TRUE(writeDeviceNames(settings(), five, {"K\xfchlraum", "Keller"}, error)) << error;
  simulator->device(0).setHoldingRegister(3001, 2);    // brlevel
  simulator->device(1).setHoldingRegister(2031, 345);  // uplimit of set 2
  const auto file = dir.path() / "line.json";
  ASSERT_EQ(runOn(*simulator, {"--whole-line", "--scan-timeout", "20", "--export", file.string()}),
            0);
  EXPECT_TRUE(printed("Saved the settings of 2 devices on " + simulator->portPath() +
                      " (Modbus IDs 5, 7) to " + file.string()));
  const std::string text = readText(file);
  EXPECT_NE(text.find("    \"5\": {\n      \"name\": \"K\xc3\xbchlraum\",\n"
                      "      \"location\": \"Keller\",\n      \"model\": \"ZOL-2R display\","),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("    \"7\": {\n      \"model\": \"ZOL-2R display\","), std::string::npos);

  // The line changed since, and the names are gone.
  simulator->device(0).setHoldingRegister(3001, 5);
  // The line is changed after the export, so the imports below have something to write.
  simulator->device(1).setHoldingRegister(3001, 4);
  simulator->device(1).setHoldingRegister(2031, 300);
  ASSERT_TRUE(removeDeviceNames(settings(), five, error)) << error;

  // With --id, only that device's part.
  ASSERT_EQ(runOn(*simulator, {"--id", "7", "--import", file.string()}), 0);
  EXPECT_TRUE(printed("id 7: uplimit (set 2): 345 confirmed"));
  EXPECT_TRUE(printed("1 device: every key confirmed"));
  // Device 7's brlevel goes back to the file's value, 7, replacing the 4 that was set after the
  // export.
  EXPECT_EQ(simulator->device(1).holdingRegister(3001), 7);
  EXPECT_EQ(simulator->device(0).holdingRegister(3001), 5);
  EXPECT_TRUE(simulator->device(0).writeLog().empty());
  std::vector<std::string> problems;
  EXPECT_EQ(readDeviceNames(settings(), problems).count(five), 0u);

  // Without --id, every device in the file is restored. Id 5 gets its brlevel and its names back,
  // and id 7 already matches.
  ASSERT_EQ(runOn(*simulator, {"--import", file.string()}), 0);
  EXPECT_TRUE(printed("id 5: brlevel: 2 confirmed"));
  EXPECT_TRUE(
      printed("id 5: name \"K\xc3\xbchlraum\", location \"Keller\" written to the "
              "settings file"));
  EXPECT_TRUE(printed("id 7: Nothing to write: \"ZOL-2R display\" (Modbus ID 7 on " +
                      simulator->portPath() + ") holds every value of the file"));
  EXPECT_TRUE(printed("2 devices: every key confirmed"));
  EXPECT_EQ(simulator->device(0).holdingRegister(3001), 2);
  const auto names = readDeviceNames(settings(), problems);
  ASSERT_EQ(names.count(five), 1u);
  // The name read back is byte for byte the one first written, before the export.
  EXPECT_EQ(names.at(five).name, "K\xfchlraum");
  EXPECT_EQ(names.at(five).location, "Keller");
  EXPECT_TRUE(problems.empty());

  // An id the file does not hold is refused before the line is asked.
  const size_t requests = simulator->requestCount();
  // The refusal comes before any request, so the line's request count stays the same.
  EXPECT_EQ(runOn(*simulator, {"--id", "9", "--import", file.string()}), 2);
  EXPECT_TRUE(printed(file.string() + ": refused, nothing was written: it holds no Modbus ID 9"));
  EXPECT_EQ(simulator->requestCount(), requests);
}

// A backup that lacks a device says so: two devices at one id, and an id where none answers.
TEST_F(ParameterCommand, ALinesExportNamesTheDevicesItCouldNotSave) {
  sim::SimulatorConfig config;
  // The second reply follows the first: identical colliding ones would read as one.
  config.devices = {{5}, {5}, {7}};
  sim::Simulator simulator(config);
  ASSERT_TRUE(simulator.start()) << simulator.lastError();
  const auto file = dir.path() / "line.json";
  // Exit code 1: the export is partial, and only id 7 is saved.
  EXPECT_EQ(runOn(simulator, {"--id", "5", "--id", "7", "--id", "9", "--export", file.string()}),
            1);
  EXPECT_TRUE(printed("id 5: two devices may share this address; not saved"));
  EXPECT_TRUE(printed("id 9: no device answered; not saved"));
  EXPECT_TRUE(printed("Saved the settings of 1 device on " + simulator.portPath() +
                      " (Modbus ID 7) to " + file.string()));
  const std::string text = readText(file);
  EXPECT_NE(text.find("    \"7\": {"), std::string::npos);
  // The colliding id is left out of the file entirely, not saved with a wrong device's values.
  EXPECT_EQ(text.find("    \"5\": {"), std::string::npos);
}

// Four imports with --include-line-keys are refused because addresses would clash. Each exits 2
// and writes nothing to any device, and then a move to a free address goes through.
TEST_F(ParameterCommand, ARestoreNeverGivesTwoDevicesOneAddress) {
  auto simulator = line({5, 7, 9});
  // brlevel 1 goes into five.json. The line file gets the same value for id 7, so that only
  // addresses differ between the files and the line.
  simulator->device(0).setHoldingRegister(3001, 1);  // brlevel: every other device would get it
  const auto one = dir.path() / "five.json";
  ASSERT_EQ(run(*simulator, 5, {"--export", one.string()}), 0);
  const auto both = dir.path() / "line.json";
  ASSERT_EQ(runOn(*simulator, {"--id", "5", "--id", "7", "--export", both.string()}), 0);
  // text holds both devices, and id 7's brlevel is changed from 7 to 1 within its own section.
  const std::string text = edited(readText(both), "\"7\"", "\"brlevel\": 7", "\"brlevel\": 1");
  const auto sevenTo = [&](int address) {
    const auto file = dir.path() / ("seven-to-" + std::to_string(address) + ".json");
    writeText(file, edited(text, "\"7\"", "\"addr_rs485\": 7",
                           "\"addr_rs485\": " + std::to_string(address)));
    return file.string();
  };
  const auto fiveTo7 = dir.path() / "five-to-7.json";
  // Id 5's address becomes 7, while id 7 keeps 7, so two devices in the file ask for one address.
  writeText(fiveTo7, edited(text, "\"5\"", "\"addr_rs485\": 5", "\"addr_rs485\": 7"));

  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string refusal;
  } cases[] = {
      {"one file onto several devices",
       {"--id", "7", "--id", "9", "--import", one.string()},
       "addr_rs485 would give Modbus IDs 7 and 9 one address (5): one file restored onto several "
       "devices cannot carry the address (leave out --include-line-keys)"},
      {"one device onto another's address",
       {"--id", "9", "--import", one.string()},
       "addr_rs485 would move Modbus ID 9 to address 5, where a device answers now"},
      {"a line's device onto one outside the file",
       {"--import", sevenTo(9)},
       "addr_rs485 would move Modbus ID 7 to address 9, where a device answers now"},
      {"two of a line's devices left at one address",
       {"--import", fiveTo7.string()},
       "addr_rs485 would leave Modbus IDs 5 and 7 all at address 7"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("--include-line-keys");
    // Exit code 2 for every case, each checked with its name so that a failure shows which case it
    // was.
    EXPECT_EQ(runOn(*simulator, arguments), 2) << c.name;
    EXPECT_TRUE(printed("Refused, nothing was written: " + c.refusal)) << c.name;
    // Not a single write reaches any device, even for the devices whose part of the file is free
    // of the clash.
    for (size_t i = 0; i < simulator->deviceCount(); ++i) {
      EXPECT_TRUE(simulator->device(i).writeLog().empty()) << c.name << ", device " << i;
    }
  }

  // A free address is taken, and the device answers there.
  ASSERT_EQ(runOn(*simulator, {"--import", sevenTo(11), "--include-line-keys"}), 0);
  EXPECT_TRUE(printed("id 7: addr_rs485: 11 confirmed"));
  EXPECT_TRUE(printed("id 7: brlevel: 1 confirmed"));
  EXPECT_EQ(simulator->device(1).answeringId(), 11);
  EXPECT_EQ(simulator->device(0).answeringId(), 5);
  EXPECT_TRUE(simulator->device(0).writeLog().empty());
}

}  // namespace
}  // namespace zol::testing
