// The keys that give a device its place on a shared line: its address and
// the serial parameters of both its ports. A file saved from one device
// carries that device's place; restored on another it would put two devices
// on one address or move one off the line's speed. So a restore writes them
// only when they are asked for by name, and tells each one it left out.
#pragma once

#include <array>
#include <bitset>
#include <string>
#include <string_view>

namespace zol {

inline constexpr std::array<std::string_view, 5> kLineKeys = {
    "addr_rs485", "rs485_bdrate", "rs485_parity", "usb_bdrate", "usb_parity"};

// Why a line key not asked for was not written.
inline constexpr std::string_view kLeftOutReason = "belongs to the device's place on the line";

bool isLineKey(std::string_view key);

// The line keys a restore writes: none unless asked for.
class LineKeys {
 public:
  static LineKeys all();

  // False, and nothing changed, when `key` is not a line key.
  bool include(std::string_view key);
  bool includes(std::string_view key) const;
  // Whether a restore writes `key`: any other key, or a line key included.
  bool writes(std::string_view key) const { return !isLineKey(key) || includes(key); }
  bool none() const { return included_.none(); }

 private:
  std::bitset<kLineKeys.size()> included_;
};

// Names separated by commas ("addr_rs485,usb_bdrate"); an empty text is none.
// False and a message naming the first name that is not a line key.
bool parseLineKeys(std::string_view names, LineKeys& keys, std::string& error);

}  // namespace zol
