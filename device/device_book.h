// What the program holds of one device of the line: the record its polls
// decode into, its status and its link's state. Not locked: DeviceState
// holds one for the default device and one for each other device polled.
#pragma once

#include "device/device_record.h"
#include "device/device_status_book.h"
#include "device/link_state.h"

namespace zol {

struct DeviceBook {
  DeviceRecord record;
  DeviceStatusBook status;
  LinkTracker link;
};

}  // namespace zol
