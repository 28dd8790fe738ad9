// The device data record: live readings, relay states and every decoded
// setting of the device, as the web endpoints publish them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zol {

// One display mode's temperature page and humidity page.
struct DisplaySet {
  int32_t offset = 0;
  uint8_t dspcolor = 0;
  int32_t uplimit = 0;
  int32_t lolimit = 0;
  uint8_t colortemp = 0;
  uint8_t nuoflevelcoltemp = 0;
  uint8_t blinkdisplay = 0;
  int32_t offsetHu = 0;
  uint8_t dspcolorHu = 0;
  int32_t uplimitHu = 0;
  int32_t lolimitHu = 0;
  uint8_t colortempHu = 0;
  uint8_t nuoflevelcolhum = 0;
  uint8_t blinkdisplayHu = 0;

  bool operator==(const DisplaySet&) const = default;
};

// Texts are held without quotes; the JSON writer quotes and escapes them.
// An empty text means "not set yet".
struct DATA_ZOL {
  int32_t temperature = 0;
  int32_t humidity = 0;
  std::string stateRe1;
  std::string stateRe2;
  uint8_t tunit = 0;
  // Current display values: the members of the set that display_mode chooses.
  int32_t offset = 0;
  uint8_t dspcolor = 0;
  int32_t uplimit = 0;
  int32_t lolimit = 0;
  uint8_t colortemp = 0;
  uint8_t nuoflevelcoltemp = 0;
  uint8_t blinkdisplay = 0;
  uint8_t relay1_OnOff = 0;
  uint8_t rele1_func = 0;
  int32_t relay1Off = 0;
  int32_t relay1On = 0;
  int32_t offsetHu = 0;
  uint8_t dspcolorHu = 0;
  int32_t uplimitHu = 0;
  int32_t lolimitHu = 0;
  uint8_t colortempHu = 0;
  uint8_t nuoflevelcolhum = 0;
  uint8_t blinkdisplayHu = 0;
  uint8_t relay2_OnOff = 0;
  uint8_t rele2_func = 0;
  int32_t relay2Off = 0;
  int32_t relay2On = 0;
  DisplaySet displaySet0;
  uint8_t sens1_connect = 0;
  uint8_t sens1_id = 0;
  std::string sens1_ip_address;
  uint32_t sens1_port = 0;
  uint8_t sens_bdrate = 0;
  uint8_t sens_parity = 0;
  uint8_t sens_stop_bit = 0;
  uint8_t sens1_function = 0;
  uint32_t sens1_temp_addr = 0;
  uint32_t sens1_hum_addr = 0;
  DisplaySet displaySet1;
  uint8_t sens2_connect = 0;
  uint8_t sens2_id = 0;
  std::string sens2_ip_address;
  uint32_t sens2_port = 0;
  uint8_t sens2_function = 0;
  uint32_t sens2_temp_addr = 0;
  uint32_t sens2_hum_addr = 0;
  DisplaySet displaySet2;
  uint8_t display_mode = 0;
  uint8_t brmode = 0;
  uint8_t brlevel = 0;
  uint8_t addr_rs485 = 0;
  uint8_t usb_bdrate = 0;
  uint8_t usb_parity = 0;
  uint8_t usb_stop_bit = 0;
  uint8_t rs485_bdrate = 0;
  uint8_t rs485_parity = 0;
  uint8_t rs485_stop_bit = 0;
  std::string mac;
  std::string ipaddress;
  std::string subnet;
  std::string gateway;
  uint32_t ip_port_serv = 0;
  uint32_t ip_port_mdb = 0;
  std::string firmware;
  std::string model;
  uint8_t bicolor = 0;

  bool operator==(const DATA_ZOL&) const = default;
};

// "No display set": a key that does not depend on display_mode.
inline constexpr int kNoDisplaySet = -1;

// The display set `displayMode` chooses: 1 and 2 themselves, any other 0.
constexpr size_t displaySetInUse(int64_t displayMode) {
  return displayMode == 1 || displayMode == 2 ? static_cast<size_t>(displayMode) : 0;
}

// Display set 0, 1 or 2 of `record` (0 for any other number).
inline const DisplaySet& displaySetOf(const DATA_ZOL& record, size_t set) {
  return set == 1 ? record.displaySet1 : set == 2 ? record.displaySet2 : record.displaySet0;
}
inline DisplaySet& displaySetOf(DATA_ZOL& record, size_t set) {
  return set == 1 ? record.displaySet1 : set == 2 ? record.displaySet2 : record.displaySet0;
}

// The reading the program shows while the device is in error or closing.
inline constexpr int32_t kErrorReading = 9999;

}  // namespace zol
