// The serial transport with a record of opens and closes, to show that the
// device thread never opens a port it still holds and closes it at the end.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/transport.h"

namespace zol::testing {

// Shared through a shared_ptr by the test and the transport. The mutex guards only the event list;
// the two flags are atomics so the test can read them without taking it.
struct PortRecord {
  std::mutex mutex;
  std::vector<std::string> events;  // "open NAME", "open failed NAME", "close"
  std::atomic<bool> openedWhileOpen{false};
  std::atomic<bool> isOpen{false};

  // Returns a snapshot taken under the lock, so the test can read the events while the device
  // thread is still appending to them.
  std::vector<std::string> copy() {
    std::lock_guard lock(mutex);
    return events;
  }
};

class RecordingTransport : public Transport {
 public:
  explicit RecordingTransport(std::shared_ptr<PortRecord> record)
      : inner_(makeSerialTransport()), record_(std::move(record)) {}

  OpenResult open(const std::string& name, const LineParameters& line) override {
    // Checked before the real open, so this catches the device thread opening a port it still
    // holds. Nothing shown clears the flag, so one such open marks the whole run.
    if (inner_->isOpen()) record_->openedWhileOpen = true;
    const OpenResult result = inner_->open(name, line);
    // For a successful open of /dev/ttyUSB0 this records "open /dev/ttyUSB0"; for a failed one it
    // records "open failed /dev/ttyUSB0".
    add((result == OpenResult::kOk ? "open " : "open failed ") + name);
    // Taken from the inner transport after the call, so the flag shows whether the port actually
    // ended up open.
    record_->isOpen = inner_->isOpen();
    return result;
  }
  void close() override {
    inner_->close();
    // Recorded on every call, even when no port was open.
    add("close");
    record_->isOpen = inner_->isOpen();
  }
  bool isOpen() const override { return inner_->isOpen(); }
  IoStatus write(const uint8_t* bytes, size_t count, std::chrono::milliseconds timeout) override {
    return inner_->write(bytes, count, timeout);
  }
  IoStatus read(uint8_t* buffer, size_t count, size_t& got,
                std::chrono::steady_clock::time_point deadline) override {
    return inner_->read(buffer, count, got, deadline);
  }
  IoStatus readWithin(uint8_t* buffer, size_t count, size_t& got, std::chrono::milliseconds gap,
                      std::chrono::steady_clock::time_point deadline) override {
    return inner_->readWithin(buffer, count, got, gap, deadline);
  }
  void discardInput() override { inner_->discardInput(); }

 private:
  // Takes the same mutex as copy(), so an append never overlaps a snapshot.
  void add(const std::string& event) {
    std::lock_guard lock(record_->mutex);
    record_->events.push_back(event);
  }

  std::unique_ptr<Transport> inner_;
  std::shared_ptr<PortRecord> record_;
};

}  // namespace zol::testing
