#include "link/rtu_link.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "link/crc.h"
#include "link/frame_trace.h"
#include "link/line_silence.h"

namespace zol {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kBufferSize = 256;
constexpr std::chrono::milliseconds kWriteTimeout{5000};
// 5 + 2n bytes must fit the reply buffer; Modbus itself allows at most 125.
constexpr int32_t kMaxReadCount = 125;
constexpr size_t kVersionReplyMax = 128;
// Shortest version reply: three header bytes, an unexamined byte and the
// two check halves, with no text.
constexpr size_t kVersionReplyMin = 6;
constexpr size_t kExceptionReplySize = 5;

constexpr uint8_t kExceptionFlag = 0x80;

void putCrc16(uint8_t* frame, size_t count) {
  // CRC low byte first, as Modbus RTU sends it: the high byte of Crc16's result.
  const uint16_t crc = Crc16(frame, count);
  frame[count] = static_cast<uint8_t>(crc >> 8);
  frame[count + 1] = static_cast<uint8_t>(crc & 0xFF);
}

// The one place where the transport's open results become the link's codes.
int32_t fromOpenResult(OpenResult result) {
  switch (result) {
    case OpenResult::kOk:
      return kLinkOk;
    case OpenResult::kCannotConfigure:
      return kLinkFailed;
    case OpenResult::kMissingOrInUse:
      return kLinkCannotOpen;
  }
  return kLinkFailed;
}

void putWord(uint8_t* at, int32_t value) {
  at[0] = static_cast<uint8_t>((value >> 8) & 0xFF);
  at[1] = static_cast<uint8_t>(value & 0xFF);
}

}  // namespace

struct RtuLink::Impl {
  std::unique_ptr<Transport> transport;
  std::array<uint8_t, kBufferSize> TxBuffer{};
  std::array<uint8_t, kBufferSize> RxBuffer{};
  std::chrono::milliseconds readTimeout{1000};
  int32_t baudRate = 19200;
  LineSilence line;
  // Listen a little past each whole Modbus reply for bytes of a second
  // device at the same address (see ListenPastReplies).
  bool listenPast = false;
  bool bytesAfterReply = false;
  bool vanished = false;
  // The last exchange ended without its whole reply: the device may still be
  // sending it, late, and it would look like the reply to the next request.
  bool unsettled = false;
  // The last exchange's read ran out its time-out: its reply may yet come.
  bool timedOut = false;
  // The last wait for a late reply heard nothing. When the exchange after it
  // got no byte either, the device is silent, not late: waiting again would
  // only double every time-out.
  bool waitedInVain = false;
  uint8_t lastId = 0;           // the slave id of the last Modbus request
  size_t received = 0;          // bytes the current exchange has read
  bool exceptionReply = false;  // the last exchange ended with an exception reply
  // The account of the transaction under way (see transaction()).
  LinkOutcome outcome = LinkOutcome::kGood;
  Clock::time_point sentAt{};  // the request was handed to the port
  std::optional<std::chrono::microseconds> replyTime;

  // Runs one transaction and gives back its whole account. Until the body
  // says otherwise, a transaction that ends early ended at the port.
  template <typename Body>
  LinkResult transaction(Body body) {
    vanished = false;
    bytesAfterReply = false;
    outcome = LinkOutcome::kPortError;
    replyTime.reset();
    const int32_t code = body();
    LinkResult result{code, outcome, replyTime, vanished};
    result.bytesAfterReply = bytesAfterReply;
    return result;
  }
  int32_t ended(LinkOutcome why, int32_t code) {
    outcome = why;
    return code;
  }
  void replied(Clock::time_point at) {
    replyTime = std::chrono::duration_cast<std::chrono::microseconds>(at - sentAt);
  }

  bool open() const { return transport->isOpen(); }

  void clearBuffers() {
    TxBuffer.fill(0);
    RxBuffer.fill(0);
  }

