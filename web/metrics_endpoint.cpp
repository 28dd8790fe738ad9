/*
 * Builds the "/metrics" reply. metricsDevices takes a snapshot of each polled device from
 * DeviceState, and metricsReply writes them, with the line's status, the optional line health and
 * the HTTP and process figures, through MetricsText in a fixed order. That order is device info,
 * up, readings, relays, decode age, thread state, write queue, line counters, process figures and
 * HTTP counts. Each family's HELP and TYPE lines are written even when no sample follows.
 */
#include "web/metrics_endpoint.h"

#include <optional>
#include <string_view>
#include <utility>

#include "base/latin1.h"
#include "web/metrics_text.h"

namespace zol {
namespace {

// Each of these seven states gets one zol_device_thread_state sample. The one equal to the line's
// state reads 1 and the rest read 0.
constexpr DeviceThreadState kStates[] = {
    DeviceThreadState::kScanning,  DeviceThreadState::kWaitingForSearch,
    DeviceThreadState::kSearching, DeviceThreadState::kWaitingForStart,
    DeviceThreadState::kPolling,   DeviceThreadState::kReconnecting,
    DeviceThreadState::kEnded,
};

// Takes the labels by value, so the caller's set stays unchanged and one base set can be extended
// for each sample.
MetricLabels with(MetricLabels labels, std::string_view name, std::string value) {
  labels.emplace_back(name, std::move(value));
  return labels;
}

// The line's counters, one series per row: each block of the poll, "write"
// and "version".
void lineFamilies(MetricsText& out, const MetricLabels& labels, const LineHealth::Snapshot& line) {
  // Writes one family header, then one sample for each row, labelled with its block name. `figure`
  // picks the counter from the row.
  auto rows = [&](const char* name, const char* help, auto figure) {
    out.family(name, "counter", help);
    for (size_t row = 0; row < line.size(); ++row) {
      out.sample(name, with(labels, "block", lineRowName(row)),
                 static_cast<double>(figure(line[row])));
    }
  };
  rows("zol_line_requests_total", "Requests sent on the serial line.",
       [](const LineCounts& c) { return c.requests; });
  rows("zol_line_timeouts_total", "Requests whose reply did not come whole in time.",
       [](const LineCounts& c) { return c.timeouts; });
  rows("zol_line_crc_errors_total", "Replies whose check did not match.",
       [](const LineCounts& c) { return c.crcErrors; });
  rows("zol_line_exceptions_total", "Modbus exception replies.",
       [](const LineCounts& c) { return c.exceptions; });

  const char* wrong = "zol_line_wrong_replies_total";
  out.family(wrong, "counter",
             "Replies with a wrong id, function, byte count or echo (label kind).");
  for (size_t row = 0; row < line.size(); ++row) {
    const LineCounts& c = line[row];
    const MetricLabels block = with(labels, "block", lineRowName(row));
    // Four samples for each row, told apart by the label kind.
    for (const auto& [kind, count] : {std::pair<const char*, uint64_t>{"id", c.wrongId},
                                      {"function", c.wrongFunction},
                                      {"count", c.wrongCount},
                                      {"echo", c.wrongEcho}}) {
      out.sample(wrong, with(block, "kind", kind), static_cast<double>(count));
    }
  }

  const char* reply = "zol_line_reply_seconds";
  out.family(reply, "summary", "Time from a request to its whole reply.");
  for (size_t row = 0; row < line.size(); ++row) {
    const LineCounts& c = line[row];
    const MetricLabels block = with(labels, "block", lineRowName(row));
    // The 0.95 quantile is written only when the row has one. The sum and count are always
    // written, and the sum goes from microseconds to seconds: 2500000 becomes 2.5.
    if (c.p95ReplyUs) out.sample(reply, with(block, "quantile", "0.95"), *c.p95ReplyUs / 1e6);
    out.sample("zol_line_reply_seconds_sum", block, c.replyTimeSumUs / 1e6);
    out.sample("zol_line_reply_seconds_count", block, static_cast<double>(c.timedReplies));
  }
}

}  // namespace

std::vector<MetricsDevice> metricsDevices(const DeviceState& state, const DeviceNameBook* names) {
  std::vector<MetricsDevice> out;
  // The default device's port name is the line part of every name lookup. The output order follows
  // lineDevices.
  const std::string line = state.status().portName;
  for (const uint8_t id : state.lineDevices()) {
    std::optional<DeviceStatus> status = state.statusOf(id);
    std::optional<DATA_ZOL> record = state.recordOf(id);
    if (!status || !record) continue;  // left the line since the list was taken
    // Without a name book each device gets empty names.
    out.push_back({id, std::move(*record), std::move(*status),
                   names != nullptr ? names->get(DeviceKey{line, id}) : DeviceNames{}});
  }
  return out;
}

std::string metricsReply(const DeviceStatus& line, const std::vector<MetricsDevice>& devices,
                         const LineHealth::Snapshot* health, const HttpFigures& http,
                         const ProcessFigures& process) {
  MetricsText out;
  // The line's figures name the line; each device's its line and id, so that
  // one query covers a fleet.
  const MetricLabels lineLabels = {{"line", line.portName}};
  const auto labelsOf = [&](const MetricsDevice& d) {
    return with(lineLabels, "id", std::to_string(d.id));
  };
  // A device counts as decoded once msSinceDecode holds a value. Its readings, relays and decode
  // age are skipped until then.
  const auto decoded = [](const MetricsDevice& d) { return d.status.msSinceDecode.has_value(); };

  out.family("zol_device_info", "gauge",
             "1 for each device of the line, with its name, location, model and firmware.");
  for (const MetricsDevice& d : devices) {
    MetricLabels info = labelsOf(d);
    // Names, model and firmware are held as Latin-1, while the content type promises UTF-8, so
    // each value is converted.
    info.emplace_back("name", latin1ToUtf8(d.names.name));
    info.emplace_back("location", latin1ToUtf8(d.names.location));
    info.emplace_back("model", latin1ToUtf8(d.record.model));
    info.emplace_back("firmware", latin1ToUtf8(d.record.firmware));
    out.sample("zol_device_info", info, 1);
  }
  out.family("zol_device_up", "gauge", "1 while the device answers the poll, else 0.");
  for (const MetricsDevice& d : devices) {
    // Only a kLive link counts as up, and every other link state gives 0.
    out.sample("zol_device_up", labelsOf(d), d.status.link == LinkState::kLive ? 1 : 0);
  }
  out.family("zol_temperature", "gauge",
             "Temperature the device measured, in the unit it shows (label unit).");
  for (const MetricsDevice& d : devices) {
    if (!decoded(d) || d.record.temperature == kErrorReading) continue;
    // Readings are held in tenths: 235 is written as 23.5. A tunit of 0 is labelled celsius and
    // any other value fahrenheit.
    out.sample("zol_temperature",
               with(labelsOf(d), "unit", d.record.tunit == 0 ? "celsius" : "fahrenheit"),
               d.record.temperature / 10.0);
  }
  out.family("zol_humidity_percent", "gauge", "Relative humidity the device measured, in percent.");
  for (const MetricsDevice& d : devices) {
    if (!decoded(d) || d.record.humidity == kErrorReading) continue;
    out.sample("zol_humidity_percent", labelsOf(d), d.record.humidity / 10.0);
  }
  out.family("zol_relay_on", "gauge", "1 while the relay is on, 0 while it is off.");
  for (const MetricsDevice& d : devices) {
    if (!decoded(d)) continue;
    // Only the exact text "ON" gives 1, and any other state text gives 0.
    out.sample("zol_relay_on", with(labelsOf(d), "relay", "1"), d.record.stateRe1 == "ON" ? 1 : 0);
    out.sample("zol_relay_on", with(labelsOf(d), "relay", "2"), d.record.stateRe2 == "ON" ? 1 : 0);
  }
  out.family("zol_seconds_since_decode", "gauge",
             "Seconds since the last poll of the device was decoded.");
  for (const MetricsDevice& d : devices) {
    if (decoded(d)) {
      // Milliseconds to seconds: 1500 becomes 1.5.
      out.sample("zol_seconds_since_decode", labelsOf(d), *d.status.msSinceDecode / 1000.0);
    }
  }
  out.family("zol_device_thread_state", "gauge",
             "1 for the state the device thread is in, 0 for the others.");
  for (const DeviceThreadState state : kStates) {
    out.sample("zol_device_thread_state", with(lineLabels, "state", deviceThreadStateName(state)),
               state == line.state ? 1 : 0);
  }
  out.family("zol_queued_writes", "gauge",
             "Settings writes waiting to be sent to the line's devices.");
  out.sample("zol_queued_writes", lineLabels, static_cast<double>(line.queuedWrites));

  // With no health snapshot, all the line counter families are left out, headers included.
  if (health) lineFamilies(out, lineLabels, *health);

  out.family("zol_process_resident_memory_bytes", "gauge", "Resident memory of the program.");
  // Each process figure may be absent. Its family header is still written, with no sample.
  if (process.residentBytes) {
    out.sample("zol_process_resident_memory_bytes", {},
               static_cast<double>(*process.residentBytes));
  }
  out.family("zol_process_open_sockets", "gauge", "Sockets the program holds open.");
  if (process.openSockets) {
    out.sample("zol_process_open_sockets", {}, static_cast<double>(*process.openSockets));
  }
  out.family("zol_http_requests_total", "counter", "HTTP requests answered, by status.");
  // These samples carry only the status label, with no line label.
  for (const auto& [code, count] : http.byStatus()) {
    out.sample("zol_http_requests_total", {{"status", std::to_string(code)}},
               static_cast<double>(count));
  }
  return out.text();
}

}  // namespace zol
