// The one table of the device's fields: for each JSON key, where its value
// lives in the record, which register holds it on the device (one per display
// set for a display-set key), how the poll decodes it, how "/setdata.cgi"
// converts a written value, its range, where the JSON replies put it, and the
// register value a freshly installed device holds. The decode, both JSON
// replies, the settings write rows, "/fields.cgi" and the simulator's
// defaults are all built from it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "device/data_zol.h"
#include "device/register_image.h"

namespace zol {

// Reads and sets one member of `Record`, a number or a text.
template <class Record>
struct MemberAccess {
  enum class Kind : uint8_t { kNone, kNumber, kText };
  Kind kind = Kind::kNone;
  int64_t (*number)(const Record&) = nullptr;  // null for a text member
  void (*setNumber)(Record&, int64_t) = nullptr;
  const std::string& (*text)(const Record&) = nullptr;  // null for a number member
  void (*setText)(Record&, std::string_view) = nullptr;

  constexpr bool isText() const { return kind == Kind::kText; }
  constexpr bool exists() const { return kind != Kind::kNone; }
};

namespace detail {
template <class>
struct MemberOf;
template <class Record, class Value>
struct MemberOf<Value Record::*> {
  using RecordType = Record;
  using ValueType = Value;
};
}  // namespace detail

// The access to `Member`, e.g. member<&DATA_ZOL::offset>().
template <auto Member>
constexpr auto member() {
  using Record = typename detail::MemberOf<decltype(Member)>::RecordType;
  using Value = typename detail::MemberOf<decltype(Member)>::ValueType;
  MemberAccess<Record> access;
  if constexpr (std::is_same_v<Value, std::string>) {
    access.kind = MemberAccess<Record>::Kind::kText;
    access.text = [](const Record& r) -> const std::string& { return r.*Member; };
    access.setText = [](Record& r, std::string_view t) { r.*Member = std::string(t); };
  } else {
    access.kind = MemberAccess<Record>::Kind::kNumber;
    access.number = [](const Record& r) -> int64_t { return r.*Member; };
    access.setNumber = [](Record& r, int64_t v) { r.*Member = static_cast<Value>(v); };
  }
  return access;
}

// How the poll turns the register into the member.
enum class Decode {
  kNone,          // not from the image (firmware, model, a key standing twice)
  kSigned16,      // the register as a signed 16-bit number
  kUnsigned16,    // the register as an unsigned 16-bit number
  kLowByte,       // the register's low byte
  kLowNibble,     // the low byte's lower four bits: an ASCII digit's value
  kParityLetter,  // low byte "N" 0, "O" 1, anything else 2
  kLetterF,       // low byte "F" 1, anything else 0
  kOnOff,         // low byte not 0 "ON", else "OFF"
  kOne,           // always 1, no register
  kZero,          // always 0, no register
  kNoUse,         // always the text "No Use", no register
};

// How "/setdata.cgi" converts a written value; kNone for a key it does not take.
enum class Conversion {
  kNone,
  kInteger,  // decimal, -32768..65535 (a register holds 16 bits), written as is
  kByte,     // decimal, 0..255
  kParity,   // a byte; the device takes the letter "N" (0), "O" (1) or "E" (others)
  kConnect,  // a byte, 1 becoming 3
  kWord,     // the value compared with the row's words, the last choice for any other text
};

struct WordChoice {
  std::string_view text;  // empty in the last choice, which takes any other text
  int32_t field;
  int32_t written;
};

struct Range {
  int32_t min = 0;
  int32_t max = 0;
};

inline constexpr int32_t kNoRegister = -1;
inline constexpr int8_t kNotLive = -1;

struct SettingField {
  std::string_view key;
  MemberAccess<DATA_ZOL> member;
  // For a display-set key, the member in each DisplaySet; the record's own
  // member then shows the set that display_mode chooses.
  MemberAccess<DisplaySet> inSet{};
  bool perSet = false;
  uint8_t function = kReadHoldingRegisters;
  // The register of display sets 0, 1 and 2 (written and read); all three
  // equal for a key that does not depend on display_mode.
  std::array<int32_t, 3> registers{kNoRegister, kNoRegister, kNoRegister};
  // Where the poll reads the value back when the device moves it elsewhere.
  int32_t readBack = kNoRegister;
  Decode decode = Decode::kNone;
  Conversion conversion = Conversion::kNone;
  Range range{};
  std::array<WordChoice, 3> words{};
  bool inSettings = true;    // in "/get_init_temp_data.cgi", at its place in the table
  int8_t liveAt = kNotLive;  // its place in "/get_temp_hum.cgi"
  // The register values of a freshly installed device, per display set.
  std::array<int32_t, 3> initial{};