  int32_t fromStatus(IoStatus status) {
    switch (status) {
      case IoStatus::kOk:
        return kLinkOk;
      case IoStatus::kTimeout:
        return kLinkTooShort;
      case IoStatus::kNotOpen:
        return kLinkCannotOpen;
      case IoStatus::kVanished:
        vanished = true;
        return kLinkFailed;
      case IoStatus::kFailed:
        return kLinkFailed;
    }
    return kLinkFailed;
  }

  // A write that runs out its time-out has failed (-1), unlike a short read (-4).
  // Every request waits for the line's silence first: on a shared line a
  // request that follows the last byte sooner runs into it for every device.
  int32_t write(const uint8_t* bytes, size_t count) {
    line.await();
    const Clock::time_point start = Clock::now();
    const IoStatus status = transport->write(bytes, count, kWriteTimeout);
    line.sent(start, count);
    return status == IoStatus::kTimeout ? kLinkFailed : fromStatus(status);
  }

  // Reads RxBuffer[from, to) within the transaction's deadline.
  int32_t readRange(size_t from, size_t to, Clock::time_point deadline) {
    size_t got = 0;
    const IoStatus status = transport->read(RxBuffer.data() + from, to - from, got, deadline);
    if (got > 0) line.heard(Clock::now());
    received += got;
    if (status == IoStatus::kTimeout || (status == IoStatus::kOk && got < to - from)) {
      timedOut = true;
      return ended(LinkOutcome::kTimeout, kLinkTooShort);
    }
    return fromStatus(status);
  }

  // After a time-out the device may still be answering. A request sent now
  // would have that late reply arrive as its own, and Modbus RTU replies do
  // not name their registers: wait up to one more time-out for it, drop it,
  // and send once the line is quiet. A device late by more than twice the
  // time-out cannot be told from a prompt one.
  void settleAfterTimeOut(bool previousGotNothing) {
    if (waitedInVain && previousGotNothing) return;
    std::array<uint8_t, kBufferSize> late{};
    size_t got = 0;
    const IoStatus status = transport->readWithin(late.data(), late.size(), got, versionGap(),
                                                  Clock::now() + readTimeout);
    if (got > 0) line.heard(Clock::now());
    if (status == IoStatus::kVanished) vanished = true;
    waitedInVain = got == 0;
  }

  // Sends the request in TxBuffer[0, 8) and reads a reply of `replySize`
  // bytes, or the 5-byte exception reply that the header may announce.
  // Returns 0 when a reply of the full size with a good CRC is in RxBuffer.
  int32_t exchange(size_t replySize) {
    const bool wasUnsettled = unsettled;
    // A late reply names the id it answers, and a reply from another id is
    // refused: only a request to the same id must wait for it.
    const uint8_t id = TxBuffer[0];
    if (timedOut && id == lastId) settleAfterTimeOut(received == 0);
    lastId = id;
    if (vanished) return kLinkFailed;
    timedOut = false;
    received = 0;
    unsettled = true;
    const int32_t result = exchangeOnce(replySize, wasUnsettled);
    if (received > 0) waitedInVain = false;
    // An exception reply is a whole reply too.
    unsettled = result != kLinkOk && !(result == kLinkTooShort && exceptionReply);
    return result;
  }

  // A reply that came after its request's time-out arrives just after the
  // next request went out, ahead of that request's own reply, with the same
  // shape and a good CRC: Modbus RTU replies do not name their registers.
  // The device answers in order, so its own reply follows within a
  // turnaround; when one does, the first frame was the late one.
  int32_t skipLateReply(size_t size) {
    const auto frameTime =
        std::chrono::microseconds(size * 11 * 1000000LL / std::max<int32_t>(baudRate, 1));
    const auto window =
        std::chrono::milliseconds(50) + std::chrono::ceil<std::chrono::milliseconds>(2 * frameTime);
    std::array<uint8_t, kBufferSize> next{};
    size_t got = 0;
    const IoStatus status =
        transport->readWithin(next.data(), size, got, versionGap(), Clock::now() + window);
    if (got > 0) line.heard(Clock::now());
    if (got == 0) return status == IoStatus::kVanished ? fromStatus(status) : kLinkOk;
    if (got < size || Crc16(next.data(), size) != 0)
      return ended(LinkOutcome::kCrcError, kLinkFailed);
    replied(Clock::now());
    std::copy_n(next.data(), size, RxBuffer.data());
    return kLinkOk;
  }

