#include "web/data_endpoints.h"

#include "web/json_writer.h"

namespace zol {

std::string liveReply(const DATA_ZOL& d) {
  std::string out;
  out.reserve(96);
  JsonObject json(out);
  json.member("temperature", d.temperature);
  json.member("humidity", d.humidity);
  // Relay 2 stands before relay 1: the site reads them in this order.
  json.member("stateRe2", d.stateRe2);
  json.member("stateRe1", d.stateRe1);
  json.member("tunit", d.tunit);
  json.close();
  return out;
}

std::string settingsReply(const DATA_ZOL& d) {
  std::string out;
  out.reserve(1400);
  JsonObject json(out);
  json.member("offset", d.offset);
  json.member("tunit", d.tunit);
  json.member("dspcolor", d.dspcolor);
  json.member("uplimit", d.uplimit);
  json.member("lolimit", d.lolimit);
  json.member("colortemp", d.colortemp);
  json.member("nuoflevelcoltemp", d.nuoflevelcoltemp);
  json.member("blinkdisplay", d.blinkdisplay);
  json.member("rele1_func", d.rele1_func);
  json.member("relay1Off", d.relay1Off);
  json.member("relay1On", d.relay1On);
  json.member("relay1_OnOff", d.relay1_OnOff);
  json.member("offsetHu", d.offsetHu);
  json.member("dspcolorHu", d.dspcolorHu);
  json.member("uplimitHu", d.uplimitHu);
  json.member("lolimitHu", d.lolimitHu);
  json.member("colortempHu", d.colortempHu);
  json.member("nuoflevelcolhum", d.nuoflevelcolhum);
  json.member("blinkdisplayHu", d.blinkdisplayHu);
  json.member("rele2_func", d.rele2_func);
  json.member("relay2Off", d.relay2Off);
  json.member("relay2On", d.relay2On);
  json.member("relay2_OnOff", d.relay2_OnOff);
  // Each sensor group carries the shared sensor line settings.
  json.member("sens1_connect", d.sens1_connect);
  json.member("sens1_id", d.sens1_id);
  json.member("sens1_ip_address", d.sens1_ip_address);
  json.member("sens1_port", d.sens1_port);
  json.member("sens_bdrate", d.sens_bdrate);
  json.member("sens_parity", d.sens_parity);
  json.member("sens_stop_bit", d.sens_stop_bit);
  json.member("sens1_function", d.sens1_function);
  json.member("sens1_temp_addr", d.sens1_temp_addr);
  json.member("sens1_hum_addr", d.sens1_hum_addr);
  json.member("sens2_connect", d.sens2_connect);
  json.member("sens2_id", d.sens2_id);
  json.member("sens2_ip_address", d.sens2_ip_address);
  json.member("sens2_port", d.sens2_port);
  json.member("sens_bdrate", d.sens_bdrate);
  json.member("sens_parity", d.sens_parity);
  json.member("sens_stop_bit", d.sens_stop_bit);
  json.member("sens2_function", d.sens2_function);
  json.member("sens2_temp_addr", d.sens2_temp_addr);
  json.member("sens2_hum_addr", d.sens2_hum_addr);
  json.member("display_mode", d.display_mode);
  json.member("brmode", d.brmode);
  json.member("brlevel", d.brlevel);
  json.member("addr_rs485", d.addr_rs485);
  json.member("usb_bdrate", d.usb_bdrate);
  json.member("usb_parity", d.usb_parity);
  json.member("usb_stop_bit", d.usb_stop_bit);
  json.member("rs485_bdrate", d.rs485_bdrate);
  json.member("rs485_parity", d.rs485_parity);
  json.member("rs485_stop_bit", d.rs485_stop_bit);
  json.member("mac", d.mac);
  json.member("ipaddress", d.ipaddress);
  json.member("subnet", d.subnet);
  json.member("gateway", d.gateway);
  json.member("ip_port_serv", d.ip_port_serv);
  json.member("ip_port_mdb", d.ip_port_mdb);
  json.member("firmware", d.firmware);
  json.member("model", d.model);
  json.member("bicolor", d.bicolor);
  json.close();
  return out;
}

std::string statusReply(const DeviceStatus& s) {
  std::string out;
  out.reserve(192 + s.lastError.size() + s.portName.size());
  JsonObject json(out);
  json.member("state", deviceThreadStateName(s.state));
  json.member("lastError", s.lastError);
  json.member("queuedWrites", static_cast<int64_t>(s.queuedWrites));
  if (s.msSinceDecode) {
    json.member("msSinceDecode", *s.msSinceDecode);
  } else {
    json.nullMember("msSinceDecode");
  }
  json.member("port", s.portName);
  json.member("id", s.slaveId);
  json.member("baud", s.line.baudRate);
  json.member("parity", s.line.parityCode);
  json.member("stopBits", s.line.stopBitsCode);
  json.member("dataBits", s.line.dataBits);
  json.close();
  return out;
}

}  // namespace zol
