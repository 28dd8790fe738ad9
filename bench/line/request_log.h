// The serial port with a log of every request the master sends: when, to
// which id, and which registers. The line's own time is worked out from it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/register_image.h"
#include "link/transport.h"

namespace zol::bench {

struct LoggedRequest {
  std::chrono::steady_clock::time_point at;
  uint8_t id = 0;
  uint8_t function = 0;
  uint16_t first = 0;  // first register, or the register written
  uint16_t count = 0;  // registers read; 1 for a write
};

class RequestLog : public Transport {
 public:
  explicit RequestLog(std::unique_ptr<Transport> port) : port_(std::move(port)) {}

  OpenResult open(const std::string& name, const LineParameters& line) override {
    return port_->open(name, line);
  }
  void close() override { port_->close(); }
  bool isOpen() const override { return port_->isOpen(); }
  IoStatus write(const uint8_t* bytes, size_t count, std::chrono::milliseconds timeout) override {
    if (count >= 6) {
      LoggedRequest request{std::chrono::steady_clock::now(), bytes[0], bytes[1],
                            static_cast<uint16_t>(bytes[2] << 8 | bytes[3]),
                            static_cast<uint16_t>(bytes[4] << 8 | bytes[5])};
      if (request.function == kWriteFunction) request.count = 1;
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    return port_->write(bytes, count, timeout);
  }
  IoStatus read(uint8_t* buffer, size_t count, size_t& got,
                std::chrono::steady_clock::time_point deadline) override {
    return port_->read(buffer, count, got, deadline);
  }
  IoStatus readWithin(uint8_t* buffer, size_t count, size_t& got, std::chrono::milliseconds gap,
                      std::chrono::steady_clock::time_point deadline) override {
    return port_->readWithin(buffer, count, got, gap, deadline);
  }
  void discardInput() override { port_->discardInput(); }

  std::vector<LoggedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  static constexpr uint8_t kWriteFunction = 6;

 private:
  std::unique_ptr<Transport> port_;
  mutable std::mutex mutex_;
  std::vector<LoggedRequest> requests_;
};

// The index in kRegisterBlocks of a block read, or none.
inline std::optional<size_t> blockOf(const LoggedRequest& request) {
  for (size_t i = 0; i < kRegisterBlocks.size(); ++i) {
    const RegisterBlock& block = kRegisterBlocks[i];
    if (block.functionCode == request.function && block.firstRegister == request.first &&
        block.count == request.count)
      return i;
  }
  return std::nullopt;
}

// Bytes on the wire, both ways, of a block read (8 + 5 + 2n) or a write (8 + 8).
inline size_t exchangeBytes(const LoggedRequest& request) {
  if (request.function == RequestLog::kWriteFunction) return 16;
  return 8 + 5 + 2 * static_cast<size_t>(request.count);
}

}  // namespace zol::bench