  // Listens for the inter-frame silence after a reply, which the next request
  // must keep anyway, and a millisecond more for a pseudo-terminal's or an
  // adapter's bursts: any byte then is another device's.
  bool heardMore() {
    std::array<uint8_t, kBufferSize> more{};
    size_t got = 0;
    const auto window = interFrameSilence(baudRate) + std::chrono::milliseconds(1);
    const IoStatus status = transport->read(more.data(), more.size(), got, Clock::now() + window);
    if (status == IoStatus::kVanished) vanished = true;
    if (got > 0) line.heard(Clock::now());
    return got > 0;
  }

  int32_t exchangeOnce(size_t replySize, bool afterFailure) {
    exceptionReply = false;
    // A late reply to an earlier request must never be read as this one's:
    // dropped once the line has been quiet, just before the request goes out.
    line.await();
    transport->discardInput();
    if (const int32_t sent = write(TxBuffer.data(), 8); sent != kLinkOk) return sent;
    sentAt = Clock::now();

    const Clock::time_point deadline = sentAt + readTimeout;
    if (const int32_t r = readRange(0, 2, deadline); r != kLinkOk) return r;
    // An exception reply is known by its function code and is 5 bytes long;
    // waiting for the full reply would only run out the time-out.
    const uint8_t function = TxBuffer[1];
    const bool exception =
        (function & kExceptionFlag) == 0 && RxBuffer[1] == (function | kExceptionFlag);
    const size_t size = exception ? kExceptionReplySize : replySize;
    if (const int32_t r = readRange(2, size, deadline); r != kLinkOk) return r;
    replied(Clock::now());
    if (Crc16(RxBuffer.data(), size) != 0) return ended(LinkOutcome::kCrcError, kLinkFailed);
    if (!exception && listenPast) {
      // Asking each id once, the scan has no late reply to skip, but a
      // second device at this address answers right behind the first.
      bytesAfterReply = heardMore();
    } else if (!exception && afterFailure) {
      if (const int32_t r = skipLateReply(size); r != kLinkOk) return r;
    }
    if (exception) {
      exceptionReply = true;
      return RxBuffer[0] == TxBuffer[0] ? ended(LinkOutcome::kException, kLinkTooShort)
                                        : ended(LinkOutcome::kWrongId, kLinkFailed);
    }
    return kLinkOk;
  }

  // The transactions' bodies; each returns its result code and leaves the
  // rest of its account in `outcome`, `replyTime` and `vanished`.
  int32_t readRegisters(uint8_t* destination, uint8_t slaveId, uint8_t functionCode,
                        int32_t firstRegister, int32_t count);
  int32_t writeSingleRegister(uint8_t slaveId, int32_t registerAddress, int32_t value);
  int32_t readVersion(uint8_t slaveId, std::string& versionText);

  // Silence after the last byte that ends a version reply: USB adapters
  // deliver in bursts a few milliseconds apart, and a slow line needs a few
  // character times on top.
  std::chrono::milliseconds versionGap() const {
    const int64_t fourCharactersUs = 4 * 11 * 1000000LL / std::max<int32_t>(baudRate, 1);
    return std::chrono::milliseconds(20) + std::chrono::ceil<std::chrono::milliseconds>(
                                               std::chrono::microseconds(fourCharactersUs));
  }
};

RtuLink::RtuLink() : RtuLink(makeSerialTransport()) {}

RtuLink::RtuLink(std::unique_ptr<Transport> transport) : impl_(std::make_unique<Impl>()) {
  impl_->transport = std::move(transport);
}

