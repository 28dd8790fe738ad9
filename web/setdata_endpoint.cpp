#include "web/setdata_endpoint.h"

#include <charconv>
#include <string>
#include <type_traits>

namespace zol {
namespace {

template <auto Field>
void store(DATA_ZOL& data, int32_t value) {
  using FieldType = std::remove_reference_t<decltype(data.*Field)>;
  data.*Field = static_cast<FieldType>(value);
}

constexpr std::array<int32_t, 3> fixed(int32_t reg) {
  return {reg, reg, reg};
}

constexpr int32_t kLetterN = 'N', kLetterO = 'O', kLetterE = 'E';

// clang-format off
constexpr SettingRow kRows[] = {
  {"offset", Conversion::kInteger, {2000, 2015, 2030}, &store<&DATA_ZOL::offset>},
  {"tunit", Conversion::kWord, fixed(1006), &store<&DATA_ZOL::tunit>,
   {{{"Celsius", 0, 'C'}, {"", 1, 'F'}}}},
  {"dspcolor", Conversion::kByte, {2006, 2021, 2036}, &store<&DATA_ZOL::dspcolor>},
  {"uplimit", Conversion::kInteger, {2001, 2016, 2031}, &store<&DATA_ZOL::uplimit>},
  {"lolimit", Conversion::kInteger, {2002, 2017, 2032}, &store<&DATA_ZOL::lolimit>},
  {"colortemp", Conversion::kByte, {2004, 2019, 2034}, &store<&DATA_ZOL::colortemp>},
  {"nuoflevelcoltemp", Conversion::kByte, {2005, 2020, 2035}, &store<&DATA_ZOL::nuoflevelcoltemp>},
  {"blinkdisplay", Conversion::kByte, {2003, 2018, 2033}, &store<&DATA_ZOL::blinkdisplay>},
  {"rele1_func", Conversion::kWord, fixed(101), &store<&DATA_ZOL::rele1_func>,
   {{{"Thermostat", 0, 0}, {"Hygrostat", 1, 1}, {"", 2, 2}}}},
  {"relay1Off", Conversion::kInteger, fixed(102), &store<&DATA_ZOL::relay1Off>},
  {"relay1On", Conversion::kInteger, fixed(103), &store<&DATA_ZOL::relay1On>},
  {"relay1_OnOff", Conversion::kByte, fixed(100), &store<&DATA_ZOL::relay1_OnOff>},
  {"offsetHu", Conversion::kInteger, {2200, 2215, 2230}, &store<&DATA_ZOL::offsetHu>},
  {"dspcolorHu", Conversion::kByte, {2206, 2221, 2236}, &store<&DATA_ZOL::dspcolorHu>},
  {"uplimitHu", Conversion::kInteger, {2201, 2216, 2231}, &store<&DATA_ZOL::uplimitHu>},
  {"lolimitHu", Conversion::kInteger, {2202, 2217, 2232}, &store<&DATA_ZOL::lolimitHu>},
  {"colortempHu", Conversion::kByte, {2204, 2219, 2234}, &store<&DATA_ZOL::colortempHu>},
  {"nuoflevelcolhum", Conversion::kByte, {2205, 2220, 2235}, &store<&DATA_ZOL::nuoflevelcolhum>},
  {"blinkdisplayHu", Conversion::kByte, {2203, 2218, 2233}, &store<&DATA_ZOL::blinkdisplayHu>},
  // Relay 2's "other" code is 3, not 2: the device numbers them so.
  {"rele2_func", Conversion::kWord, fixed(106), &store<&DATA_ZOL::rele2_func>,
   {{{"Thermostat", 0, 0}, {"Hygrostat", 1, 1}, {"", 3, 3}}}},
  {"relay2Off", Conversion::kInteger, fixed(107), &store<&DATA_ZOL::relay2Off>},
  {"relay2On", Conversion::kInteger, fixed(108), &store<&DATA_ZOL::relay2On>},
  {"relay2_OnOff", Conversion::kByte, fixed(105), &store<&DATA_ZOL::relay2_OnOff>},
  {"display_mode", Conversion::kByte, fixed(125), &store<&DATA_ZOL::display_mode>},
  {"brmode", Conversion::kWord, fixed(3000), &store<&DATA_ZOL::brmode>,
   {{{"Direct", 0, '0'}, {"", 1, '1'}}}},
  {"brlevel", Conversion::kByte, fixed(3001), &store<&DATA_ZOL::brlevel>},
  {"addr_rs485", Conversion::kByte, fixed(1000), &store<&DATA_ZOL::addr_rs485>},
  // The device reads the USB line settings back from 1011 and 1013.
  {"usb_bdrate", Conversion::kByte, fixed(1004), &store<&DATA_ZOL::usb_bdrate>},
  {"usb_parity", Conversion::kParity, fixed(1005), &store<&DATA_ZOL::usb_parity>},
  {"rs485_bdrate", Conversion::kByte, fixed(1001), &store<&DATA_ZOL::rs485_bdrate>},
  {"rs485_parity", Conversion::kParity, fixed(1003), &store<&DATA_ZOL::rs485_parity>},
  {"sens1_connect", Conversion::kConnect, fixed(110), &store<&DATA_ZOL::sens1_connect>},
  {"sens1_id", Conversion::kByte, fixed(111), &store<&DATA_ZOL::sens1_id>},
  {"sens_bdrate", Conversion::kByte, fixed(112), &store<&DATA_ZOL::sens_bdrate>},
  {"sens_parity", Conversion::kParity, fixed(113), &store<&DATA_ZOL::sens_parity>},
  {"sens1_function", Conversion::kByte, fixed(114), &store<&DATA_ZOL::sens1_function>},
  {"sens1_temp_addr", Conversion::kInteger, fixed(115), &store<&DATA_ZOL::sens1_temp_addr>},
  {"sens1_hum_addr", Conversion::kInteger, fixed(116), &store<&DATA_ZOL::sens1_hum_addr>},
  {"sens2_connect", Conversion::kConnect, fixed(120), &store<&DATA_ZOL::sens2_connect>},
  {"sens2_id", Conversion::kByte, fixed(121), &store<&DATA_ZOL::sens2_id>},
  {"sens2_function", Conversion::kByte, fixed(122), &store<&DATA_ZOL::sens2_function>},
  {"sens2_temp_addr", Conversion::kInteger, fixed(123), &store<&DATA_ZOL::sens2_temp_addr>},
  {"sens2_hum_addr", Conversion::kInteger, fixed(124), &store<&DATA_ZOL::sens2_hum_addr>},
};
// clang-format on

const SettingRow* findRow(std::string_view key) {
  for (const SettingRow& row : kRows) {
    if (row.key == key) return &row;
  }
  return nullptr;
}

size_t displaySetIndex(uint8_t displayMode) {
  return displayMode == 1 || displayMode == 2 ? displayMode : 0;
}

Reply errorReply(unsigned status, std::string message) {
  return textReply(status, kLatin1Text, std::move(message));
}

std::string quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

}  // namespace

std::span<const SettingRow> settingRows() {
  return kRows;
}

bool parseInteger(std::string_view text, int32_t& value) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return false;
  int64_t magnitude = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > int64_t{1} << 31) return false;
  }
  const int64_t result = negative ? -magnitude : magnitude;
  if (result > INT32_MAX) return false;
  value = static_cast<int32_t>(result);
  return true;
}

