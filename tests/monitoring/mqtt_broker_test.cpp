// The program's MQTT side against a real mosquitto broker on loopback and the
// simulated device: what arrives, what a broker outage costs, and settings
// writes from the command topic, allowed and not.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <fstream>

#include "auth/request_guard.h"
#include "mqtt/command.h"
#include "mqtt/messages.h"
#include "settings/device_names.h"
#include "tests/core/core_fixture.h"
#include "tests/monitoring/broker.h"

namespace zol::testing {
namespace {

using namespace std::chrono_literals;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Home Assistant's id of a device: its topics' prefix, made safe.
std::string nodeOf(const std::string& prefix) {
  std::string out;
  for (const char c : prefix)
    out += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
  return out;
}

class MqttTest : public CoreTest {
 protected:
  void SetUp() override {
    port = freeLoopbackPort();
    startSimulator();
    simulator->setInputRegister(0, 215);
    simulator->setInputRegister(10, 453);
    root = defaultTopicPrefix(localMachineName(), simulator->portPath());
    prefix = root + "/" + std::to_string(kSimId);
  }

  void writeSettings(const std::string& more = "") {
    std::ofstream(dir.path() / "settings.INI")
        << "[MQTT]\nEnabled=1\nHost=127.0.0.1\nPort=" << port << "\n"
        << more;
  }

  void startPolling() {
    CoreOptions o = options({simulator->portPath()});
    o.autoConnect = true;
    o.onlyId = kSimId;
    startCore(std::move(o), true);
  }

  size_t logLinesWith(const std::string& part) const {
    size_t n = 0;
    for (const std::string& line : listener.log()) n += has(line, part);
    return n;
  }

  // The publisher's own lines only: the device search's "trying again" is
  // not the broker's.
  size_t mqttLinesWith(const std::string& part) const {
    size_t n = 0;
    for (const std::string& line : listener.log()) {
      const size_t at = line.find("MQTT: ");
      n += at != std::string::npos && line.find(part, at) != std::string::npos;
    }
    return n;
  }

  uint16_t port = 0;
  std::string root;    // the program's topics
  std::string prefix;  // the device's
  Broker broker{dir.path()};
};

TEST_F(MqttTest, PublishesDiscoveryTheSimulatorsReadingsAndAvailability) {
  ASSERT_TRUE(broker.start(port));
  writeSettings();
  Subscriber live(port, "#");
  ASSERT_TRUE(eventually([&] { return live.subscribed(); }));
  startPolling();

  const auto state = live.waitFor(prefix + "/state", [](const std::string& p) {
    return has(p, R"("temperature":21.5,"humidity":45.3,"unit":"°C")");
  });
  ASSERT_TRUE(state) << "log:\n" << ::testing::PrintToString(listener.log());
  EXPECT_TRUE(live.waitFor(prefix + "/availability", [](auto& p) { return p == "online"; }));
  EXPECT_TRUE(live.waitFor(root + "/availability", [](auto& p) { return p == "online"; }));
  const std::string node = nodeOf(prefix);
  const auto config = live.waitFor(
      "homeassistant/sensor/" + node + "/temperature/config", [&](const std::string& p) {
        return has(p, R"("unit_of_measurement":"°C")") &&
               has(p, R"("availability":[{"topic":")" + root + R"(/availability"},{"topic":")" +
                          prefix + R"(/availability"}],"availability_mode":"all")");
      });
  EXPECT_TRUE(config);
  for (const std::string& entity :
       {"sensor/" + node + "/humidity", "binary_sensor/" + node + "/relay1",
        "binary_sensor/" + node + "/relay2"}) {
    EXPECT_TRUE(live.waitFor("homeassistant/" + entity + "/config", [](auto&) { return true; }))
        << entity;
  }
  EXPECT_TRUE(live.waitFor(root + "/line", [](const std::string& p) {
    return has(p, R"("state":"polling")") && has(p, R"("blocks":[{"block":"0 register")");
  }));

  // A change on the device goes out at once.
  simulator->setInputRegister(0, 231);
  EXPECT_TRUE(live.waitFor(prefix + "/state",
                           [](const std::string& p) { return has(p, R"("temperature":23.1)"); }));

  // The broker keeps the state for whoever comes later.
  Subscriber later(port, prefix + "/#");
  const auto kept = later.waitFor(prefix + "/state", [](auto&) { return true; });
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->retained);
  EXPECT_TRUE(has(kept->payload, R"("temperature":23.1)"));

  // Closing says so, for the device and for the program.
  Subscriber program(port, root + "/availability");
  ASSERT_TRUE(program.waitFor(root + "/availability", [](auto& p) { return p == "online"; }));
  core->close();
  EXPECT_TRUE(later.waitFor(prefix + "/availability", [](auto& p) { return p == "offline"; }));
  EXPECT_TRUE(program.waitFor(root + "/availability", [](auto& p) { return p == "offline"; }));
}