RtuLink::~RtuLink() = default;

int32_t RtuLink::OpenPort(const std::string& portName, int32_t baudRate, uint8_t parityCode,
                          uint8_t stopBitsCode, uint8_t dataBits, int32_t readTimeoutMs) {
  impl_->vanished = false;
  // A new port owes nothing to the requests sent on the last one.
  impl_->unsettled = impl_->timedOut = impl_->waitedInVain = false;
  impl_->received = 0;
  const LineParameters line{baudRate, parityCode, stopBitsCode, dataBits};
  // A negative time-out is taken as 0: a read then takes only what has already come.
  impl_->readTimeout = std::chrono::milliseconds(std::max<int32_t>(readTimeoutMs, 0));
  impl_->baudRate = baudRate;
  impl_->line.setBaudRate(baudRate);
  impl_->line.opened(Clock::now());
  return fromOpenResult(impl_->transport->open(portName, line));
}

int32_t RtuLink::ClosePort() {
  if (!impl_->open()) return kLinkFailed;
  impl_->transport->close();
  return kLinkOk;
}

bool RtuLink::IsOpen() const {
  return impl_->open();
}

int32_t RtuLink::ReadTimeoutMs() const {
  return static_cast<int32_t>(impl_->readTimeout.count());
}

void RtuLink::SetReadTimeoutMs(int32_t readTimeoutMs) {
  impl_->readTimeout = std::chrono::milliseconds(std::max<int32_t>(readTimeoutMs, 0));
}

int32_t RtuLink::WritePort(const uint8_t* bytes, size_t count) {
  impl_->vanished = false;
  if (!impl_->open()) return kLinkCannotOpen;
  return impl_->write(bytes, count);
}

int32_t RtuLink::ReadPort(uint8_t* buffer, size_t count) {
  impl_->vanished = false;
  if (!impl_->open()) return kLinkCannotOpen;
  size_t got = 0;
  const IoStatus status =
      impl_->transport->read(buffer, count, got, Clock::now() + impl_->readTimeout);
  if (got > 0) impl_->line.heard(Clock::now());
  if (status == IoStatus::kOk && got < count) return kLinkTooShort;
  return impl_->fromStatus(status);
}

LinkResult RtuLink::ReadRegisters(uint8_t* destination, uint8_t slaveId, uint8_t functionCode,
                                  int32_t firstRegister, int32_t count) {
  return impl_->transaction([&] {
    return impl_->readRegisters(destination, slaveId, functionCode, firstRegister, count);
  });
}

LinkResult RtuLink::WriteSingleRegister(uint8_t slaveId, int32_t registerAddress, int32_t value) {
  return impl_->transaction(
      [&] { return impl_->writeSingleRegister(slaveId, registerAddress, value); });
}

LinkResult RtuLink::ReadVersion(uint8_t slaveId, std::string& versionText) {
  return impl_->transaction([&] { return impl_->readVersion(slaveId, versionText); });
}

int32_t RtuLink::Impl::readRegisters(uint8_t* destination, uint8_t slaveId, uint8_t functionCode,
                                     int32_t firstRegister, int32_t count) {
  clearBuffers();
  if (!open()) return kLinkFailed;
  if (count < 1 || count > kMaxReadCount) return kLinkFailed;

  uint8_t* tx = TxBuffer.data();
  tx[0] = slaveId;
  tx[1] = functionCode;
  putWord(tx + 2, firstRegister);
  putWord(tx + 4, count);
  putCrc16(tx, 6);

  const size_t dataBytes = 2 * static_cast<size_t>(count);
  if (const int32_t r = exchange(5 + dataBytes); r != kLinkOk) return r;
  const uint8_t* rx = RxBuffer.data();
  // The reply must be this request's: a stray frame would land in another block's place.
  if (rx[0] != slaveId) return ended(LinkOutcome::kWrongId, kLinkFailed);
  if (rx[1] != functionCode) return ended(LinkOutcome::kWrongFunction, kLinkFailed);
  if (rx[2] != dataBytes) return ended(LinkOutcome::kWrongCount, kLinkFailed);
  std::memcpy(destination, rx + 3, dataBytes);
  return ended(LinkOutcome::kGood, kLinkOk);
}

