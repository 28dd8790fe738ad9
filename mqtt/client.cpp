#include "mqtt/client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/unix_time.h"
#include "device/setting_write.h"
#include "mqtt/command.h"
#include "mqtt/messages.h"
#include "mqtt/rate_limit.h"

namespace zol {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long one turn of the loop waits on the socket: the most a decode
// waits before it is published.
constexpr int kLoopMs = 50;
constexpr auto kRepublish = 60s;
constexpr auto kFirstPause = 1s;
constexpr auto kLongestPause = 60s;
// A broker that takes the connection but never answers it counts as down.
constexpr auto kConnectTimeout = 10s;
constexpr int kKeepAliveSeconds = 30;
constexpr auto kGoodbyeTime = 1s;  // for "offline" to reach the broker at stop
constexpr int kAtLeastOnce = 1;
constexpr int kAtMostOnce = 0;
constexpr size_t kInboxLimit = 64;
// How long a command's answer waits for the device to settle its write.
constexpr auto kAnswerWait = 20s;
// Room for the command topic, the packet's header and its properties beside
// the largest command we read: the broker drops anything larger for us
// (MQTT 5's maximum packet size), so it is never read into memory here.
constexpr size_t kPacketOverhead = 256;
constexpr size_t kLongestValue = 64;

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
  Impl(MqttSettings s, DeviceState& st, const LineHealth* h, Log l)
      : settings(std::move(s)), state(st), health(h), log(std::move(l)) {}

  MqttSettings settings;
  DeviceState& state;
  const LineHealth* health;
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
  // What the broker has, to send only changes.
  std::string availabilitySent, stateSent, discoverySent;
  Clock::time_point stateAt{}, lineAt{};
  std::optional<int> goodbyeMid;
  std::optional<int> connack;     // the broker's answer to the connection, not yet taken
  std::deque<std::string> inbox;  // commands not yet answered
  // Commands whose writes are queued, answered once the ledger settles them.
  struct Pending {
    uint64_t id;
    std::string key, value;
    Clock::time_point until;
  };
  std::deque<Pending> pending;
  WriteRateLimit rateLimit{settings.writeBurst, settings.writesPerMinute};
  bool goodbyeAcknowledged = false;

  bool stopAsked() {
    std::lock_guard lock(mutex);
    return stopping;
  }

  std::string address() const { return settings.host + ":" + std::to_string(settings.port); }

  // The prefix once it is known: the setting, or the device's model and id.
  std::optional<std::string> prefixNow() const {
    if (!settings.topicPrefix.empty()) return settings.topicPrefix;
    const DeviceStatus status = state.status();
    if (status.slaveId == 0) return std::nullopt;
    return defaultTopicPrefix(state.record().model, status.slaveId);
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
    static constexpr std::string_view kOffline = "offline";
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
    const auto largest =
        static_cast<uint32_t>(kMaxCommandBytes + topics->command.size() + kPacketOverhead);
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
    availabilitySent.clear();
    stateSent.clear();
    discoverySent.clear();
    stateAt = lineAt = Clock::time_point{};
    mosquitto_subscribe(client.get(), nullptr, topics->command.c_str(), kAtLeastOnce);
    publishDue();
  }

  void publish(const std::string& topic, const std::string& payload, bool retain, int qos,
               int* mid = nullptr) {
    mosquitto_publish(client.get(), mid, topic.c_str(), static_cast<int>(payload.size()),
                      payload.data(), qos, retain);
  }

  void publishDue() {
    const Clock::time_point now = Clock::now();
    const DeviceStatus status = state.status();
    const bool live = status.state == DeviceThreadState::kPolling && status.silentPolls == 0 &&
                      status.msSinceDecode.has_value();
    const std::string availability = live ? "online" : "offline";
    if (availability != availabilitySent) {
      publish(topics->availability, availability, true, kAtLeastOnce);
      availabilitySent = availability;
    }
    if (now - lineAt >= kRepublish) {
      std::optional<LineHealth::Snapshot> line;
      if (health) line = health->snapshot();
      publish(topics->line, linePayload(status, line ? &*line : nullptr), true, kAtMostOnce);
      lineAt = now;
    }
    // While the device is not live the broker keeps its last readings, and
    // the availability says they are old: the 9999 error readings are no
    // state of the device.
    if (!live) return;
    const DATA_ZOL record = state.record();
    if (record.temperature == kErrorReading || record.humidity == kErrorReading) return;
    if (settings.discovery) {
      // The configurations follow the unit, the device's texts and its id only.
      const std::string shown = std::to_string(record.tunit) + '\n' + record.model + '\n' +
                                record.firmware + '\n' + std::to_string(status.slaveId);
      if (shown != discoverySent) {
        for (const MqttMessage& m : discoveryMessages(*topics, record, status.slaveId)) {
          publish(m.topic, m.payload, true, kAtLeastOnce);
        }
        discoverySent = shown;
      }
    }
    const std::string readings = statePayload(record, 0);
    if (readings != stateSent || now - stateAt >= kRepublish) {
      const int64_t decodedAt = unixMsNow() - *status.msSinceDecode;
      publish(topics->state, statePayload(record, decodedAt), true, kAtMostOnce);
      stateSent = readings;
      stateAt = now;
    }
  }

