#include "mqtt/client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/unix_time.h"
#include "mqtt/command.h"
#include "mqtt/command_desk.h"
#include "mqtt/messages.h"

namespace zol {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long one turn of the loop waits on the socket: the most a decode
// waits before it is published.
constexpr int kLoopMs = 50;
constexpr auto kRepublish = 60s;
constexpr auto kRecheck = 1s;
constexpr auto kFirstPause = 1s;
constexpr auto kLongestPause = 60s;
// A broker that takes the connection but never answers it counts as down.
constexpr auto kConnectTimeout = 10s;
constexpr int kKeepAliveSeconds = 30;
constexpr auto kGoodbyeTime = 1s;  // for "offline" to reach the broker at stop
constexpr int kAtLeastOnce = 1;
constexpr int kAtMostOnce = 0;
constexpr size_t kInboxLimit = 64;
// Room for the command topic, the packet's header and its properties beside
// the largest command we read: the broker drops anything larger for us
// (MQTT 5's maximum packet size), so it is never read into memory here.
constexpr size_t kPacketOverhead = 256;
constexpr std::string_view kOnline = "online";
constexpr std::string_view kOffline = "offline";

void initLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

struct MosquittoDeleter {
  void operator()(mosquitto* m) const { mosquitto_destroy(m); }
};

std::string reason(int rc) {
  if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
  return mosquitto_strerror(rc);
}

}  // namespace

struct MqttClient::Impl {
  Impl(MqttSettings s, MqttSources src, Log l)
      : settings(std::move(s)), sources(std::move(src)), state(sources.state), log(std::move(l)) {}

  MqttSettings settings;
  MqttSources sources;
  DeviceState& state;
  Log log;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;

  // --- the thread's own ---
  enum class Link { kIdle, kConnecting, kConnected };
  std::unique_ptr<mosquitto, MosquittoDeleter> client;
  std::optional<MqttTopics> topics;
  Link link = Link::kIdle;
  Clock::time_point nextAttempt{};
  Clock::time_point connectStarted{};
  std::chrono::seconds pause = kFirstPause;
  bool outageLogged = false;
  // What the broker has of each device, to send only changes, and when the
  // device was last looked at.
  struct Sent {
    std::string availability, state, discovery;
    Clock::time_point stateAt{};
    uint64_t decodes = 0;
    Clock::time_point checkedAt{};
  };
  std::map<uint8_t, Sent> sent;
  Clock::time_point lineAt{};
  std::optional<int> goodbyeMid;
  std::optional<int> connack;  // the broker's answer to the connection, not yet taken
  struct Command {
    uint8_t device;
    std::string payload;
  };
  std::deque<Command> inbox;  // commands not yet answered
  MqttCommandDesk desk{settings, state};
  bool goodbyeAcknowledged = false;

  bool stopAsked() {
    std::lock_guard lock(mutex);
    return stopping;
  }

  std::string address() const { return settings.host + ":" + std::to_string(settings.port); }

  // The prefix once it is known: the setting, or the machine and the line
  // once a device has been found there.
  std::optional<std::string> prefixNow() const {
    if (!settings.topicPrefix.empty()) return settings.topicPrefix;
    const DeviceStatus status = state.status();
    if (status.slaveId == 0 || status.portName.empty()) return std::nullopt;
    return defaultTopicPrefix(sources.machine, status.portName);
  }

  void run() {
    initLibrary();
    while (!stopAsked()) {
      const std::optional<std::string> prefix = prefixNow();
      if (prefix && (!topics || topics->prefix != *prefix)) {
        if (topics) goodbye();
        if (!makeClient(*prefix)) return;
      }
      if (!client) {
        idle(200ms);
        continue;
      }
      const Clock::time_point now = Clock::now();
      if (link == Link::kIdle) {
        if (now < nextAttempt) {
          idle(std::min<Clock::duration>(nextAttempt - now, 200ms));
          continue;
        }
        connect();
        continue;
      }
      const int rc = mosquitto_loop(client.get(), kLoopMs, 1);
      takeConnack();
      if (rc != MOSQ_ERR_SUCCESS) {
        // A refusal has been dealt with where the broker said so.
        if (link != Link::kIdle)
          failed(link == Link::kConnected
                     ? "the connection to " + address() + " was lost (" + reason(rc) + ")"
                     : "cannot reach the broker at " + address() + " (" + reason(rc) + ")");
        continue;
      }
      if (link == Link::kConnecting && Clock::now() - connectStarted > kConnectTimeout) {
        failed("the broker at " + address() + " does not answer");
        continue;
      }
      if (link == Link::kConnected) {
        answerCommands();
        answerSettled();
        publishDue();
      }
    }
    goodbye();
  }

  void idle(Clock::duration longest) {
    std::unique_lock lock(mutex);
    wake.wait_for(lock, longest, [this] { return stopping; });
  }

