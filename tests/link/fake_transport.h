// A transport without a port: records what the link sends and hands it the
// bytes a test queues, one reply for each write.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "link/transport.h"

namespace zol::test {

using Bytes = std::vector<uint8_t>;

struct FakeLine {
  std::vector<Bytes> sent;
  std::vector<std::chrono::steady_clock::time_point> sentAt;  // when each write began
  std::deque<Bytes> replies;  // the next one arrives when the link writes
  std::deque<uint8_t> input;  // bytes waiting to be read
  bool open = false;
  IoStatus writeStatus = IoStatus::kOk;  // what every write reports
  std::string trace;  // "W" for each write, "." for each read that ends at a silence
};

class FakeTransport final : public Transport {
 public:
  explicit FakeTransport(std::shared_ptr<FakeLine> line) : line_(std::move(line)) {}

  OpenResult open(const std::string&, const LineParameters&) override {
    line_->open = true;
    return OpenResult::kOk;
  }
  void close() override { line_->open = false; }
  bool isOpen() const override { return line_->open; }

  IoStatus write(const uint8_t* bytes, size_t count, std::chrono::milliseconds) override {
    line_->sent.emplace_back(bytes, bytes + count);
    line_->sentAt.push_back(std::chrono::steady_clock::now());
    line_->trace += 'W';
    if (line_->writeStatus != IoStatus::kOk) return line_->writeStatus;
    if (!line_->replies.empty()) {
      line_->input.insert(line_->input.end(), line_->replies.front().begin(),
                          line_->replies.front().end());
      line_->replies.pop_front();
    }
    return IoStatus::kOk;
  }

  IoStatus read(uint8_t* buffer, size_t count, size_t& got,
                std::chrono::steady_clock::time_point) override {
    got = 0;
    while (got < count && !line_->input.empty()) {
      buffer[got++] = line_->input.front();
      line_->input.pop_front();
    }
    return got == count ? IoStatus::kOk : IoStatus::kTimeout;
  }

  IoStatus readWithin(uint8_t* buffer, size_t count, size_t& got, std::chrono::milliseconds,
                      std::chrono::steady_clock::time_point deadline) override {
    line_->trace += '.';
    const IoStatus status = read(buffer, count, got, deadline);
    return got > 0 ? IoStatus::kOk : status;
  }

  void discardInput() override { line_->input.clear(); }

 private:
  std::shared_ptr<FakeLine> line_;
};

}  // namespace zol::test
