// Cutting the master's byte stream into requests, garbage and all.
#include <gtest/gtest.h>

#include "line_client.h"
#include "tools/request_framer.h"

namespace zol::sim::test {
namespace {

// Concatenates frames so that several requests arrive in one chunk.
Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// One framer takes every chunk in order, so a frame split across chunks has to be put back
// together. The bytes of each frame it emits are collected. Timestamps come from Clock::now() at
// each feed, so no deliberate idle gap separates the chunks.
std::vector<Bytes> frameAll(const std::vector<Bytes>& chunks) {
  RequestFramer framer;
  std::vector<Bytes> frames;
  for (const Bytes& chunk : chunks) {
    for (const RequestFrame& frame : framer.feed(chunk.data(), chunk.size(), Clock::now())) {
      frames.push_back(frame.bytes);
    }
  }
  return frames;
}

std::vector<Bytes> oneByteAtATime(const Bytes& bytes) {
  std::vector<Bytes> chunks;
  for (uint8_t b : bytes) chunks.push_back({b});
  return chunks;
}

TEST(RequestFramer, FindsEachRequestWhereverTheChunksBreak) {
  const Bytes read = modbusRequest(1, 3, 1000, 1);
  const Bytes write = modbusRequest(9, 6, 2015, 0x8E04);
  const Bytes version = versionRequest(1);
  Bytes badCrc = read;
  // Flipping bit 6 of byte 6, the first CRC byte, keeps the length right but makes the check fail.
  badCrc[6] ^= 0x40;
  struct Case {
    const char* what;
    std::vector<Bytes> chunks;
    std::vector<Bytes> frames;
  };
  const Case cases[] = {
      {"whole read", {read}, {read}},
      {"read byte by byte", oneByteAtATime(read), {read}},
      {"read, version and write in one chunk",
       {join({read, version, write})},
       {read, version, write}},
      {"garbage before a read", {{0x00, 0xFF, 0x13}, read}, {read}},
      {"garbage glued to a version request", {join({{0x42, 0x99}, version})}, {version}},
      {"a frame cut short, then a whole one",
       {Bytes(read.begin(), read.begin() + 5), write},
       {write}},
      {"bad CRC", {badCrc}, {}},
      {"bad CRC, then a good frame", {badCrc, read}, {read}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(frameAll(c.chunks), c.frames);
  }
}

TEST(RequestFramer, IdleLineDropsAnUnfinishedFrame) {
  const Bytes read = modbusRequest(1, 4, 0, 1);
  RequestFramer framer;
  // Five of the eight bytes make no frame and leave a partial one pending.
  EXPECT_TRUE(framer.feed(read.data(), 5, Clock::now()).empty());
  EXPECT_TRUE(framer.hasPartialFrame());
  framer.lineIdle();
  EXPECT_FALSE(framer.hasPartialFrame());
  // The first five bytes were dropped, so the last three alone make no frame.
  EXPECT_TRUE(framer.feed(read.data() + 5, 3, Clock::now()).empty());
}

TEST(RequestFramer, FrameKnowsWhenItsFirstAndLastBytesCame) {
  const Bytes read = modbusRequest(1, 4, 0, 1);
  RequestFramer framer;
  const auto first = Clock::now();
  // The chunks are 3 ms apart. The frame should carry the time of its first chunk and the time of
  // the chunk that completed it.
  const auto last = first + std::chrono::milliseconds(3);
  framer.feed(read.data(), 2, first);
  const auto frames = framer.feed(read.data() + 2, 6, last);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].firstByteAt, first);
  EXPECT_EQ(frames[0].lastByteAt, last);
}

}  // namespace
}  // namespace zol::sim::test