// Two devices on one line: each its own topics and Home Assistant device,
// named from the settings file but identified by line and id; a command on
// device 2's topic writes device 2 alone.
TEST_F(MqttTest, EachDeviceOfTheLineHasItsTopicsDiscoveryAndCommands) {
  sim::SimulatorConfig config;
  config.devices = {{.slaveId = 1}, {.slaveId = 2}};
  simulator = std::make_unique<sim::Simulator>(config);
  ASSERT_TRUE(simulator->start()) << simulator->lastError();
  simulator->device(0).setInputRegister(0, 215);
  simulator->device(1).setInputRegister(0, 187);
  root = defaultTopicPrefix(localMachineName(), simulator->portPath());
  const std::string one = root + "/1", two = root + "/2";

  ASSERT_TRUE(broker.start(port));
  writeSettings("AllowWrites=1\n");
  std::string error;
  ASSERT_TRUE(writeDeviceNames(dir.path() / "settings.INI", DeviceKey{simulator->portPath(), 2},
                               {"Cellar \"B\"", "Basement"}, error))
      << error;
  Subscriber live(port, "#");
  ASSERT_TRUE(eventually([&] { return live.subscribed(); }));
  CoreOptions o = options({simulator->portPath()});
  o.autoConnect = true;
  o.onlyId = 1;
  o.device.lineIds = {2};
  startCore(std::move(o), true);

  for (const auto& [topic, reading] :
       {std::pair{one, R"("temperature":21.5)"}, std::pair{two, R"("temperature":18.7)"}}) {
    EXPECT_TRUE(live.waitFor(topic + "/state", [&](auto& p) { return has(p, reading); }))
        << topic << "\nlog:\n"
        << ::testing::PrintToString(listener.log());
    EXPECT_TRUE(live.waitFor(topic + "/availability", [](auto& p) { return p == "online"; }));
    const auto config =
        live.waitFor("homeassistant/sensor/" + nodeOf(topic) + "/temperature/config",
                     [&](auto& p) { return has(p, topic + "/availability"); });
    ASSERT_TRUE(config) << topic;
    EXPECT_TRUE(has(config->payload, R"("unique_id":")" + nodeOf(topic) + R"(_temperature")"));
    EXPECT_TRUE(has(config->payload, R"("state_topic":")" + topic + R"(/state")"));
  }
  const auto named = live.waitFor("homeassistant/sensor/" + nodeOf(two) + "/humidity/config",
                                  [](auto&) { return true; });
  ASSERT_TRUE(named);
  EXPECT_TRUE(has(named->payload, R"("name":"Cellar \"B\"")")) << named->payload;
  EXPECT_TRUE(has(named->payload, R"("suggested_area":"Basement")"));
  EXPECT_FALSE(has(named->payload, "Cellar_")) << "the name went into an id";

  const uint16_t brightnessOne = simulator->device(0).holdingRegister(3001);
  const uint16_t wanted = (simulator->device(1).holdingRegister(3001) & 0xFF) == 4 ? 5 : 4;
  ASSERT_TRUE(
      live.publish(two + "/set", R"({"key":"brlevel","value":)" + std::to_string(wanted) + "}"));
  const auto answer = live.waitFor(two + "/result", [](auto&) { return true; });
  ASSERT_TRUE(answer);
  EXPECT_TRUE(has(answer->payload, R"("ok":true,"message":"written and confirmed by the device")"))
      << answer->payload;
  EXPECT_EQ(simulator->device(1).holdingRegister(3001) & 0xFF, wanted);
  ASSERT_EQ(simulator->device(1).writeLog().size(), 1u);
  EXPECT_EQ(simulator->device(1).writeLog()[0].slaveId, 2);
  EXPECT_TRUE(simulator->device(0).writeLog().empty());
  EXPECT_EQ(simulator->device(0).holdingRegister(3001), brightnessOne);
  // The write's ledger entry names its device.
  const std::vector<WriteEntry> writes = core->state().writeEntries();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].device, 2);

  // An id the program does not poll is answered on its own result topic.
  ASSERT_TRUE(live.publish(root + "/5/set", R"({"key":"brlevel","value":4})"));
  const auto none = live.waitFor(root + "/5/result", [](auto&) { return true; });
  ASSERT_TRUE(none);
  EXPECT_TRUE(has(none->payload, R"("ok":false,"message":"No device 5 is polled on this line)"))
      << none->payload;
  EXPECT_EQ(simulator->device(0).writeLog().size() + simulator->device(1).writeLog().size(), 1u);

  // A device that falls silent goes offline alone.
  simulator->device(1).setSilent(true);
  Subscriber after(port, root + "/#");
  EXPECT_TRUE(after.waitFor(two + "/availability", [](auto& p) { return p == "offline"; }));
  for (const auto& m : after.messages()) {
    if (m.topic == one + "/availability" || m.topic == root + "/availability") {
      EXPECT_EQ(m.payload, "online") << m.topic;
    }
  }
}

