/*
 * Keeps a fixed ring of the newest serial frames and wraps a Transport so that each call passes
 * through and its traffic is recorded. A successful write adds a sent frame. Bytes from read
 * extend the open reply, and readWithin starts a new frame. One mutex keeps the device thread's
 * additions apart from the copy that frames() takes.
 */
#include "link/frame_trace.h"

#include <algorithm>
#include <chrono>

namespace zol {
namespace {

int64_t nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Bytes beyond kMaxBytes are dropped but still counted in length, so a 300-byte frame keeps size
// 256 and length 300.
void copyInto(TracedFrame& frame, const uint8_t* bytes, size_t count) {
  const size_t room = TracedFrame::kMaxBytes - frame.size;
  const size_t kept = std::min(room, count);
  std::copy_n(bytes, kept, frame.bytes.begin() + frame.size);
  frame.size = static_cast<uint16_t>(frame.size + kept);
  frame.length += static_cast<uint32_t>(count);
}

class TracingTransport final : public Transport {
 public:
  TracingTransport(std::unique_ptr<Transport> inner, FrameTrace& trace)
      : inner_(std::move(inner)), trace_(trace) {}

  OpenResult open(const std::string& name, const LineParameters& line) override {
    replyOpen_ = false;
    return inner_->open(name, line);
  }
  void close() override {
    replyOpen_ = false;
    inner_->close();
  }
  bool isOpen() const override { return inner_->isOpen(); }

  IoStatus write(const uint8_t* bytes, size_t count, std::chrono::milliseconds timeout) override {
    // Open, close, write and discardInput all end the reply being read, so the next bytes read
    // start a new frame.
    replyOpen_ = false;
    const int64_t at = nowUs();
    const IoStatus status = inner_->write(bytes, count, timeout);
    // A failed write is not traced; the time is taken before the write, when its bytes were handed
    // over.
    if (status == IoStatus::kOk) trace_.add(true, bytes, count, at);
    return status;
  }

  IoStatus read(uint8_t* buffer, size_t count, size_t& got,
                std::chrono::steady_clock::time_point deadline) override {
    const IoStatus status = inner_->read(buffer, count, got, deadline);
    // Right after a write replyOpen_ is false, so the first read adds a frame and the reads after
    // it extend that frame.
    record(buffer, got, replyOpen_);
    return status;
  }

  IoStatus readWithin(uint8_t* buffer, size_t count, size_t& got, std::chrono::milliseconds gap,
                      std::chrono::steady_clock::time_point deadline) override {
    const IoStatus status = inner_->readWithin(buffer, count, got, gap, deadline);
    record(buffer, got, false);
    return status;
  }

  void discardInput() override {
    replyOpen_ = false;
    inner_->discardInput();
  }

 private:
  void record(const uint8_t* bytes, size_t got, bool continues) {
    if (got == 0) return;
    if (continues) {
      trace_.extend(bytes, got, nowUs());
    } else {
      trace_.add(false, bytes, got, nowUs());
    }
    replyOpen_ = true;
  }

  std::unique_ptr<Transport> inner_;
  FrameTrace& trace_;
  bool replyOpen_ = false;  // the newest traced frame is a reply still being read
};

}  // namespace

FrameTrace::FrameTrace() : ring_(std::make_unique<std::array<TracedFrame, kKeptFrames>>()) {}
FrameTrace::~FrameTrace() = default;

void FrameTrace::add(bool sent, const uint8_t* bytes, size_t count, int64_t timeUs) {
  std::lock_guard lock(mutex_);
  TracedFrame& frame = (*ring_)[next_];
  frame.timeUs = timeUs;
  frame.sent = sent;
  frame.size = 0;
  frame.length = 0;
  copyInto(frame, bytes, count);
  next_ = (next_ + 1) % kKeptFrames;
  count_ = std::min(count_ + 1, kKeptFrames);
}

void FrameTrace::extend(const uint8_t* bytes, size_t count, int64_t timeUs) {
  {
    std::lock_guard lock(mutex_);
    if (count_ > 0) {
      // The newest frame sits just before next_; adding kKeptFrames stops the index from wrapping
      // below zero when next_ is 0.
      TracedFrame& newest = (*ring_)[(next_ + kKeptFrames - 1) % kKeptFrames];
      if (!newest.sent) {
        copyInto(newest, bytes, count);
        return;
      }
    }
  }
  // add is called only after the lock above is released, because it takes the same non-recursive
  // mutex.
  add(false, bytes, count, timeUs);
}

std::vector<TracedFrame> FrameTrace::frames() const {
  std::lock_guard lock(mutex_);
  std::vector<TracedFrame> out;
  out.reserve(count_);
  for (size_t i = 0; i < count_; ++i) {
    // With count_ = 3 and next_ = 5 this copies indices 2, 3 and 4, oldest first.
    out.push_back((*ring_)[(next_ + kKeptFrames - count_ + i) % kKeptFrames]);
  }
  return out;
}

std::unique_ptr<Transport> makeTracingTransport(std::unique_ptr<Transport> inner,
                                                FrameTrace& trace) {
  return std::make_unique<TracingTransport>(std::move(inner), trace);
}

}  // namespace zol