Reply setDataEndpoint(std::string_view parameters, DeviceState& state) {
  const size_t colon = parameters.find(':');
  const std::string_view key =
      colon == std::string_view::npos ? std::string_view{} : parameters.substr(0, colon);
  const std::string_view value =
      colon == std::string_view::npos ? parameters : parameters.substr(colon + 1);

  const SettingRow* row = findRow(key);
  if (row == nullptr) {
    return errorReply(400, "No setting is named " + quoted(key) + "; nothing was changed");
  }

  int32_t field = 0;
  int32_t written = 0;
  if (row->conversion == Conversion::kWord) {
    for (const WordChoice& choice : row->words) {
      // The last choice (empty text) takes any other text.
      if (choice.text.empty() || choice.text == value) {
        field = choice.field;
        written = choice.written;
        break;
      }
    }
  } else {
    int32_t number = 0;
    if (!parseInteger(value, number)) {
      return errorReply(500, quoted(value) + " is not a valid integer value");
    }
    const bool isInteger = row->conversion == Conversion::kInteger;
    const int32_t low = isInteger ? -32768 : 0;
    const int32_t high = isInteger ? 65535 : 255;
    if (number < low || number > high) {
      return errorReply(400, quoted(value) + " is out of range for " + std::string(row->key) +
                                 " (" + std::to_string(low) + ".." + std::to_string(high) +
                                 "); nothing was changed");
    }
    field = number;
    written = number;
    if (row->conversion == Conversion::kParity) {
      written = number == 0 ? kLetterN : number == 1 ? kLetterO : kLetterE;
    } else if (row->conversion == Conversion::kConnect && number == 1) {
      field = written = 3;
    }
  }

  const int32_t reg = row->registers[displaySetIndex(state.record().display_mode)];
  const SubmitResult result = state.submitWrite([&](DATA_ZOL& data) { row->store(data, field); },
                                                WriteRequest{reg, written});
  if (result == SubmitResult::kQueueFull) {
    return errorReply(
        503,
        "Too many settings changes are waiting for the device; nothing was changed, try again");
  }
  return Reply{};
}

}  // namespace zol