// Accepts connections on `port` and closes them at once, as a broker that
// is not there yet behind a port that is open would.
class Slammer {
 public:
  explicit Slammer(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(fd_, 8) == 0;
  }
  ~Slammer() { ::close(fd_); }
  bool listening() const { return listening_; }
  // Waits for one connection and closes it.
  bool slam(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return false;
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return false;
    ::close(client);
    return true;
  }

 private:
  int fd_ = -1;
  bool listening_ = false;
};

TEST_F(MqttTest, ABrokerOutageCostsOneLogLineAndTheStateGoesOutAgain) {
  ASSERT_TRUE(broker.start(port));
  writeSettings();
  startPolling();
  ASSERT_TRUE(eventually([&] { return mqttLinesWith("connected to 127.0.0.1") == 1; }));

  broker.stop();
  ASSERT_TRUE(eventually([&] { return mqttLinesWith("was lost") == 1; }));
  {
    // Two more tries fail while the port is open but nobody speaks MQTT.
    Slammer slammer(port);
    ASSERT_TRUE(slammer.listening());
    ASSERT_TRUE(slammer.slam(10s));
    ASSERT_TRUE(slammer.slam(10s));
  }
  ASSERT_TRUE(broker.start(port));
  Subscriber back(port, prefix + "/#");
  EXPECT_TRUE(back.waitFor(
      prefix + "/state", [](const std::string& p) { return has(p, R"("temperature":21.5)"); },
      30s));
  EXPECT_TRUE(back.waitFor(prefix + "/availability", [](auto& p) { return p == "online"; }));
  EXPECT_EQ(mqttLinesWith("connected to 127.0.0.1"), 2u);
  EXPECT_EQ(mqttLinesWith("trying again"), 1u);
  // The device was polled all along.
  EXPECT_EQ(core->state().status().state, DeviceThreadState::kPolling);
}