  // Keeps a command for after libmosquitto has returned; a flood beyond the
  // inbox's bound is dropped unanswered. A payload over the limit is kept
  // only far enough to be refused as too long.
  void received(const mosquitto_message& message) {
    if (!topics || message.topic == nullptr || topics->command != message.topic) return;
    if (inbox.size() >= kInboxLimit) return;
    const size_t length = static_cast<size_t>(std::max(message.payloadlen, 0));
    inbox.emplace_back(static_cast<const char*>(message.payload),
                       std::min(length, kMaxCommandBytes + 1));
  }

  void answerCommands() {
    while (!inbox.empty()) {
      const std::string payload = std::move(inbox.front());
      inbox.pop_front();
      answer(payload);
    }
  }

  void reply(std::string_view key, std::string_view value, bool ok, std::string_view message) {
    publish(topics->result, resultPayload(key, value, ok, message), false, kAtLeastOnce);
  }

  void answer(std::string_view payload) {
    MqttCommand command;
    std::string error;
    if (!parseMqttCommand(payload, command, error))
      return reply(command.key, command.value, false, error);
    if (!settings.allowWrites) {
      return reply(command.key, command.value, false,
                   "Settings writes over MQTT are off (AllowWrites=1 in [MQTT] turns them on); "
                   "nothing was changed");
    }
    if (command.value.size() > kLongestValue || command.value.find('\0') != std::string::npos) {
      return reply(command.key, command.value, false,
                   "The value is too long or holds a zero byte; nothing was changed");
    }
    SettingWrite write;
    if (!parseSettingWrite(command.key, command.value, kNoDisplaySet, write, error)) {
      return reply(command.key, command.value, false, error);
    }
    // A command repeated by an automation costs the device nothing.
    if (state.deviceHolds(write)) {
      return reply(command.key, command.value, true,
                   "The device holds this value already; nothing needed writing");
    }
    const int32_t registerNumber = targetRegister(write, state.record().display_mode);
    std::chrono::seconds wait{};
    if (!rateLimit.take(registerNumber, Clock::now(), wait)) {
      return reply(command.key, command.value, false,
                   "Too many writes of " + command.key + " over MQTT (at most " +
                       std::to_string(settings.writeBurst) + " at once, then " +
                       std::to_string(settings.writesPerMinute) +
                       " a minute); nothing was changed, try again in " +
                       std::to_string(wait.count()) + " s");
    }
    const SubmittedWrite submitted = state.submitWrite(write, WriteSource::kMqtt);
    if (submitted.result != SubmitResult::kQueued) {
      const std::optional<WriteEntry> entry = state.writeEntry(submitted.id);
      return reply(command.key, command.value, false, entry ? entry->message : "refused");
    }
    pending.push_back({submitted.id, command.key, command.value, Clock::now() + kAnswerWait});
  }

  // Answers the commands whose writes the ledger has settled, or that have
  // waited long enough: the device's own word when it has given it.
  void answerSettled() {
    const Clock::time_point now = Clock::now();
    for (auto it = pending.begin(); it != pending.end();) {
      const std::optional<WriteEntry> entry = state.writeEntry(it->id);
      const bool settled = !entry || isSettled(entry->fate);
      if (!settled && now < it->until) {
        ++it;
        continue;
      }
      if (!entry) {
        reply(it->key, it->value, false, "The change's fate is no longer known");
      } else {
        switch (entry->fate) {
          case WriteFate::kConfirmed:
            reply(it->key, it->value, true, "written and confirmed by the device");
            break;
          case WriteFate::kKept:
            reply(it->key, it->value, false,
                  "written, but the device kept " + std::to_string(entry->deviceValue.value_or(0)));
            break;
          case WriteFate::kWritten:
            reply(it->key, it->value, true, "written; the device has not been read back yet");
            break;
          case WriteFate::kQueued:
            reply(it->key, it->value, true, "queued; the device has not taken it yet");
            break;
          case WriteFate::kRefused:
          case WriteFate::kFailed:
            reply(it->key, it->value, false, entry->message);
            break;
        }
      }
      it = pending.erase(it);
    }
  }

  // Says "offline" on purpose (a clean disconnect sends no last will) and
  // leaves the broker.
  void goodbye() {
    if (!client) return;
    if (link == Link::kConnected) {
      int mid = 0;
      goodbyeAcknowledged = false;
      publish(topics->availability, "offline", true, kAtLeastOnce, &mid);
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

MqttClient::MqttClient(MqttSettings settings, DeviceState& state, const LineHealth* health, Log log)
    : impl_(std::make_unique<Impl>(std::move(settings), state, health, std::move(log))) {}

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
