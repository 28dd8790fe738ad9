/*
 * Turns a Windows device instance id into an adapter identity. The id is upper-cased only to find
 * the VID_, PID_, &MI_ and FTDIBUS tags. The serial number or instance is cut from the id as
 * given, so its case is kept. Ids with no backslash, and interface ids, give none.
 */
#include "device/usb_instance_id.h"

#include <cctype>

namespace zol {
namespace {

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool isHex4(std::string_view text) {
  if (text.size() < 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// The four hex digits after `tag` ("VID_"), lower case; empty when absent.
std::string hexAfter(const std::string& id, std::string_view tag) {
  const size_t at = id.find(tag);
  // The tag needs at least four hex digits after it; more text may follow, as "&PID_" does after
  // the vendor.
  if (at == std::string::npos || !isHex4(std::string_view(id).substr(at + tag.size()))) return {};
  std::string value = id.substr(at + tag.size(), 4);
  for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return value;
}

}  // namespace

std::optional<std::string> usbIdentityOfInstanceId(std::string_view instanceId) {
  const std::string id = upper(instanceId);
  const std::string vendor = hexAfter(id, "VID_");
  const std::string product = hexAfter(id, "PID_");
  if (vendor.empty() || product.empty() || id.find("&MI_") != std::string::npos)
    return std::nullopt;
  const std::string device = vendor + ":" + product;
  // Positions are taken in the id as given; it has the same length as the upper-cased copy.
  const size_t firstSlash = instanceId.find('\\');
  const size_t lastSlash = instanceId.rfind('\\');
  if (firstSlash == std::string_view::npos) return std::nullopt;
  if (id.starts_with("FTDIBUS\\")) {
    // VID_0403+PID_6001+SERIAL\0000: the serial number is the third part.
    const std::string_view middle = instanceId.substr(firstSlash + 1, lastSlash - firstSlash - 1);
    // For "FTDIBUS\VID_0403+PID_6001+A1B2C3A\0000" the middle is "VID_0403+PID_6001+A1B2C3A", and
    // the text after its last '+' is "A1B2C3A".
    const size_t plus = middle.rfind('+');
    if (plus == std::string_view::npos || plus + 1 == middle.size()) return std::nullopt;
    return device + " serial " + std::string(middle.substr(plus + 1));
  }
  // With a single backslash, as in "USB\VID_0403&PID_6001", or a trailing one, there is no
  // instance part.
  if (lastSlash == firstSlash || lastSlash + 1 == instanceId.size()) return std::nullopt;
  const std::string_view instance = instanceId.substr(lastSlash + 1);
  // An instance with '&' was made up by Windows: the device has no serial number.
  if (instance.find('&') != std::string_view::npos) {
    std::string place(instance);
    // "5&2F0D3F2A&0&2" becomes "5&2f0d3f2a&0&2"; serial numbers keep their case.
    for (char& c : place) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return device + " at " + place;
  }
  return device + " serial " + std::string(instance);
}

}  // namespace zol
