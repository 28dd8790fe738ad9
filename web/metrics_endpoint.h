// "/metrics": each device of the line's readings, the line's state, the
// server's and the process's own figures, in the Prometheus text format
// (version 0.0.4). A device's series carry only its line and id, so that a
// new name or a new firmware starts no new series: its names, model and
// firmware are in a series of their own, zol_device_info, for queries to
// join. Readings a device has not given (before its first decode, or the
// 9999 error readings) are left out rather than shown as numbers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/data_zol.h"
#include "device/device_state.h"
#include "device/line_health.h"
#include "http/http_figures.h"
#include "settings/device_name_book.h"
#include "web/process_figures.h"

namespace zol {

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// One device of the line as the metrics show it.
struct MetricsDevice {
  uint8_t id = 0;
  DATA_ZOL record;
  DeviceStatus status;
  DeviceNames names;  // Latin-1
};

// The devices polled, the default one first; `names` may be null.
std::vector<MetricsDevice> metricsDevices(const DeviceState& state, const DeviceNameBook* names);

// `line`: the default device's status, which holds the line's name, the
// device thread's state and the write queue. `health`: the line's counters
// per block of the poll, for writes and for the version request; none:
// those families are left out.
std::string metricsReply(const DeviceStatus& line, const std::vector<MetricsDevice>& devices,
                         const LineHealth::Snapshot* health, const HttpFigures& http,
                         const ProcessFigures& process);

}  // namespace zol
