// The Windows serial port behind the link's transport seam: a COM port opened
// for synchronous I/O, whose COMMTIMEOUTS carry each read's deadline, so that
// ReadFile itself ends a read on time.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cwctype>

#include "base/wide_text_win32.h"
#include "link/transport.h"

namespace zol {
namespace {

using Clock = std::chrono::steady_clock;

// Errors by which the driver says the device itself is gone: a USB adapter
// pulled out (21 not ready, 22 bad command, 31 general failure, 995 aborted,
// 1167 not connected, 5 from some adapters' drivers), or the far side of a
// port that Wine maps to a pseudo-terminal closed (21).
bool meansVanished(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_NOT_READY:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_OPERATION_ABORTED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_INVALID_HANDLE:
      return true;
    default:
      return false;
  }
}

IoStatus failure() {
  return meansVanished(::GetLastError()) ? IoStatus::kVanished : IoStatus::kFailed;
}

// "COM12" -> "\\.\COM12": the device namespace, without which COM10 and
// above cannot be opened. A name given in that form already stays as it is.
std::wstring devicePath(const std::string& name) {
  const std::wstring wide = widen(name);
  if (wide.starts_with(L"\\\\.\\")) return wide;
  return L"\\\\.\\" + wide;
}

// Wine lets a second CreateFileW of a COM port through where Windows refuses
// it: a named mutex per port keeps two openers of ours apart, as flock does
// on Linux. "Local\": a Global name needs a privilege users lack, and
// Windows itself keeps a service and a user's program apart.
HANDLE claimPort(const std::string& name) {
  std::wstring key = widen(name);
  if (key.starts_with(L"\\\\.\\")) key.erase(0, 4);
  for (wchar_t& c : key) c = static_cast<wchar_t>(::towupper(c));
  const HANDLE claim = ::CreateMutexW(nullptr, FALSE, (L"Local\\zol-serial-" + key).c_str());
  if (claim && ::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(claim);
    return INVALID_HANDLE_VALUE;
  }
  // No mutex at all (out of handles): the port's own exclusion still holds.
  return claim;
}

bool validLine(const LineParameters& line) {
  return line.baudRate > 0 && line.dataBits >= 5 && line.dataBits <= 8 && line.parityCode <= 2 &&
         line.stopBitsCode <= 2;
}

// The four line parameters, with the same codes as the settings file (they
// are the DCB's own), in raw binary mode without flow control.
void setLine(DCB& dcb, const LineParameters& line) {
  dcb.BaudRate = static_cast<DWORD>(line.baudRate);
  dcb.ByteSize = line.dataBits;
  dcb.Parity = line.parityCode;      // NOPARITY 0, ODDPARITY 1, EVENPARITY 2
  dcb.StopBits = line.stopBitsCode;  // ONESTOPBIT 0, ONE5STOPBITS 1, TWOSTOPBITS 2
  dcb.fBinary = TRUE;
  dcb.fParity = line.parityCode != 0;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fNull = FALSE;
  // An error must not stop the port until ClearCommError: the link reads on.
  dcb.fAbortOnError = FALSE;
}

bool applyLine(HANDLE port, const LineParameters& line) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(port, &dcb)) return false;
  setLine(dcb, line);
  if (::SetCommState(port, &dcb)) return true;
  if (::GetLastError() != ERROR_INVALID_PARAMETER) return false;
  // Wine on a pseudo-terminal refuses even parity when the line has it
  // already, and 7 data bits without parity (the kernel keeps a pty at 8
  // bits and drops the parity flag, so the change reads as invalid), yet
  // takes either after 8N1. A real port reaches here only if its driver
  // refused the framing, and then refuses it again.
  DCB plain = dcb;
  plain.ByteSize = 8;
  plain.Parity = NOPARITY;
  plain.fParity = FALSE;
  plain.StopBits = ONESTOPBIT;
  return ::SetCommState(port, &plain) && ::SetCommState(port, &dcb);
}

class SerialTransport final : public Transport {
 public:
  ~SerialTransport() override { close(); }

  OpenResult open(const std::string& name, const LineParameters& line) override {
    close();
    const HANDLE claim = claimPort(name);
    if (claim == INVALID_HANDLE_VALUE) return OpenResult::kMissingOrInUse;
    // No sharing: a second opener, ours or another program's, is refused.
    const HANDLE port = ::CreateFileW(devicePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
      if (claim) ::CloseHandle(claim);
      return OpenResult::kMissingOrInUse;
    }
    port_ = port;
    claim_ = claim;
    timeouts_ = {};
    timeoutsSet_ = false;
    if (!validLine(line) || !applyLine(port, line) ||
        !setTimeouts(MAXDWORD, 0, std::chrono::milliseconds(5000))) {
      // Released at once: callers take any failed open to mean no port is open.
      close();
      return OpenResult::kCannotConfigure;
    }
    return OpenResult::kOk;
  }