TEST_F(MqttTest, WritesFromTheCommandTopicTakeTheSitesChecksWhenAllowed) {
  ASSERT_TRUE(broker.start(port));
  writeSettings("AllowWrites=1\n");
  Subscriber client(port, prefix + "/#");
  ASSERT_TRUE(eventually([&] { return client.subscribed(); }));
  startPolling();
  // The program subscribes to its command topic before it says it is online.
  ASSERT_TRUE(client.waitFor(prefix + "/availability", [](auto& p) { return p == "online"; }));

  ASSERT_TRUE(client.publish(prefix + "/set", R"({"key":"brlevel","value":4})"));
  const auto ok = client.waitFor(prefix + "/result",
                                 [](const std::string& p) { return has(p, R"("value":"4")"); });
  ASSERT_TRUE(ok);
  // Answered once the poll after the echo read brightness back.
  EXPECT_EQ(
      ok->payload,
      R"({"key":"brlevel","value":"4","ok":true,"message":"written and confirmed by the device"})");
  EXPECT_TRUE(eventually([&] { return (simulator->holdingRegister(3001) & 0xFF) == 4; }));

  const struct {
    const char* payload;
    const char* message;
  } refused[] = {
      {R"({"key":"brlevel","value":300})", "out of range for brlevel"},
      {R"({"key":"nosuch","value":1})", "No setting is named 'nosuch'"},
      {"brlevel:5", "is not JSON"},
      {R"({"key":"brlevel","value":5.5})", "whole number"},
  };
  for (const auto& r : refused) {
    ASSERT_TRUE(client.publish(prefix + "/set", r.payload));
    const auto answer =
        client.waitFor(prefix + "/result", [&](const std::string& p) { return has(p, r.message); });
    ASSERT_TRUE(answer) << r.payload;
    EXPECT_TRUE(has(answer->payload, R"("ok":false)")) << answer->payload;
  }
  ASSERT_TRUE(client.publish(prefix + "/set", std::string(kMaxCommandBytes + 1, '{')));
  EXPECT_TRUE(client.waitFor(prefix + "/result",
                             [](const std::string& p) { return has(p, "longer than 4096"); }));
  // Only the one good write reached the device.
  EXPECT_EQ(simulator->writeLog().size(), 1u);
}

// The broker is told the largest packet we take (MQTT 5): a huge command is
// dropped there and never reaches our parser, nor our memory, while the
// commands after it are answered.
TEST_F(MqttTest, AnOversizedCommandNeverReachesUs) {
  ASSERT_TRUE(broker.start(port));
  writeSettings("AllowWrites=1\n");
  Subscriber client(port, prefix + "/#");
  ASSERT_TRUE(eventually([&] { return client.subscribed(); }));
  startPolling();
  ASSERT_TRUE(client.waitFor(prefix + "/availability", [](auto& p) { return p == "online"; }));

  const std::string huge = R"({"key":"brlevel","value":")" + std::string(8 << 20, '7') + R"("})";
  ASSERT_TRUE(client.publish(prefix + "/set", huge));
  // A command of the largest size we read still arrives, and is refused by the parser.
  ASSERT_TRUE(client.publish(prefix + "/set", std::string(kMaxCommandBytes + 1, '{')));
  ASSERT_TRUE(client.publish(prefix + "/set", R"({"key":"offset","value":-3})"));
  ASSERT_TRUE(client.waitFor(prefix + "/result",
                             [](const std::string& p) { return has(p, R"("value":"-3")"); }));
  size_t answers = 0;
  for (const auto& m : client.messages()) {
    if (m.topic != prefix + "/result") continue;
    ++answers;
    EXPECT_LT(m.payload.size(), 1000u) << "an answer to the huge command came";
  }
  // The too-long one and the good one; nothing for the huge one.
  EXPECT_EQ(answers, 2u);
  EXPECT_EQ(simulator->writeLog().size(), 1u);
}