  constexpr bool writable() const { return conversion != Conversion::kNone; }
  constexpr size_t wordCount() const {
    size_t n = 0;
    while (n < words.size() && (n == 0 || !words[n - 1].text.empty())) ++n;
    return conversion == Conversion::kWord ? n : 0;
  }
  // The register a write goes to while `displayMode` is in use.
  constexpr int32_t registerFor(uint8_t displayMode) const {
    return registers[displaySetInUse(displayMode)];
  }
  // The register the poll decodes for display set `set`.
  constexpr int32_t sourceRegister(size_t set) const {
    return readBack != kNoRegister ? readBack : registers[set];
  }
  constexpr SettingField live(int8_t place) const {
    SettingField copy = *this;
    copy.liveAt = place;
    return copy;
  }
  constexpr SettingField liveOnly(int8_t place) const {
    SettingField copy = live(place);
    copy.inSettings = false;
    return copy;
  }
  constexpr SettingField inputRegister() const {
    SettingField copy = *this;
    copy.function = kReadInputRegisters;
    return copy;
  }
  constexpr SettingField readBackFrom(int32_t reg) const {
    SettingField copy = *this;
    copy.readBack = reg;
    return copy;
  }
};

// A number or word that "/setdata.cgi" accepted: the member's new value and
// the register value the device is sent.
struct SettingValue {
  int32_t field = 0;
  int32_t written = 0;
};

// The value written for a number that lies within the row's range.
constexpr SettingValue convertNumber(const SettingField& row, int32_t number) {
  SettingValue value{number, number};
  if (row.conversion == Conversion::kParity) {
    value.written = number == 0 ? 'N' : number == 1 ? 'O' : 'E';
  } else if (row.conversion == Conversion::kConnect && number == 1) {
    value.field = value.written = 3;
  }
  return value;
}

// The choice a word row makes for `text`: the first equal word, else the last choice.
constexpr SettingValue chooseWord(const SettingField& row, std::string_view text) {
  for (size_t i = 0; i < row.wordCount(); ++i) {
    const WordChoice& choice = row.words[i];
    if (choice.text.empty() || choice.text == text) return {choice.field, choice.written};
  }
  return {};
}

namespace table {

constexpr Range kIntegerRange{-32768, 65535};
constexpr Range kByteRange{0, 255};

constexpr std::array<int32_t, 3> same(int32_t v) {
  return {v, v, v};
}

constexpr Range rangeOf(Conversion conversion) {
  return conversion == Conversion::kInteger ? kIntegerRange : kByteRange;
}

// A key in one register, the same for every display set.
constexpr SettingField one(std::string_view key, MemberAccess<DATA_ZOL> m, int32_t reg,
                           Decode decode, Conversion conversion, int32_t initial) {
  SettingField f;
  f.key = key;
  f.member = m;
  f.registers = same(reg);
  f.decode = decode;
  f.conversion = conversion;
  if (conversion != Conversion::kNone) f.range = rangeOf(conversion);
  f.initial = same(initial);
  return f;
}

// A display-set key: one register per set.
constexpr SettingField perSet(std::string_view key, MemberAccess<DATA_ZOL> m,
                              MemberAccess<DisplaySet> inSet, std::array<int32_t, 3> registers,
                              Decode decode, Conversion conversion,
                              std::array<int32_t, 3> initial) {
  SettingField f = one(key, m, 0, decode, conversion, 0);
  f.inSet = inSet;
  f.perSet = true;
  f.registers = registers;
  f.initial = initial;
  return f;
}

// A key chosen by words; its range spans the member values of the choices.
constexpr SettingField words(std::string_view key, MemberAccess<DATA_ZOL> m, int32_t reg,
                             Decode decode, std::array<WordChoice, 3> choices, int32_t initial) {
  SettingField f = one(key, m, reg, decode, Conversion::kWord, initial);
  f.words = choices;
  f.range = {choices[0].field, choices[0].field};
  for (size_t i = 0; i < f.wordCount(); ++i) {
    f.range.min = std::min(f.range.min, choices[i].field);
    f.range.max = std::max(f.range.max, choices[i].field);
  }
  return f;
}

// A key whose value is not in a register: a constant, or not decoded at all.
constexpr SettingField fixed(std::string_view key, MemberAccess<DATA_ZOL> m, Decode decode) {
  SettingField f;
  f.key = key;
  f.member = m;
  f.decode = decode;
  return f;
}

// A key standing a second time in the settings reply; published, nothing more.
constexpr SettingField again(std::string_view key, MemberAccess<DATA_ZOL> m) {
  return fixed(key, m, Decode::kNone);
}

constexpr std::array<int32_t, 3> kT0{2000, 2015, 2030};  // first register of each temperature page
constexpr std::array<int32_t, 3> kH0{2200, 2215, 2230};  // first register of each humidity page
constexpr std::array<int32_t, 3> page(const std::array<int32_t, 3>& first, int32_t index) {
  return {first[0] + index, first[1] + index, first[2] + index};
}

using D = Decode;
using C = Conversion;
using R = DATA_ZOL;
using S = DisplaySet;

// clang-format off
inline constexpr SettingField kRows[] = {
  // Live only: the readings and the relay states.
  one("temperature", member<&R::temperature>(), 0, D::kSigned16, C::kNone, 231).inputRegister().liveOnly(0),
  one("humidity", member<&R::humidity>(), 10, D::kUnsigned16, C::kNone, 523).inputRegister().liveOnly(1),
  one("stateRe2", member<&R::stateRe2>(), 109, D::kOnOff, C::kNone, 1).liveOnly(2),
  one("stateRe1", member<&R::stateRe1>(), 104, D::kOnOff, C::kNone, 0).liveOnly(3),
  // The settings reply, in its order.
  perSet("offset", member<&R::offset>(), member<&S::offset>(), page(kT0, 0), D::kSigned16, C::kInteger, {0, -5, 10}),
  words("tunit", member<&R::tunit>(), 1006, D::kLetterF, {{{"Celsius", 0, 'C'}, {"", 1, 'F'}}}, 'C').live(4),
  perSet("dspcolor", member<&R::dspcolor>(), member<&S::dspcolor>(), page(kT0, 6), D::kLowByte, C::kByte, {1, 2, 3}),
  perSet("uplimit", member<&R::uplimit>(), member<&S::uplimit>(), page(kT0, 1), D::kSigned16, C::kInteger, {300, 280, 350}),
  perSet("lolimit", member<&R::lolimit>(), member<&S::lolimit>(), page(kT0, 2), D::kSigned16, C::kInteger, {100, 150, 50}),
  perSet("colortemp", member<&R::colortemp>(), member<&S::colortemp>(), page(kT0, 4), D::kLowByte, C::kByte, {1, 2, 3}),
  perSet("nuoflevelcoltemp", member<&R::nuoflevelcoltemp>(), member<&S::nuoflevelcoltemp>(), page(kT0, 5), D::kLowByte, C::kByte, {2, 3, 1}),
  perSet("blinkdisplay", member<&R::blinkdisplay>(), member<&S::blinkdisplay>(), page(kT0, 3), D::kLowByte, C::kByte, {0, 1, 0}),
  words("rele1_func", member<&R::rele1_func>(), 101, D::kLowByte, {{{"Thermostat", 0, 0}, {"Hygrostat", 1, 1}, {"", 2, 2}}}, 0),
  one("relay1Off", member<&R::relay1Off>(), 102, D::kSigned16, C::kInteger, 230),
  one("relay1On", member<&R::relay1On>(), 103, D::kSigned16, C::kInteger, 240),
  one("relay1_OnOff", member<&R::relay1_OnOff>(), 100, D::kLowByte, C::kByte, 1),
  perSet("offsetHu", member<&R::offsetHu>(), member<&S::offsetHu>(), page(kH0, 0), D::kSigned16, C::kInteger, {0, -10, 20}),
  perSet("dspcolorHu", member<&R::dspcolorHu>(), member<&S::dspcolorHu>(), page(kH0, 6), D::kLowByte, C::kByte, {1, 2, 3}),
  perSet("uplimitHu", member<&R::uplimitHu>(), member<&S::uplimitHu>(), page(kH0, 1), D::kSigned16, C::kInteger, {700, 650, 800}),
  perSet("lolimitHu", member<&R::lolimitHu>(), member<&S::lolimitHu>(), page(kH0, 2), D::kSigned16, C::kInteger, {300, 350, 200}),
  perSet("colortempHu", member<&R::colortempHu>(), member<&S::colortempHu>(), page(kH0, 4), D::kLowByte, C::kByte, {1, 2, 3}),
  perSet("nuoflevelcolhum", member<&R::nuoflevelcolhum>(), member<&S::nuoflevelcolhum>(), page(kH0, 5), D::kLowByte, C::kByte, {2, 3, 1}),
  perSet("blinkdisplayHu", member<&R::blinkdisplayHu>(), member<&S::blinkdisplayHu>(), page(kH0, 3), D::kLowByte, C::kByte, {0, 1, 0}),
  // Relay 2's "other" code is 3, not 2: the device numbers them so.
  words("rele2_func", member<&R::rele2_func>(), 106, D::kLowByte, {{{"Thermostat", 0, 0}, {"Hygrostat", 1, 1}, {"", 3, 3}}}, 1),
  one("relay2Off", member<&R::relay2Off>(), 107, D::kSigned16, C::kInteger, 450),
  one("relay2On", member<&R::relay2On>(), 108, D::kSigned16, C::kInteger, 500),
  one("relay2_OnOff", member<&R::relay2_OnOff>(), 105, D::kLowByte, C::kByte, 1),
  // Each sensor group carries the shared sensor line settings.
  one("sens1_connect", member<&R::sens1_connect>(), 110, D::kLowByte, C::kConnect, 3),
  one("sens1_id", member<&R::sens1_id>(), 111, D::kLowByte, C::kByte, 2),
  fixed("sens1_ip_address", member<&R::sens1_ip_address>(), D::kNoUse),
  fixed("sens1_port", member<&R::sens1_port>(), D::kZero),
  one("sens_bdrate", member<&R::sens_bdrate>(), 112, D::kLowByte, C::kByte, 3),  // 3: 19200 baud
  one("sens_parity", member<&R::sens_parity>(), 113, D::kParityLetter, C::kParity, 'E'),
  fixed("sens_stop_bit", member<&R::sens_stop_bit>(), D::kOne),
  one("sens1_function", member<&R::sens1_function>(), 114, D::kLowByte, C::kByte, 0),
  one("sens1_temp_addr", member<&R::sens1_temp_addr>(), 115, D::kUnsigned16, C::kInteger, 1),
  one("sens1_hum_addr", member<&R::sens1_hum_addr>(), 116, D::kUnsigned16, C::kInteger, 2),
  one("sens2_connect", member<&R::sens2_connect>(), 120, D::kLowByte, C::kConnect, 0),
  one("sens2_id", member<&R::sens2_id>(), 121, D::kLowByte, C::kByte, 3),
  fixed("sens2_ip_address", member<&R::sens2_ip_address>(), D::kNoUse),
  fixed("sens2_port", member<&R::sens2_port>(), D::kZero),
  again("sens_bdrate", member<&R::sens_bdrate>()),
  again("sens_parity", member<&R::sens_parity>()),
  again("sens_stop_bit", member<&R::sens_stop_bit>()),
  one("sens2_function", member<&R::sens2_function>(), 122, D::kLowByte, C::kByte, 0),
  one("sens2_temp_addr", member<&R::sens2_temp_addr>(), 123, D::kUnsigned16, C::kInteger, 1),
  one("sens2_hum_addr", member<&R::sens2_hum_addr>(), 124, D::kUnsigned16, C::kInteger, 2),
  one("display_mode", member<&R::display_mode>(), 125, D::kLowByte, C::kByte, 0),
  // The device keeps the mode as an ASCII digit.
  words("brmode", member<&R::brmode>(), 3000, D::kLowNibble, {{{"Direct", 0, '0'}, {"", 1, '1'}}}, '1'),
  one("brlevel", member<&R::brlevel>(), 3001, D::kLowByte, C::kByte, 7),
  // The simulator puts its own slave id here.
  one("addr_rs485", member<&R::addr_rs485>(), 1000, D::kLowByte, C::kByte, 1),
  // The device reads the USB line settings back from 1011 and 1013.
  one("usb_bdrate", member<&R::usb_bdrate>(), 1004, D::kLowByte, C::kByte, 3).readBackFrom(1011),
  one("usb_parity", member<&R::usb_parity>(), 1005, D::kParityLetter, C::kParity, 'E').readBackFrom(1013),
  fixed("usb_stop_bit", member<&R::usb_stop_bit>(), D::kOne),
  one("rs485_bdrate", member<&R::rs485_bdrate>(), 1001, D::kLowByte, C::kByte, 3),
  one("rs485_parity", member<&R::rs485_parity>(), 1003, D::kParityLetter, C::kParity, 'E'),
  fixed("rs485_stop_bit", member<&R::rs485_stop_bit>(), D::kOne),
  fixed("mac", member<&R::mac>(), D::kNoUse),
  fixed("ipaddress", member<&R::ipaddress>(), D::kNoUse),
  fixed("subnet", member<&R::subnet>(), D::kNoUse),
  fixed("gateway", member<&R::gateway>(), D::kNoUse),
  fixed("ip_port_serv", member<&R::ip_port_serv>(), D::kZero),
  fixed("ip_port_mdb", member<&R::ip_port_mdb>(), D::kZero),
  // Read with the version, not by the poll.
  fixed("firmware", member<&R::firmware>(), D::kNone),
  fixed("model", member<&R::model>(), D::kNone),
  one("bicolor", member<&R::bicolor>(), 3002, D::kLowByte, C::kNone, 1),
};
// clang-format on

constexpr bool readsARegister(Decode decode) {
  return decode != Decode::kNone && decode != Decode::kOne && decode != Decode::kZero &&
         decode != Decode::kNoUse;
}

constexpr size_t countWritable() {
  size_t n = 0;
  for (const SettingField& row : kRows) n += row.writable() ? 1 : 0;
  return n;
}

// Every decoded register lies in the poll's image; a writable key has a
// register; a key is writable at most once; the live reply's places are 0..n-1.
consteval bool consistent() {
  size_t live = 0;
  for (const SettingField& row : kRows) {
    if (readsARegister(row.decode)) {
      for (size_t set = 0; set < 3; ++set) {
        if (registerImageOffset(row.function, row.sourceRegister(set)) == kNotInImage) return false;
      }
    }
    if (row.writable() && row.registers[0] == kNoRegister) return false;
    if (row.perSet != row.inSet.exists()) return false;
    if (row.liveAt != kNotLive) ++live;
    for (const SettingField& other : kRows) {
      if (&other != &row && other.key == row.key && other.writable() && row.writable()) {
        return false;
      }
    }
  }
  for (size_t place = 0; place < live; ++place) {
    size_t found = 0;
    for (const SettingField& row : kRows) found += row.liveAt == static_cast<int8_t>(place);
    if (found != 1) return false;
  }
  return true;
}
static_assert(consistent(), "the settings table does not fit the register image");

constexpr auto writableRows() {
  std::array<SettingField, countWritable()> rows{};
  size_t n = 0;
  for (const SettingField& row : kRows) {
    if (row.writable()) rows[n++] = row;
  }
  return rows;
}

}  // namespace table

// Every row, in the order of the settings reply.
inline constexpr std::span<const SettingField> kSettingsTable{table::kRows};

// The rows "/setdata.cgi" takes, in table order.
inline constexpr auto kWritableSettings = table::writableRows();

// The writable row named `key`, or null.
constexpr const SettingField* findWritableSetting(std::string_view key) {
  for (const SettingField& row : kWritableSettings) {
    if (row.key == key) return &row;
  }
  return nullptr;
}

// The device's own Modbus address: once a write of it is echoed, the device
// answers at the new one, at once or from its next power-up.
inline constexpr int32_t kAddressRegister = findWritableSetting("addr_rs485")->registers[0];

}  // namespace zol
