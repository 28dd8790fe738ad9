/*
 * Test helpers around a local mosquitto broker and its client library. Broker::start writes a
 * config into folder_, builds a password file when a user is given, launches the broker as a child
 * process, and returns only once a probe client can connect. stop sends SIGTERM and waits.
 * Subscriber connects through the client library's own network thread, subscribes from the connect
 * callback, and stores every message under mutex_ for waitFor and messages to scan.
 */
#include "tests/monitoring/broker.h"

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace zol::testing {
bool Broker::start(uint16_t port, const std::string& user, const std::string& password) {
  port_ = port;
  const std::filesystem::path config = folder_ / "mosquitto.conf";
  std::ofstream out(config);
  // The broker listens on the loopback address only, keeps nothing between runs and writes no log.
  out << "listener " << port << " 127.0.0.1\n"
      << "persistence false\n"
      << "log_dest none\n";
  // As root it would become the "mosquitto" user, who cannot read the test's folder.
  if (::geteuid() == 0) out << "user root\n";
  if (user.empty()) {
    out << "allow_anonymous true\n";
  } else {
    const std::filesystem::path passwords = folder_ / "passwords";
    ChildProcess tool;
    // -c creates the password file anew, and -b takes the password from the command line. A tool
    // that fails to start or exits non-zero within 10 s fails start().
    if (!tool.start("/usr/bin/mosquitto_passwd",
                    {"-b", "-c", passwords.string(), user, password}) ||
        tool.waitForExit(std::chrono::seconds(10)) != 0) {
      return false;
    }
    out << "allow_anonymous false\npassword_file " << passwords.string() << "\n";
  }
  out.close();
  process_ = std::make_unique<ChildProcess>();
  if (!process_->start("/usr/sbin/mosquitto", {"-c", config.string()})) return false;
  // Ready once a client can connect.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    mosquitto* probe = mosquitto_new(nullptr, true, nullptr);
    if (!user.empty()) mosquitto_username_pw_set(probe, user.c_str(), password.c_str());
    const int rc = mosquitto_connect(probe, "127.0.0.1", port, 10);
    // It disconnects only when the connect succeeded; destroy frees the probe either way.
    if (rc == MOSQ_ERR_SUCCESS) mosquitto_disconnect(probe);
    mosquitto_destroy(probe);
    if (rc == MOSQ_ERR_SUCCESS) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void Broker::stop() {
  // Calling stop before start, or twice, does nothing, because process_ is reset after the first
  // stop.
  if (!process_) return;
  process_->signal(SIGTERM);
  process_->waitForExit(std::chrono::seconds(10));
  process_.reset();
}

Subscriber::Subscriber(uint16_t port, const std::string& filter, const std::string& user,
                       const std::string& password)
    : filter_(filter) {
  mosquitto_lib_init();
  // this is passed as the client's user data, which is how the static callbacks reach the object.
  client_ = mosquitto_new(nullptr, true, this);
  if (!user.empty()) mosquitto_username_pw_set(client_, user.c_str(), password.c_str());
  mosquitto_connect_callback_set(client_, onConnect);
  mosquitto_subscribe_callback_set(client_, onSubscribe);
  mosquitto_message_callback_set(client_, onMessage);
  mosquitto_connect(client_, "127.0.0.1", port, 10);
  // From here the library's thread runs the callbacks, which touch subscribed_ and messages_ only
  // under mutex_.
  mosquitto_loop_start(client_);
}

Subscriber::~Subscriber() {
  mosquitto_disconnect(client_);
  // With force false this waits for the network thread to end, which the disconnect above lets it
  // do.
  mosquitto_loop_stop(client_, false);
  mosquitto_destroy(client_);
}

void Subscriber::onConnect(mosquitto* client, void* self, int rc) {
  if (rc == 0) {
    // Subscribes only after a successful connect (rc 0), at QoS 1.
    mosquitto_subscribe(client, nullptr, static_cast<Subscriber*>(self)->filter_.c_str(), 1);
  }
}

void Subscriber::onSubscribe(mosquitto*, void* self, int, int, const int*) {
  auto* s = static_cast<Subscriber*>(self);
  std::lock_guard lock(s->mutex_);
  // Set once the broker acknowledges the subscription, so tests can wait for it before publishing.
  s->subscribed_ = true;
}

void Subscriber::onMessage(mosquitto*, void* self, const mosquitto_message* m) {
  auto* s = static_cast<Subscriber*>(self);
  std::lock_guard lock(s->mutex_);
  // The payload is copied by its length, so zero bytes inside it are kept. The retain flag is
  // stored too.
  s->messages_.push_back(
      {m->topic,
       std::string(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen)),
       m->retain});
}

bool Subscriber::subscribed() const {
  std::lock_guard lock(mutex_);
  return subscribed_;
}

// Scans every stored message on each pass, so messages that came before the call also match. The
// first match wins. The deadline is checked after the scan, so even a zero timeout scans once.
std::optional<Subscriber::Message> Subscriber::waitFor(
    const std::string& topic, const std::function<bool(const std::string&)>& wanted,
    std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      for (const Message& m : messages_) {
        if (m.topic == topic && wanted(m.payload)) return m;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<Subscriber::Message> Subscriber::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

bool Subscriber::publish(const std::string& topic, const std::string& payload) {
  // Publishes at QoS 1 without retain. True means the library accepted the message, not that
  // anyone received it.
  return mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                           payload.data(), 1, false) == MOSQ_ERR_SUCCESS;
}

}  // namespace zol::testing