int32_t RtuLink::Impl::writeSingleRegister(uint8_t slaveId, int32_t registerAddress,
                                           int32_t value) {
  if (!open()) return kLinkFailed;
  clearBuffers();

  uint8_t* tx = TxBuffer.data();
  tx[0] = slaveId;
  tx[1] = 6;
  putWord(tx + 2, registerAddress);
  putWord(tx + 4, value);
  putCrc16(tx, 6);

  if (const int32_t r = exchange(8); r != kLinkOk) return r;
  // Function 6 answers with an echo of the request.
  const uint8_t* rx = RxBuffer.data();
  if (rx[0] != slaveId) return ended(LinkOutcome::kWrongId, kLinkFailed);
  if (rx[1] != tx[1]) return ended(LinkOutcome::kWrongFunction, kLinkFailed);
  if (std::memcmp(rx, tx, 8) != 0) return ended(LinkOutcome::kWrongEcho, kLinkFailed);
  return ended(LinkOutcome::kGood, kLinkOk);
}

int32_t RtuLink::Impl::readVersion(uint8_t slaveId, std::string& versionText) {
  if (!open()) return kLinkFailed;
  versionText.clear();
  clearBuffers();

  uint8_t* tx = TxBuffer.data();
  tx[0] = 0x01;
  tx[1] = static_cast<uint8_t>(0x80 | slaveId);
  tx[2] = 0x8E;
  tx[3] = 0x04;
  const uint8_t check = CrcArcByte(tx, 4, 1);
  tx[4] = static_cast<uint8_t>(0x80 | (check >> 4));
  tx[5] = static_cast<uint8_t>(0x80 | (check & 0x0F));

  line.await();
  transport->discardInput();
  if (const int32_t sent = write(tx, 6); sent != kLinkOk) return sent;
  sentAt = Clock::now();

  // The reply's length is not announced: it ends when the line falls silent.
  size_t got = 0;
  const IoStatus status = transport->readWithin(RxBuffer.data(), kVersionReplyMax, got,
                                                versionGap(), sentAt + readTimeout);
  if (status == IoStatus::kVanished) vanished = true;
  // A reply that ended in silence ended one gap before the read did.
  const bool endedInSilence = status == IoStatus::kOk && got > 0 && got < kVersionReplyMax;
  if (got > 0) {
    const Clock::time_point lastByte =
        Clock::now() - (endedInSilence ? versionGap() : Clock::duration{});
    line.heard(lastByte);
    replied(lastByte);
  }

  const uint8_t* rx = RxBuffer.data();
  const uint8_t* zero = std::find(rx, rx + got, 0);
  const size_t n = static_cast<size_t>(zero - rx);
  // Nothing, or too little to hold the check byte: fewer bytes than a reply needs.
  if (n < kVersionReplyMin) {
    return ended(vanished ? LinkOutcome::kPortError : LinkOutcome::kTimeout, kLinkTooShort);
  }

  // The check byte's halves ride in the low four bits of the last two bytes.
  const uint8_t carried = static_cast<uint8_t>((rx[n - 2] << 4) | (rx[n - 1] & 0x0F));
  if (carried != CrcArcByte(rx, n - 2, 1)) return ended(LinkOutcome::kCrcError, kLinkBadCheck);
  versionText.assign(reinterpret_cast<const char*>(rx) + 3, n - kVersionReplyMin);
  return ended(LinkOutcome::kGood, kLinkOk);
}

void RtuLink::ListenPastReplies(bool on) {
  impl_->listenPast = on;
}

void RtuLink::TraceInto(FrameTrace& trace) {
  impl_->transport = makeTracingTransport(std::move(impl_->transport), trace);
}

}  // namespace zol
