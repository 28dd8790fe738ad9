// A real mosquitto broker on a loopback port, started and stopped by the
// test (by its process id), with or without a password; and a subscriber
// that records every message it gets.
#pragma once

#include <mosquitto.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/server/child_process.h"

namespace zol::testing {

class Broker {
 public:
  explicit Broker(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // A user and password make it refuse anonymous clients.
  bool start(uint16_t port, const std::string& user = "", const std::string& password = "");
  void stop();  // SIGTERM, then waits for the process
  uint16_t port() const { return port_; }

 private:
  std::filesystem::path folder_;
  uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

class Subscriber {
 public:
  struct Message {
    std::string topic;
    std::string payload;
    bool retained;
  };

  // Connects without a password (or with one) and subscribes to `filter`.
  Subscriber(uint16_t port, const std::string& filter, const std::string& user = "",
             const std::string& password = "");
  ~Subscriber();
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;

  bool subscribed() const;
  // The first message on `topic` whose payload passes `wanted`, waiting up to `timeout`.
  std::optional<Message> waitFor(const std::string& topic,
                                 const std::function<bool(const std::string&)>& wanted,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::vector<Message> messages() const;
  bool publish(const std::string& topic, const std::string& payload);

 private:
  static void onConnect(mosquitto*, void* self, int rc);
  static void onSubscribe(mosquitto*, void* self, int, int, const int*);
  static void onMessage(mosquitto*, void* self, const mosquitto_message* message);

  std::string filter_;
  mosquitto* client_ = nullptr;
  mutable std::mutex mutex_;
  bool subscribed_ = false;
  std::vector<Message> messages_;
};

}  // namespace zol::testing
