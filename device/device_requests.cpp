#include "device/device_requests.h"

#include <utility>

namespace zol {

void DeviceRequests::halt() {
  halt_ = true;
  start_ = 0;
  search_.reset();
}

bool DeviceRequests::takeSearchAndStart(std::optional<SearchRequest>& search, uint8_t& startCopy) {
  search = std::exchange(search_, std::nullopt);
  startCopy = start_;
  if (!search) return false;
  // From here a cancel is meant for this search.
  ++searchesTaken_;
  return true;
}

bool DeviceRequests::takeHalt() {
  return std::exchange(halt_, false);
}

bool DeviceRequests::takeRescan() {
  return std::exchange(rescan_, false);
}

bool DeviceRequests::takePoll() {
  return std::exchange(poll_, false);
}

bool DeviceRequests::cancelSearch(bool searching) {
  if (!searching && !search_) return false;
  search_.reset();
  if (searching) cancelledSearch_ = searchesTaken_;
  return true;
}

bool DeviceRequests::takeSearchCancel() {
  // A cancel of an earlier search is spent; it never ends the one after it.
  return std::exchange(cancelledSearch_, 0) == searchesTaken_ && searchesTaken_ != 0;
}

}  // namespace zol
