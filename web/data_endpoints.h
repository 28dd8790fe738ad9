// The read-only JSON endpoints: the live readings, all device settings, and
// the device thread's status.
#pragma once

#include <string>

#include "device/data_zol.h"
#include "device/device_state.h"

namespace zol {

// "/get_temp_hum.cgi": {"temperature":..,"humidity":..,"stateRe2":"..","stateRe1":"..","tunit":..}
std::string liveReply(const DATA_ZOL& data);

// "/get_init_temp_data.cgi": the 62 settings members, the sensor line keys
// "sens_bdrate", "sens_parity" and "sens_stop_bit" standing twice on purpose
// (once per sensor group), as the site reads them.
std::string settingsReply(const DATA_ZOL& data);

// "/fields.cgi": the keys "/setdata.cgi" takes, in table order, for the site
// to build its controls from:
//   [{"key":"offset","kind":"integer","min":-32768,"max":65535,"perSet":true},
//    {"key":"tunit","kind":"choice","min":0,"max":1,"perSet":false,
//     "choices":[{"word":"Celsius","value":0},{"word":"","value":1}]}, ...]
// kind is "integer", "byte", "parity" (0 none, 1 odd, others even),
// "connect" (1 is kept as 3) or "choice"; min..max is the range a number may
// take, for a choice the range of its values. A choice's last word is empty:
// it takes any text that is none of the other words. perSet: the key writes
// the register of the display set in use.
std::string fieldsReply();

// "/status.cgi", for the site to tell a live device from stale numbers:
//   {"state":"polling",       the device thread's state (deviceThreadStateName)
//    "lastError":"...",       the last error the device thread reported, "" if none
//    "queuedWrites":0,        settings writes not yet sent to the device
//    "msSinceDecode":123,     ms since the last complete poll; null before the first
//    "port":"/dev/ttyUSB0",   the serial port in use, "" before a search
//    "id":1,                  the device's Modbus ID, 0 before one was found
//    "baud":19200,"parity":2,"stopBits":0,"dataBits":8,
//                             the line: parity 0 none/1 odd/2 even, stopBits 0 one/1 one and a
//                             half/2 two
//    "link":"live",           "live", "not answering", "port lost" or "no device"
//    "linkSince":1765..,      Unix ms when that began, null when not known
//    "msSinceFresh":512,      ms since the last poll that read the readings' blocks; null before
//    "failedBlocks":[3],      the blocks the last poll could not read
//    "lastErrorAt":1765..,    Unix ms of lastError, null when none
//    "settingsKnown":true,    the settings come from a whole poll of the device connected now
//    "readings":{"temperature":231,"humidity":455,"stateRe2":"OFF","stateRe1":"ON","tunit":0,
//                "at":1765..}  as the last poll that read them left them (the live reply shows
//                             the error readings in an outage); null before and after the link
std::string statusReply(const DeviceStatus& status);

// "/display_sets.cgi": {"inUse":0,"sets":[{"offset":..,...},{..},{..}]}, each
// set with its fourteen display keys as the settings reply names them.
std::string displaySetsReply(const DATA_ZOL& data);

}  // namespace zol