  bool makeClient(const std::string& prefix) {
    topics.emplace(prefix);
    const std::string id =
        settings.clientId.empty() ? "zol-" + topicLevel(prefix) : settings.clientId;
    client.reset(mosquitto_new(id.c_str(), true, this));
    if (!client) {
      log("MQTT: cannot make a client (" + reason(MOSQ_ERR_ERRNO) + "); MQTT stays off");
      return false;
    }
    mosquitto* c = client.get();
    mosquitto_int_option(c, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    if (!settings.username.empty()) {
      mosquitto_username_pw_set(c, settings.username.c_str(),
                                settings.password.empty() ? nullptr : settings.password.c_str());
    }
    // One last will, the program's: each device's availability says only
    // whether it answers, and discovery asks for both.
    mosquitto_will_set(c, topics->availability.c_str(), static_cast<int>(kOffline.size()),
                       kOffline.data(), kAtLeastOnce, true);
    if (settings.tls) {
      if (const int rc =
              mosquitto_tls_set(c, settings.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
          rc != MOSQ_ERR_SUCCESS) {
        log("MQTT: the CA file " + settings.caFile + " cannot be used (" + reason(rc) +
            "); MQTT stays off");
        client.reset();
        return false;
      }
    }
    // The callbacks only note what came: calling back into libmosquitto from
    // inside them takes its locks in another order than a plain call does.
    mosquitto_connect_callback_set(
        c, [](mosquitto*, void* self, int rc) { static_cast<Impl*>(self)->connack = rc; });
    mosquitto_message_callback_set(c, [](mosquitto*, void* self, const mosquitto_message* m) {
      static_cast<Impl*>(self)->received(*m);
    });
    mosquitto_publish_callback_set(c, [](mosquitto*, void* self, int mid) {
      Impl& impl = *static_cast<Impl*>(self);
      if (impl.goodbyeMid == mid) impl.goodbyeAcknowledged = true;
    });
    link = Link::kIdle;
    nextAttempt = Clock::now();
    pause = kFirstPause;
    return true;
  }

  // MQTT 5 lets the client name the largest packet it takes; only the
  // library's connect with properties sends them. Its TCP connect blocks
  // (as its name lookup does anyway); the answer comes through the loop.
  void connect() {
    mosquitto_property* properties = nullptr;
    const auto largest = static_cast<uint32_t>(
        kMaxCommandBytes + topics->device(247).command.size() + kPacketOverhead);
    int rc = mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE, largest);
    if (rc == MOSQ_ERR_SUCCESS) {
      rc = mosquitto_connect_bind_v5(client.get(), settings.host.c_str(), settings.port,
                                     kKeepAliveSeconds, nullptr, properties);
    }
    mosquitto_property_free_all(&properties);
    if (rc != MOSQ_ERR_SUCCESS) {
      failed("cannot reach the broker at " + address() + " (" + reason(rc) + ")");
      return;
    }
    link = Link::kConnecting;
    connectStarted = Clock::now();
  }

  // One line for an outage, however many tries it takes.
  void failed(const std::string& why) {
    if (!outageLogged) log("MQTT: " + why + "; trying again, at most every minute");
    outageLogged = true;
    mosquitto_disconnect(client.get());
    link = Link::kIdle;
    nextAttempt = Clock::now() + pause;
    pause = std::min<std::chrono::seconds>(pause * 2, kLongestPause);
  }

  // What the broker said to the connection, once libmosquitto has returned.
  void takeConnack() {
    if (!connack) return;
    const int rc = std::exchange(connack, std::nullopt).value();
    if (link == Link::kConnecting) connected(rc);
  }

  void connected(int rc) {
    if (rc != 0) {
      failed("the broker at " + address() + " refused the connection (" +
             mosquitto_reason_string(rc) + ")");
      return;
    }
    link = Link::kConnected;
    outageLogged = false;
    pause = kFirstPause;
    log("MQTT: connected to " + address() + ", topics under " + topics->prefix);
    sent.clear();
    lineAt = Clock::time_point{};
    mosquitto_subscribe(client.get(), nullptr, topics->commands.c_str(), kAtLeastOnce);
    publish(topics->availability, std::string(kOnline), true, kAtLeastOnce);
    publishDue();
  }

  void publish(const std::string& topic, const std::string& payload, bool retain, int qos,
               int* mid = nullptr) {
    mosquitto_publish(client.get(), mid, topic.c_str(), static_cast<int>(payload.size()),
                      payload.data(), qos, retain);
  }

  void publishDue() {
    const Clock::time_point now = Clock::now();
    const DeviceStatus line = state.status();
    if (now - lineAt >= kRepublish) {
      std::optional<LineHealth::Snapshot> counts;
      if (sources.health) counts = sources.health->snapshot();
      publish(topics->line, linePayload(line, counts ? &*counts : nullptr), true, kAtMostOnce);
      lineAt = now;
    }
    std::map<uint8_t, Sent> gone = std::exchange(sent, {});
    for (const uint8_t id : state.lineDevices()) {
      auto known = gone.extract(id);
      Sent& was = sent[id];
      if (!known.empty()) was = std::move(known.mapped());
      // A whole look at each device of a long line every turn would cost
      // more than the line gives: a new decode is sent at once, the rest
      // (silence, a new name) within a second.
      const uint64_t decodes = state.lastDecode(id).count;
      if (decodes == was.decodes && now - was.checkedAt < kRecheck) continue;
      const std::optional<DeviceStatus> status = state.statusOf(id);
      const std::optional<DATA_ZOL> record = state.recordOf(id);
      if (!status || !record) continue;  // left the line since the list was taken
      was.decodes = decodes;
      was.checkedAt = now;
      publishDevice(id, *status, *record, was, now);
    }
    // A device no longer polled is not available; its last state stays.
    for (const auto& [id, was] : gone) {
      if (was.availability != kOffline) {
        publish(topics->device(id).availability, std::string(kOffline), true, kAtLeastOnce);
      }
    }
  }

  void publishDevice(uint8_t id, const DeviceStatus& status, const DATA_ZOL& record, Sent& was,
                     Clock::time_point now) {
    const DeviceTopics own = topics->device(id);
    const bool live = status.state == DeviceThreadState::kPolling &&
                      status.link == LinkState::kLive && status.msSinceDecode.has_value();
    const std::string_view availability = live ? kOnline : kOffline;
    if (availability != was.availability) {
      publish(own.availability, std::string(availability), true, kAtLeastOnce);
      was.availability = availability;
    }
    // While the device is not live the broker keeps its last readings, and
    // the availability says they are old: the 9999 error readings are no
    // state of the device.
    if (!live) return;
    if (record.temperature == kErrorReading || record.humidity == kErrorReading) return;
    if (settings.discovery) {
      const DeviceNames names = sources.names != nullptr
                                    ? sources.names->get(DeviceKey{status.portName, id})
                                    : DeviceNames{};
      // The configurations follow the unit, the device's texts and its names only.
      const std::string shown = std::to_string(record.tunit) + '\n' + record.model + '\n' +
                                record.firmware + '\n' + names.name + '\n' + names.location;
      if (shown != was.discovery) {
        for (const MqttMessage& m : discoveryMessages(*topics, id, record, names)) {
          publish(m.topic, m.payload, true, kAtLeastOnce);
        }
        was.discovery = shown;
      }
    }
    const std::string readings = statePayload(record, 0);
    if (readings != was.state || now - was.stateAt >= kRepublish) {
      const int64_t decodedAt = unixMsNow() - *status.msSinceDecode;
      publish(own.state, statePayload(record, decodedAt), true, kAtMostOnce);
      was.state = readings;
      was.stateAt = now;
    }
  }

  // Keeps a command for after libmosquitto has returned; a flood beyond the
  // inbox's bound is dropped unanswered, and so is a topic of no device. A
  // payload over the limit is kept only far enough to be refused as too long.
  void received(const mosquitto_message& message) {
    if (!topics || message.topic == nullptr || inbox.size() >= kInboxLimit) return;
    const std::optional<uint8_t> device = topics->commandDevice(message.topic);
    if (!device) return;
    const size_t length = static_cast<size_t>(std::max(message.payloadlen, 0));
    inbox.push_back({*device, std::string(static_cast<const char*>(message.payload),
                                          std::min(length, kMaxCommandBytes + 1))});
  }

  void answerCommands() {
    while (!inbox.empty()) {
      const Command command = std::move(inbox.front());
      inbox.pop_front();
      if (auto answer = desk.take(command.device, command.payload, Clock::now())) reply(*answer);
    }
  }

  void answerSettled() {
    for (const MqttAnswer& answer : desk.settled(Clock::now())) reply(answer);
  }

  void reply(const MqttAnswer& answer) {
    publish(topics->device(answer.device).result, answer.payload, false, kAtLeastOnce);
  }

  // Says "offline" on purpose (a clean disconnect sends no last will), for
  // each device and then the program, and leaves the broker.
  void goodbye() {
    if (!client) return;
    if (link == Link::kConnected) {
      for (const auto& [id, was] : sent) {
        if (was.availability == kOnline) {
          publish(topics->device(id).availability, std::string(kOffline), true, kAtLeastOnce);
        }
      }
      int mid = 0;
      goodbyeAcknowledged = false;
      publish(topics->availability, std::string(kOffline), true, kAtLeastOnce, &mid);
      goodbyeMid = mid;
      const Clock::time_point until = Clock::now() + kGoodbyeTime;
      while (!goodbyeAcknowledged && Clock::now() < until &&
             mosquitto_loop(client.get(), kLoopMs, 1) == MOSQ_ERR_SUCCESS) {
      }
      goodbyeMid.reset();
    }
    mosquitto_disconnect(client.get());
    mosquitto_loop(client.get(), kLoopMs, 1);
    client.reset();
    topics.reset();
    link = Link::kIdle;
  }
};

MqttClient::MqttClient(MqttSettings settings, MqttSources sources, Log log)
    : impl_(std::make_unique<Impl>(std::move(settings), std::move(sources), std::move(log))) {}

MqttClient::~MqttClient() {
  stop();
}

void MqttClient::start() {
  if (impl_->thread.joinable()) return;
  impl_->thread = std::thread([this] { impl_->run(); });
}

void MqttClient::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace zol