// A command that asks for what the device holds is answered without a write;
// past the burst, writes of one register are refused until the rate allows.
TEST_F(MqttTest, ARepeatedValueIsNoWriteAndARegistersWritesAreLimited) {
  ASSERT_TRUE(broker.start(port));
  writeSettings("AllowWrites=1\nWriteBurst=2\nWritesPerMinute=1\n");
  Subscriber client(port, prefix + "/#");
  ASSERT_TRUE(eventually([&] { return client.subscribed(); }));
  startPolling();
  ASSERT_TRUE(client.waitFor(prefix + "/availability", [](auto& p) { return p == "online"; }));
  ASSERT_TRUE(eventually([&] { return core->state().status().settingsKnown; }));
  const int held = core->state().record().brlevel;

  const auto ask = [&](int value, const std::string& key = "brlevel") {
    const std::string text = std::to_string(value);
    EXPECT_TRUE(
        client.publish(prefix + "/set", R"({"key":")" + key + R"(","value":)" + text + "}"));
    const auto answer = client.waitFor(prefix + "/result", [&](const std::string& p) {
      return has(p, R"({"key":")" + key + R"(","value":")" + text + R"(")");
    });
    return answer ? answer->payload : std::string("no answer");
  };
  const std::string same = ask(held);
  EXPECT_TRUE(has(same, R"("ok":true,"message":"The device holds this value already; )"
                        R"(nothing needed writing")"))
      << same;
  EXPECT_TRUE(simulator->writeLog().empty());

  // Two writes of brightness (the burst), each answered once confirmed...
  for (const int value : {held == 1 ? 2 : 1, held == 3 ? 4 : 3}) {
    const std::string answer = ask(value);
    EXPECT_TRUE(has(answer, R"("ok":true,"message":"written and confirmed by the device")"))
        << answer;
  }
  // ...then the third is refused with the reason, and nothing is written.
  const std::string limited = ask(held == 5 ? 6 : 5);
  EXPECT_TRUE(has(limited, R"("ok":false,"message":"Too many writes of brlevel over MQTT )"
                           R"((at most 2 at once, then 1 a minute); nothing was changed, )"
                           R"(try again in )"))
      << limited;
  EXPECT_EQ(simulator->writeLog().size(), 2u);
  // Another register has its own allowance.
  const std::string other = ask(-3, "offset");
  EXPECT_FALSE(has(other, "Too many")) << other;
}

TEST_F(MqttTest, WritesAreRefusedUnlessAllowed) {
  ASSERT_TRUE(broker.start(port));
  writeSettings();
  Subscriber client(port, prefix + "/#");
  ASSERT_TRUE(eventually([&] { return client.subscribed(); }));
  startPolling();
  // The program subscribes to its command topic before it says it is online.
  ASSERT_TRUE(client.waitFor(prefix + "/availability", [](auto& p) { return p == "online"; }));
  ASSERT_TRUE(client.publish(prefix + "/set", R"({"key":"brlevel","value":4})"));
  const auto answer = client.waitFor(prefix + "/result", [](auto&) { return true; });
  ASSERT_TRUE(answer);
  EXPECT_TRUE(has(answer->payload, R"("ok":false,"message":"Settings writes over MQTT are off)"));
  EXPECT_EQ(core->state().queuedWrites(), 0u);
  EXPECT_TRUE(simulator->writeLog().empty());
}

TEST_F(MqttTest, LogsInWithAPasswordAndNeverShowsIt) {
  ASSERT_TRUE(broker.start(port, "zol", "s3cret-pw"));
  writeSettings("Username=zol\nPassword=s3cret-pw\n");
  Subscriber client(port, prefix + "/state", "zol", "s3cret-pw");
  startPolling();
  EXPECT_TRUE(client.waitFor(prefix + "/state",
                             [](const std::string& p) { return has(p, R"("temperature":21.5)"); }));
  core->close();
  core.reset();

  // A wrong password is refused in one line that does not show it.
  writeSettings("Username=zol\nPassword=wrong-pw\n");
  startPolling();
  EXPECT_TRUE(eventually([&] { return mqttLinesWith("refused the connection") == 1; }));
  EXPECT_EQ(mqttLinesWith("connected to"), 1u);  // the first run's
  EXPECT_EQ(logLinesWith("pw"), 0u);
}

}  // namespace
}  // namespace zol::testing
