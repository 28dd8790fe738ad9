#include "tools/register_map.h"

namespace zol::sim {
namespace {

constexpr uint16_t letter(char c) {
  return static_cast<uint16_t>(static_cast<unsigned char>(c));
}

// Line speed codes as the device numbers them: 0 2400, 1 4800, 2 9600,
// 3 19200, 4 38400, 5 57600, 6 115200.
constexpr uint16_t kBaud19200 = 3;

struct DisplayPage {
  int16_t offset, upLimit, loLimit;
  uint16_t blink, colour, levels, displayColour;
};

// Seven registers from `first`: offset, limits, blink, colour, colour levels, display colour.
void putPage(std::map<uint16_t, uint16_t>& holding, uint16_t first, const DisplayPage& page) {
  const uint16_t values[] = {static_cast<uint16_t>(page.offset),
                             static_cast<uint16_t>(page.upLimit),
                             static_cast<uint16_t>(page.loLimit),
                             page.blink,
                             page.colour,
                             page.levels,
                             page.displayColour};
  for (uint16_t k = 0; k < 7; ++k) holding[static_cast<uint16_t>(first + k)] = values[k];
}

}  // namespace

RegisterMap RegisterMap::deviceDefaults(uint8_t slaveId) {
  RegisterMap map;
  map.input_[reg::kTemperature] = 231;  // 23.1 C
  map.input_[reg::kHumidity] = 523;     // 52.3 %

  auto& h = map.holding_;
  // Relay 1 is a thermostat that cools: on at 24.0 C, off again at 23.0 C.
  h[reg::kRelay1OnOff] = 1;
  h[reg::kRelay1Function] = 0;
  h[reg::kRelay1Off] = 230;
  h[reg::kRelay1On] = 240;
  h[reg::kRelay1State] = 0;
  // Relay 2 is a hygrostat: on at 50.0 %, off again at 45.0 %.
  h[reg::kRelay2OnOff] = 1;
  h[reg::kRelay2Function] = 1;
  h[reg::kRelay2Off] = 450;
  h[reg::kRelay2On] = 500;
  h[reg::kRelay2State] = 1;
  // Sensor 1 connected as Modbus id 2 on the sensor line, sensor 2 absent.
  h[110] = 3;
  h[111] = 2;
  h[112] = kBaud19200;
  h[113] = letter('E');
  h[114] = 0;
  h[115] = 1;
  h[116] = 2;
  h[120] = 0;
  h[121] = 3;
  h[122] = 0;
  h[123] = 1;
  h[124] = 2;
  h[125] = 0;  // display_mode

  h[reg::kAddress] = slaveId;
  h[1001] = kBaud19200;
  h[1003] = letter('E');
  h[reg::kUsbBaudWrite] = kBaud19200;
  h[reg::kUsbParityWrite] = letter('E');
  h[1006] = letter('C');
  h[reg::kUsbBaudRead] = kBaud19200;
  h[reg::kUsbParityRead] = letter('E');

  // Three display sets; limits in tenths like the readings.
  putPage(h, 2000, {0, 300, 100, 0, 1, 2, 1});
  putPage(h, 2015, {-5, 280, 150, 1, 2, 3, 2});
  putPage(h, 2030, {10, 350, 50, 0, 3, 1, 3});
  putPage(h, 2200, {0, 700, 300, 0, 1, 2, 1});
  putPage(h, 2215, {-10, 650, 350, 1, 2, 3, 2});
  putPage(h, 2230, {20, 800, 200, 0, 3, 1, 3});

  h[3000] = letter('1');  // brmode: automatic brightness
  h[3001] = 7;            // brlevel
  h[3002] = 1;            // bicolor
  for (uint16_t a = 3003; a <= 3013; ++a) h[a] = 0;
  return map;
}

const std::map<uint16_t, uint16_t>& RegisterMap::space(RegisterSpace which) const {
  return which == RegisterSpace::kInput ? input_ : holding_;
}

std::map<uint16_t, uint16_t>& RegisterMap::space(RegisterSpace which) {
  return which == RegisterSpace::kInput ? input_ : holding_;
}

std::optional<uint16_t> RegisterMap::get(RegisterSpace which, uint16_t address) const {
  const auto& registers = space(which);
  const auto it = registers.find(address);
  if (it == registers.end()) return std::nullopt;
  return it->second;
}

bool RegisterMap::set(RegisterSpace which, uint16_t address, uint16_t value) {
  auto& registers = space(which);
  const auto it = registers.find(address);
  if (it == registers.end()) return false;
  it->second = value;
  return true;
}

bool RegisterMap::holdsRange(RegisterSpace which, uint16_t first, uint16_t count) const {
  const auto& registers = space(which);
  for (uint32_t a = first; a < uint32_t{first} + count; ++a) {
    if (a > 0xFFFF || !registers.contains(static_cast<uint16_t>(a))) return false;
  }
  return true;
}

uint8_t RegisterMap::writeFromLine(uint16_t address, uint16_t value) {
  if (address == reg::kUsbBaudRead || address == reg::kUsbParityRead) return kIllegalDataAddress;
  if (kept_.count(address) != 0)
    return get(RegisterSpace::kHolding, address) ? 0 : kIllegalDataAddress;
  if (!set(RegisterSpace::kHolding, address, value)) return kIllegalDataAddress;
  if (address == reg::kUsbBaudWrite) holding_[reg::kUsbBaudRead] = value;
  if (address == reg::kUsbParityWrite) holding_[reg::kUsbParityRead] = value;
  return 0;
}

}  // namespace zol::sim
