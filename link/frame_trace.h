// The last frames on the serial line, both directions, with the time each
// was sent or received: what a technician reads to see what the line did.
// The device thread writes it, the web side reads it: one lock guards it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "link/transport.h"

namespace zol {

struct TracedFrame {
  static constexpr size_t kMaxBytes = 256;  // longer frames keep their first bytes
  int64_t timeUs = 0;   // microseconds since the epoch: sent, or the first byte read
  bool sent = false;    // true: to the device
  uint16_t size = 0;    // bytes kept in `bytes`
  uint32_t length = 0;  // bytes the frame had on the line
  std::array<uint8_t, kMaxBytes> bytes{};
};

class FrameTrace {
 public:
  static constexpr size_t kKeptFrames = 256;

  FrameTrace();
  ~FrameTrace();
  FrameTrace(const FrameTrace&) = delete;
  FrameTrace& operator=(const FrameTrace&) = delete;

  // A new frame; the oldest one goes once kKeptFrames are kept.
  void add(bool sent, const uint8_t* bytes, size_t count, int64_t timeUs);
  // More bytes of the newest frame, when it is a received one (else a new frame).
  void extend(const uint8_t* bytes, size_t count, int64_t timeUs);
  // Oldest first.
  std::vector<TracedFrame> frames() const;

 private:
  mutable std::mutex mutex_;
  // Allocated once: the ring is large and the device thread must not allocate per frame.
  std::unique_ptr<std::array<TracedFrame, kKeptFrames>> ring_;
  size_t next_ = 0;
  size_t count_ = 0;
};

// Passes everything on to `inner` and records the frames: what one write
// sends is a frame; what the reads after it bring is the reply, and each
// readWithin (which waits for the line to fall silent) begins a frame of its own.
std::unique_ptr<Transport> makeTracingTransport(std::unique_ptr<Transport> inner,
                                                FrameTrace& trace);

}  // namespace zol