  void close() override {
    if (port_ == INVALID_HANDLE_VALUE) return;
    ::CloseHandle(port_);
    port_ = INVALID_HANDLE_VALUE;
    if (claim_) ::CloseHandle(claim_);
    claim_ = nullptr;
  }

  bool isOpen() const override { return port_ != INVALID_HANDLE_VALUE; }

  IoStatus write(const uint8_t* bytes, size_t count, std::chrono::milliseconds timeout) override {
    if (!isOpen()) return IoStatus::kNotOpen;
    if (!setTimeouts(timeouts_.ReadIntervalTimeout, timeouts_.ReadTotalTimeoutConstant, timeout))
      return failure();
    DWORD sent = 0;
    if (!::WriteFile(port_, bytes, static_cast<DWORD>(count), &sent, nullptr)) return failure();
    // Fewer bytes than asked: the write time-out ran out.
    return sent == count ? IoStatus::kOk : IoStatus::kTimeout;
  }

  IoStatus read(uint8_t* buffer, size_t count, size_t& got, Clock::time_point deadline) override {
    got = 0;
    return readUntil(buffer, count, got, 0, deadline);
  }

  IoStatus readWithin(uint8_t* buffer, size_t count, size_t& got, std::chrono::milliseconds gap,
                      Clock::time_point deadline) override {
    got = 0;
    // The interval time-out of COMMTIMEOUTS is the gap: it starts with the
    // first byte, as the link wants.
    return readUntil(buffer, count, got, static_cast<DWORD>(std::max<int64_t>(gap.count(), 1)),
                     deadline);
  }

  void discardInput() override {
    if (isOpen()) ::PurgeComm(port_, PURGE_RXCLEAR | PURGE_RXABORT);
  }

 private:
  // One ReadFile at a time whose total time-out is what is left until the
  // deadline; the read ends with all bytes, at the deadline, or - with a
  // gap - once the line was silent that long after a byte.
  IoStatus readUntil(uint8_t* buffer, size_t count, size_t& got, DWORD gapMs,
                     Clock::time_point deadline) {
    if (!isOpen()) return IoStatus::kNotOpen;
    while (got < count) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return timedOut();
      // MAXDWORD would mean "return at once": stay below it.
      const DWORD total = static_cast<DWORD>(std::min<int64_t>(left.count(), MAXDWORD - 1));
      if (!setTimeouts(gapMs, total, writeTimeout_)) return failure();
      DWORD n = 0;
      if (!::ReadFile(port_, buffer + got, static_cast<DWORD>(count - got), &n, nullptr))
        return failure();
      got += n;
      if (got == count) return IoStatus::kOk;
      if (n == 0) return timedOut();
      // Bytes, then silence: the gap ended the reply unless the deadline did.
      if (gapMs != 0 && Clock::now() < deadline) return IoStatus::kOk;
    }
    return IoStatus::kOk;
  }

  // The line was silent; it may be silent because the port is gone.
  IoStatus timedOut() {
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(port_, &errors, &status) && meansVanished(::GetLastError()))
      return IoStatus::kVanished;
    return IoStatus::kTimeout;
  }

  // ReadIntervalTimeout MAXDWORD with no total (set at open) makes a read
  // return at once with what has come; otherwise the total bounds the read.
  bool setTimeouts(DWORD intervalMs, DWORD totalMs, std::chrono::milliseconds write) {
    COMMTIMEOUTS wanted{};
    wanted.ReadIntervalTimeout = intervalMs;
    wanted.ReadTotalTimeoutMultiplier = 0;
    wanted.ReadTotalTimeoutConstant = totalMs;
    wanted.WriteTotalTimeoutMultiplier = 0;
    wanted.WriteTotalTimeoutConstant = static_cast<DWORD>(write.count());
    if (timeoutsSet_ && wanted.ReadIntervalTimeout == timeouts_.ReadIntervalTimeout &&
        wanted.ReadTotalTimeoutConstant == timeouts_.ReadTotalTimeoutConstant &&
        wanted.WriteTotalTimeoutConstant == timeouts_.WriteTotalTimeoutConstant) {
      return true;
    }
    if (!::SetCommTimeouts(port_, &wanted)) return false;
    timeouts_ = wanted;
    timeoutsSet_ = true;
    writeTimeout_ = write;
    return true;
  }

  HANDLE port_ = INVALID_HANDLE_VALUE;
  HANDLE claim_ = nullptr;  // the port's mutex, held while it is open
  COMMTIMEOUTS timeouts_{};
  bool timeoutsSet_ = false;
  std::chrono::milliseconds writeTimeout_{5000};
};

}  // namespace

std::unique_ptr<Transport> makeSerialTransport() {
  return std::make_unique<SerialTransport>();
}

}  // namespace zol
