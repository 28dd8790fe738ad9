/*
 * Renders line parameters the way the dialog's lists would show them, and tells whether every
 * value is one the dialog offers.
 */
#include "device/serial_label.h"

#include <algorithm>

namespace zol {

namespace {

bool baudOffered(int32_t baud) {
  return std::find(kBaudChoices.begin(), kBaudChoices.end(), baud) != kBaudChoices.end();
}

}  // namespace

std::string serialLabel(const LineParameters& line) {
  // A baud rate of 250000 shows as 9600, so parity 2, 8 data bits and stop code 0 read
  // "9600,Even,8,1".
  const int32_t baud = baudOffered(line.baudRate) ? line.baudRate : 9600;
  const bool dataListed = line.dataBits >= 5 && line.dataBits <= 7;
  std::string label = std::to_string(baud) + ",";
  label += line.parityCode <= 2 ? kParityNames[line.parityCode] : "";
  label += ",";
  // Eight and any unlisted width both show as "8".
  label += dataListed ? std::to_string(line.dataBits) : "8";
  label += ",";
  label += line.stopBitsCode <= 2 ? kStopBitsNames[line.stopBitsCode] : "";
  return label;
}

bool offeredByDialog(const LineParameters& line) {
  return baudOffered(line.baudRate) && line.parityCode <= 2 && line.stopBitsCode <= 2 &&
         line.dataBits >= 5 && line.dataBits <= 8;
}

}  // namespace zol
