#include "device/register_image.h"

namespace zol {
namespace {

consteval size_t holding(int32_t number) {
  const size_t offset = registerImageOffset(kReadHoldingRegisters, number);
  if (offset == kNotInImage) throw "holding register not in the image";
  return offset;
}

consteval size_t input(int32_t number) {
  const size_t offset = registerImageOffset(kReadInputRegisters, number);
  if (offset == kNotInImage) throw "input register not in the image";
  return offset;
}

// The decoding rules, each named after what it keeps of the register.
class ImageReader {
 public:
  explicit ImageReader(const RegisterImage& image) : image_(image) {}

  int32_t signed16(size_t offset) const {
    return static_cast<int16_t>(registerHighFirst(image_, offset));
  }
  uint32_t unsigned16(size_t offset) const { return registerHighFirst(image_, offset); }
  uint8_t lowByte(size_t offset) const { return image_[offset + 1]; }
  // "N" none, "O" odd, anything else even (a never-read zero included).
  uint8_t parityLetter(size_t offset) const {
    switch (lowByte(offset)) {
      case 'N':
        return 0;
      case 'O':
        return 1;
      default:
        return 2;
    }
  }
  const char* onOff(size_t offset) const { return lowByte(offset) != 0 ? "ON" : "OFF"; }

  // Temperature page from the block at `t`, humidity page from the block at `h`.
  DisplaySet displaySet(size_t t, size_t h) const {
    DisplaySet set;
    set.offset = signed16(t);
    set.dspcolor = lowByte(t + 2 * 6);
    set.uplimit = signed16(t + 2 * 1);
    set.lolimit = signed16(t + 2 * 2);
    set.colortemp = lowByte(t + 2 * 4);
    set.nuoflevelcoltemp = lowByte(t + 2 * 5);
    set.blinkdisplay = lowByte(t + 2 * 3);
    set.offsetHu = signed16(h);
    set.dspcolorHu = lowByte(h + 2 * 6);
    set.uplimitHu = signed16(h + 2 * 1);
    set.lolimitHu = signed16(h + 2 * 2);
    set.colortempHu = lowByte(h + 2 * 4);
    set.nuoflevelcolhum = lowByte(h + 2 * 5);
    set.blinkdisplayHu = lowByte(h + 2 * 3);
    return set;
  }

 private:
  const RegisterImage& image_;
};

void copyCurrentDisplayValues(const DisplaySet& set, DATA_ZOL& r) {
  r.offset = set.offset;
  r.dspcolor = set.dspcolor;
  r.uplimit = set.uplimit;
  r.lolimit = set.lolimit;
  r.colortemp = set.colortemp;
  r.nuoflevelcoltemp = set.nuoflevelcoltemp;
  r.blinkdisplay = set.blinkdisplay;
  r.offsetHu = set.offsetHu;
  r.dspcolorHu = set.dspcolorHu;
  r.uplimitHu = set.uplimitHu;
  r.lolimitHu = set.lolimitHu;
  r.colortempHu = set.colortempHu;
  r.nuoflevelcolhum = set.nuoflevelcolhum;
  r.blinkdisplayHu = set.blinkdisplayHu;
}

constexpr const char* kNoUse = "No Use";

}  // namespace

void DecodeDeviceData(const RegisterImage& image, DATA_ZOL& r) {
  const ImageReader in(image);

  r.temperature = in.signed16(input(0));
  r.humidity = static_cast<int32_t>(in.unsigned16(input(10)));

  r.stateRe1 = in.onOff(holding(104));
  r.stateRe2 = in.onOff(holding(109));

  r.relay1_OnOff = in.lowByte(holding(100));
  r.rele1_func = in.lowByte(holding(101));
  r.relay1Off = in.signed16(holding(102));
  r.relay1On = in.signed16(holding(103));
  r.relay2_OnOff = in.lowByte(holding(105));
  r.rele2_func = in.lowByte(holding(106));
  r.relay2Off = in.signed16(holding(107));
  r.relay2On = in.signed16(holding(108));

  r.display_mode = in.lowByte(holding(125));
  // The device keeps the mode as an ASCII digit; its upper four bits go.
  r.brmode = in.lowByte(holding(3000)) & 0x0F;
  r.brlevel = in.lowByte(holding(3001));
  r.addr_rs485 = in.lowByte(holding(1000));
  r.rs485_bdrate = in.lowByte(holding(1001));
  r.rs485_parity = in.parityLetter(holding(1003));
  r.rs485_stop_bit = 1;
  r.usb_bdrate = in.lowByte(holding(1011));
  r.usb_parity = in.parityLetter(holding(1013));
  r.usb_stop_bit = 1;
  r.tunit = in.lowByte(holding(1006)) == 'F' ? 1 : 0;

  r.mac = kNoUse;
  r.ipaddress = kNoUse;
  r.subnet = kNoUse;
  r.gateway = kNoUse;
  r.ip_port_mdb = 0;
  r.ip_port_serv = 0;
  r.bicolor = in.lowByte(holding(3002));

  r.displaySet0 = in.displaySet(holding(2000), holding(2200));

  r.sens1_connect = in.lowByte(holding(110));
  r.sens1_id = in.lowByte(holding(111));
  r.sens1_ip_address = kNoUse;
  r.sens1_port = 0;
  r.sens_bdrate = in.lowByte(holding(112));
  r.sens_parity = in.parityLetter(holding(113));
  r.sens_stop_bit = 1;
  r.sens1_function = in.lowByte(holding(114));
  r.sens1_temp_addr = in.unsigned16(holding(115));
  r.sens1_hum_addr = in.unsigned16(holding(116));

  r.displaySet1 = in.displaySet(holding(2015), holding(2215));

  r.sens2_connect = in.lowByte(holding(120));
  r.sens2_id = in.lowByte(holding(121));
  r.sens2_ip_address = kNoUse;
  r.sens2_port = 0;
  r.sens2_function = in.lowByte(holding(122));
  r.sens2_temp_addr = in.unsigned16(holding(123));
  r.sens2_hum_addr = in.unsigned16(holding(124));

  r.displaySet2 = in.displaySet(holding(2030), holding(2230));

  switch (r.display_mode) {
    case 1:
      copyCurrentDisplayValues(r.displaySet1, r);
      break;
    case 2:
      copyCurrentDisplayValues(r.displaySet2, r);
      break;
    default:
      copyCurrentDisplayValues(r.displaySet0, r);
      break;
  }
}

}  // namespace zol
