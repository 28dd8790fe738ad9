// DecodeDeviceData: byte order, the decoding rules and which register feeds
// which field.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "device/register_image.h"

namespace zol {
namespace {

struct RegisterValue {
  uint8_t functionCode;
  int32_t number;
  uint16_t value;
};

// Writes the value high byte first into the register's two image bytes, so 0x1234 puts 0x12 at the
// offset and 0x34 right after it, the order registerHighFirst reads back. When the register lies
// in no block, ASSERT_NE fails the test and returns before anything is written, so nothing is ever
// written at kNotInImage.
void put(RegisterImage& image, uint8_t functionCode, int32_t number, uint16_t value) {
  const size_t offset = registerImageOffset(functionCode, number);
  ASSERT_NE(offset, kNotInImage) << "register " << number;
  image[offset] = static_cast<uint8_t>(value >> 8);
  image[offset + 1] = static_cast<uint8_t>(value & 0xFF);
}

// Shorthands that pair a register number with its function code, since registerImageOffset needs
// both to find the place in the image.
RegisterValue holding(int32_t number, uint16_t value) {
  return {kReadHoldingRegisters, number, value};
}
RegisterValue input(int32_t number, uint16_t value) {
  return {kReadInputRegisters, number, value};
}

// Starts from a zeroed image and places only the listed registers, so every register left out
// reads as 0; the cases with no registers show what the decode makes of all-zero bytes. Each call
// decodes into a fresh record.
DATA_ZOL decode(const std::vector<RegisterValue>& registers) {
  RegisterImage image{};
  for (const RegisterValue& r : registers) put(image, r.functionCode, r.number, r.value);
  DATA_ZOL record;
  DecodeDeviceData(image, record);
  return record;
}

// The blocks must sit back to back in kRegisterBlocks order: each starts where the one before
// ended, at two bytes per register, and together they fill exactly kRegisterImageSize bytes.
TEST(RegisterImage, BlocksTileTheImageInPollOrder) {
  size_t next = 0;
  for (const RegisterBlock& block : kRegisterBlocks) {
    EXPECT_EQ(block.imageOffset, next) << block.failureMessage;
    next += 2 * static_cast<size_t>(block.count);
  }
  EXPECT_EQ(next, kRegisterImageSize);
  // Probe of the device search lands on image bytes 50..51.
  EXPECT_EQ(registerImageOffset(kReadHoldingRegisters, 1000), 50u);
  // 1004 falls in no block and maps to kNotInImage, although its neighbours 1003 and 1006 are in
  // the image.
  EXPECT_EQ(registerImageOffset(kReadHoldingRegisters, 1004), kNotInImage);
}

// Bytes 0 and 1 are the register that feeds temperature. Writing 0x12 then 0x34 must read as
// 0x1234, both through registerHighFirst and after a full decode.
TEST(RegisterImage, RegistersAreHighByteFirst) {
  RegisterImage image{};
  image[0] = 0x12;
  image[1] = 0x34;
  EXPECT_EQ(registerHighFirst(image, 0), 0x1234);
  DATA_ZOL record;
  DecodeDeviceData(image, record);
  EXPECT_EQ(record.temperature, 0x1234);
}

// One row per numeric rule. The accessor widens the field to int64_t, so signed and unsigned
// fields of any width compare against the same expected type.
struct NumberCase {
  const char* name;
  std::vector<RegisterValue> registers;
  std::function<int64_t(const DATA_ZOL&)> field;
  int64_t expected;
};

TEST(DecodeDeviceData, NumberRules) {
  const auto temperature = [](const DATA_ZOL& r) { return r.temperature; };
  const auto tunit = [](const DATA_ZOL& r) { return r.tunit; };
  const auto rs485Parity = [](const DATA_ZOL& r) { return r.rs485_parity; };
  const auto brmode = [](const DATA_ZOL& r) { return r.brmode; };
  // Temperature and relay1Off are signed 16-bit: 0xFF38 is 65336 - 65536 = -200. Humidity and the
  // sensor addresses keep the full unsigned word. Low-byte fields drop the high byte, so 0xAB05
  // gives 5. tunit is 1 only for an uppercase 'F' in the low byte. The parity letters N, O and E
  // give 0, 1 and 2, and an all-zero register also gives 2. brmode keeps the low four bits: 0x31
  // gives 1 and 0x12 gives 2.
  const std::vector<NumberCase> cases = {
      {"temperature FF38", {input(0, 0xFF38)}, temperature, -200},
      {"temperature 8000", {input(0, 0x8000)}, temperature, -32768},
      {"temperature 7FFF", {input(0, 0x7FFF)}, temperature, 32767},
      {"humidity unsigned", {input(10, 0xFFFF)}, [](auto& r) { return r.humidity; }, 65535},
      {"relay1Off signed", {holding(102, 0xFFFF)}, [](auto& r) { return r.relay1Off; }, -1},
      {"sens1_temp_addr unsigned",
       {holding(115, 0xFFFF)},
       [](auto& r) { return r.sens1_temp_addr; },
       65535},
      {"low byte only", {holding(100, 0xAB05)}, [](auto& r) { return r.relay1_OnOff; }, 5},
      {"tunit F", {holding(1006, 'F')}, tunit, 1},
      {"tunit F with high byte", {holding(1006, 0x0100 | 'F')}, tunit, 1},
      {"tunit C", {holding(1006, 'C')}, tunit, 0},
      {"tunit 0", {}, tunit, 0},
      {"tunit f", {holding(1006, 'f')}, tunit, 0},
      {"parity N", {holding(1003, 'N')}, rs485Parity, 0},
      {"parity O", {holding(1003, 'O')}, rs485Parity, 1},
      {"parity E", {holding(1003, 'E')}, rs485Parity, 2},
      {"parity never read", {}, rs485Parity, 2},
      {"usb parity O", {holding(1013, 'O')}, [](auto& r) { return r.usb_parity; }, 1},
      {"sensor parity N", {holding(113, 'N')}, [](auto& r) { return r.sens_parity; }, 0},
      {"brmode digit 1", {holding(3000, 0x31)}, brmode, 1},
      {"brmode digit 0", {holding(3000, 0x30)}, brmode, 0},
      {"brmode 12", {holding(3000, 0x12)}, brmode, 2},
  };
  // Each case decodes its own fresh image, so no case sees another's registers; the case name is
  // printed on failure.
  for (const NumberCase& c : cases) {
    EXPECT_EQ(c.field(decode(c.registers)), c.expected) << c.name;
  }
}

// The relay state text follows the low byte only. 0x0100 is still "OFF", any nonzero low byte such
// as 0x01 or 0xFF is "ON", and an all-zero image leaves both relays "OFF".
TEST(DecodeDeviceData, RelayStatesFollowTheLowByte) {
  EXPECT_EQ(decode({holding(104, 0x0100)}).stateRe1, "OFF");
  EXPECT_EQ(decode({holding(104, 0x0001)}).stateRe1, "ON");
  EXPECT_EQ(decode({holding(109, 0x00FF)}).stateRe2, "ON");
  const DATA_ZOL blank = decode({});
  EXPECT_EQ(blank.stateRe1, "OFF");
  EXPECT_EQ(blank.stateRe2, "OFF");
}

// display_mode (holding 125) picks which display set feeds the top-level offset and offsetHu. Mode
// 7 falls back to set 0, and 0x0102 picks set 2, so only the low byte of the mode is looked at.
TEST(DecodeDeviceData, DisplayModeChoosesTheCurrentSet) {
  struct Case {
    uint16_t mode;
    int32_t expectedOffset;
    int32_t expectedOffsetHu;
  };
  // Each set's offsets hold their own register number, so the copy shows its source.
  std::vector<RegisterValue> sets;
  // Sets 0, 1 and 2 start at 2000, 2015 and 2030, and each humidity register sits 200 above its
  // temperature counterpart.
  for (int32_t t : {2000, 2015, 2030}) {
    sets.push_back(holding(t, static_cast<uint16_t>(t)));
    sets.push_back(holding(t + 200, static_cast<uint16_t>(t + 200)));
  }
  for (const Case& c : {Case{0, 2000, 2200}, Case{1, 2015, 2215}, Case{2, 2030, 2230},
                        Case{7, 2000, 2200}, Case{0x0102, 2030, 2230}}) {
    // Each case starts from the same six set registers and adds only its own mode.
    std::vector<RegisterValue> registers = sets;
    registers.push_back(holding(125, c.mode));
    const DATA_ZOL r = decode(registers);
    EXPECT_EQ(r.offset, c.expectedOffset) << "display_mode " << c.mode;
    EXPECT_EQ(r.offsetHu, c.expectedOffsetHu) << "display_mode " << c.mode;
  }
}

// Every register of the image gets a distinct low byte and a set high bit, so
// a field fed from the wrong register or with the wrong rule shows.
TEST(DecodeDeviceData, EachFieldComesFromItsRegister) {
  RegisterImage image{};
  std::map<int32_t, uint16_t> holdingValue;
  uint16_t serial = 1;
  for (const RegisterBlock& block : kRegisterBlocks) {
    for (int32_t n = block.firstRegister; n < block.firstRegister + block.count; ++n) {
      // Setting the high bit makes every signed field negative, and repeating serial in the low
      // byte makes low-byte fields differ from the full word. For example, serial 5 gives 0x8505:
      // low byte 5, unsigned 34053, signed -31483.
      const uint16_t value = static_cast<uint16_t>(0x8000 | (serial << 8) | serial);
      ++serial;
      put(image, block.functionCode, n, value);
      // Only holding values are kept for the expectations; the input registers are checked
      // straight from the image below.
      if (block.functionCode == kReadHoldingRegisters) holdingValue[n] = value;
    }
  }
  // This overrides the serial value the loop gave register 125, so the decode uses set 1. The map
  // is updated to match, or the expectations would use the old value.
  put(image, kReadHoldingRegisters, 125, 1);  // display_mode: set 1
  holdingValue[125] = 1;

  DATA_ZOL r;
  DecodeDeviceData(image, r);

  // The three rules a field can follow: s16 reinterprets the word as signed, u16 keeps the whole
  // word, and low keeps only the low byte.
  const auto s16 = [&](int32_t n) { return static_cast<int64_t>(int16_t(holdingValue[n])); };
  const auto u16 = [&](int32_t n) { return static_cast<int64_t>(holdingValue[n]); };
  const auto low = [&](int32_t n) { return static_cast<int64_t>(holdingValue[n] & 0xFF); };
  // The two input-register readings sit at image bytes 0 and 2.
  EXPECT_EQ(r.temperature, int16_t(registerHighFirst(image, 0)));
  EXPECT_EQ(r.humidity, registerHighFirst(image, 2));

  struct Row {
    const char* name;
    int64_t actual;
    int64_t expected;
  };
  const DisplaySet& s0 = r.displaySet0;
  const DisplaySet& s1 = r.displaySet1;
  const DisplaySet& s2 = r.displaySet2;
  // Within a set, offset is the first register and dspcolor is six further on, for example 2015
  // and 2021 for set 1. brmode expects the low byte masked to four bits, as in NumberRules.
  const std::vector<Row> rows = {
      {"relay1_OnOff", r.relay1_OnOff, low(100)},
      {"rele1_func", r.rele1_func, low(101)},
      {"relay1Off", r.relay1Off, s16(102)},
      {"relay1On", r.relay1On, s16(103)},
      {"relay2_OnOff", r.relay2_OnOff, low(105)},
      {"rele2_func", r.rele2_func, low(106)},
      {"relay2Off", r.relay2Off, s16(107)},
      {"relay2On", r.relay2On, s16(108)},
      {"sens1_connect", r.sens1_connect, low(110)},
      {"sens1_id", r.sens1_id, low(111)},
      {"sens_bdrate", r.sens_bdrate, low(112)},
      {"sens1_function", r.sens1_function, low(114)},
      {"sens1_temp_addr", r.sens1_temp_addr, u16(115)},
      {"sens1_hum_addr", r.sens1_hum_addr, u16(116)},
      {"sens2_connect", r.sens2_connect, low(120)},
      {"sens2_id", r.sens2_id, low(121)},
      {"sens2_function", r.sens2_function, low(122)},
      {"sens2_temp_addr", r.sens2_temp_addr, u16(123)},
      {"sens2_hum_addr", r.sens2_hum_addr, u16(124)},
      {"display_mode", r.display_mode, 1},
      {"addr_rs485", r.addr_rs485, low(1000)},
      {"rs485_bdrate", r.rs485_bdrate, low(1001)},
      {"usb_bdrate", r.usb_bdrate, low(1011)},
      {"brmode", r.brmode, low(3000) & 0x0F},
      {"brlevel", r.brlevel, low(3001)},
      {"bicolor", r.bicolor, low(3002)},
      {"set0 offset", s0.offset, s16(2000)},
      {"set0 uplimit", s0.uplimit, s16(2001)},
      {"set0 lolimit", s0.lolimit, s16(2002)},
      {"set0 blinkdisplay", s0.blinkdisplay, low(2003)},
      {"set0 colortemp", s0.colortemp, low(2004)},
      {"set0 nuoflevelcoltemp", s0.nuoflevelcoltemp, low(2005)},
      {"set0 dspcolor", s0.dspcolor, low(2006)},
      {"set0 offsetHu", s0.offsetHu, s16(2200)},
      {"set0 uplimitHu", s0.uplimitHu, s16(2201)},
      {"set0 lolimitHu", s0.lolimitHu, s16(2202)},
      {"set0 blinkdisplayHu", s0.blinkdisplayHu, low(2203)},
      {"set0 colortempHu", s0.colortempHu, low(2204)},
      {"set0 nuoflevelcolhum", s0.nuoflevelcolhum, low(2205)},
      {"set0 dspcolorHu", s0.dspcolorHu, low(2206)},
      {"set1 offset", s1.offset, s16(2015)},
      {"set1 dspcolor", s1.dspcolor, low(2021)},
      {"set1 offsetHu", s1.offsetHu, s16(2215)},
      {"set1 dspcolorHu", s1.dspcolorHu, low(2221)},
      {"set2 offset", s2.offset, s16(2030)},
      {"set2 dspcolor", s2.dspcolor, low(2036)},
      {"set2 offsetHu", s2.offsetHu, s16(2230)},
      {"set2 dspcolorHu", s2.dspcolorHu, low(2236)},
  };
  for (const Row& row : rows) EXPECT_EQ(row.actual, row.expected) << row.name;

  // The current values are set 1's, chosen by display_mode 1.
  const DisplaySet current{r.offset,          r.dspcolor,         r.uplimit,      r.lolimit,
                           r.colortemp,       r.nuoflevelcoltemp, r.blinkdisplay, r.offsetHu,
                           r.dspcolorHu,      r.uplimitHu,        r.lolimitHu,    r.colortempHu,
                           r.nuoflevelcolhum, r.blinkdisplayHu};
  // The brace list fills DisplaySet in its declaration order, so the top-level fields must be
  // listed in that same order for the comparison with set 1 to be field by field.
  EXPECT_EQ(current, s1);
}

// Every register from 3003 to 3013 is set to all ones, yet the record must equal the one decoded
// from an empty image, so none of them feeds a field.
TEST(DecodeDeviceData, UnusedRegistersChangeNothing) {
  std::vector<RegisterValue> unused;
  for (int32_t n = 3003; n <= 3013; ++n) unused.push_back(holding(n, 0xFFFF));
  EXPECT_EQ(decode(unused), decode({}));
}

// Text, port and stop-bit fields are preset to other values. The decode must overwrite them with
// fixed values, whatever the registers hold, while firmware and model keep the text already in the
// record.
TEST(DecodeDeviceData, ConstantsAreRewrittenAndVersionTextsKept) {
  DATA_ZOL r;
  r.mac = r.ipaddress = r.subnet = r.gateway = "x";
  r.sens1_ip_address = r.sens2_ip_address = "10.0.0.1";
  r.sens1_port = r.sens2_port = r.ip_port_serv = r.ip_port_mdb = 502;
  r.sens_stop_bit = r.usb_stop_bit = r.rs485_stop_bit = 2;
  r.firmware = "ZOL-TH v2.14";
  r.model = "ZOL-2R display";
  r.temperature = kErrorReading;

  RegisterImage image;
  // Every byte is set, so every register reads 0xFFFF.
  image.fill(0xFF);
  DecodeDeviceData(image, r);

  for (const std::string* text :
       {&r.mac, &r.ipaddress, &r.subnet, &r.gateway, &r.sens1_ip_address, &r.sens2_ip_address}) {
    EXPECT_EQ(*text, "No Use");
  }
  for (uint32_t port : {r.sens1_port, r.sens2_port, r.ip_port_serv, r.ip_port_mdb}) {
    EXPECT_EQ(port, 0u);
  }
  for (uint8_t stopBit : {r.sens_stop_bit, r.usb_stop_bit, r.rs485_stop_bit}) {
    EXPECT_EQ(stopBit, 1);
  }
  EXPECT_EQ(r.firmware, "ZOL-TH v2.14");
  EXPECT_EQ(r.model, "ZOL-2R display");
  // Temperature comes from the image, not from the preset: 0xFFFF read as signed is -1, which
  // replaces the kErrorReading set above.
  EXPECT_EQ(r.temperature, -1);
}

}  // namespace
}  // namespace zol
