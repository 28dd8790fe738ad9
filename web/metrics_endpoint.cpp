#include "web/metrics_endpoint.h"

#include <string_view>

#include "web/latin1.h"
#include "web/metrics_text.h"

namespace zol {
namespace {

constexpr DeviceThreadState kStates[] = {
    DeviceThreadState::kScanning,  DeviceThreadState::kWaitingForSearch,
    DeviceThreadState::kSearching, DeviceThreadState::kWaitingForStart,
    DeviceThreadState::kPolling,   DeviceThreadState::kReconnecting,
    DeviceThreadState::kEnded,
};

MetricLabels with(MetricLabels labels, std::string_view name, std::string value) {
  labels.emplace_back(name, std::move(value));
  return labels;
}

}  // namespace

std::string metricsReply(const DATA_ZOL& record, const DeviceStatus& status,
                         const HttpFigures& http, const ProcessFigures& process) {
  MetricsText out;
  // Every device figure names the device, so that one query covers a fleet.
  const MetricLabels device = {{"port", status.portName},
                               {"id", std::to_string(status.slaveId)},
                               {"model", latin1ToUtf8(record.model)},
                               {"firmware", latin1ToUtf8(record.firmware)}};
  const bool decoded = status.msSinceDecode.has_value();

  out.family("zol_temperature", "gauge",
             "Temperature the device measured, in the unit it shows (label unit).");
  if (decoded && record.temperature != kErrorReading) {
    out.sample("zol_temperature",
               with(device, "unit", record.tunit == 0 ? "celsius" : "fahrenheit"),
               record.temperature / 10.0);
  }
  out.family("zol_humidity_percent", "gauge", "Relative humidity the device measured, in percent.");
  if (decoded && record.humidity != kErrorReading) {
    out.sample("zol_humidity_percent", device, record.humidity / 10.0);
  }
  out.family("zol_relay_on", "gauge", "1 while the relay is on, 0 while it is off.");
  if (decoded) {
    out.sample("zol_relay_on", with(device, "relay", "1"), record.stateRe1 == "ON" ? 1 : 0);
    out.sample("zol_relay_on", with(device, "relay", "2"), record.stateRe2 == "ON" ? 1 : 0);
  }
  out.family("zol_seconds_since_decode", "gauge",
             "Seconds since the last poll of the device was decoded.");
  if (decoded) {
    out.sample("zol_seconds_since_decode", device, *status.msSinceDecode / 1000.0);
  }
  out.family("zol_device_thread_state", "gauge",
             "1 for the state the device thread is in, 0 for the others.");
  for (const DeviceThreadState state : kStates) {
    out.sample("zol_device_thread_state", with(device, "state", deviceThreadStateName(state)),
               state == status.state ? 1 : 0);
  }
  out.family("zol_queued_writes", "gauge", "Settings writes waiting to be sent to the device.");
  out.sample("zol_queued_writes", device, static_cast<double>(status.queuedWrites));

  out.family("zol_process_resident_memory_bytes", "gauge", "Resident memory of the program.");
  if (process.residentBytes) {
    out.sample("zol_process_resident_memory_bytes", {},
               static_cast<double>(*process.residentBytes));
  }
  out.family("zol_process_open_sockets", "gauge", "Sockets the program holds open.");
  if (process.openSockets) {
    out.sample("zol_process_open_sockets", {}, static_cast<double>(*process.openSockets));
  }
  out.family("zol_http_requests_total", "counter", "HTTP requests answered, by status.");
  for (const auto& [code, count] : http.byStatus()) {
    out.sample("zol_http_requests_total", {{"status", std::to_string(code)}},
               static_cast<double>(count));
  }
  return out.text();
}

}  // namespace zol
