// "/metrics": the device's readings and state, the server's and the process's
// own figures, in the Prometheus text format (version 0.0.4). Readings the
// device has not given (before the first decode, or the 9999 error readings)
// are left out rather than shown as numbers.
#pragma once

#include <string>

#include "device/data_zol.h"
#include "device/device_state.h"
#include "device/line_health.h"
#include "http/http_figures.h"
#include "web/process_figures.h"

namespace zol {

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// `line`: the line's counters per block of the poll, for writes and for the
// version request; none: those families are left out.
std::string metricsReply(const DATA_ZOL& record, const DeviceStatus& status,
                         const LineHealth::Snapshot* line, const HttpFigures& http,
                         const ProcessFigures& process);

}  // namespace zol
