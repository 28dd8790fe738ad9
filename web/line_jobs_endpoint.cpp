// The jobs on the whole line, from the site's console: "/line_scan.cgi"
// (POST first, last, timeout in ms) scans a range of ids, "/commission.cgi"
// (POST factory, id) gives a new device its address, "/line_job_cancel.cgi"
// ends the one under way, and "/line_job.cgi" (GET) tells how it goes.
#include <charconv>
#include <string>

#include "base/json_writer.h"
#include "device/bus_scan.h"
#include "web/console_endpoints.h"
#include "web/routes.h"

namespace zol {
namespace {

// Every refusal in this file goes through here, as Latin-1 plain text with the given status.
Reply plain(unsigned status, std::string message) {
  return textReply(status, kLatin1Text, std::move(message));
}

// A decimal number in [minimum, maximum], or `fallback` when the form has none.
bool formNumber(std::string_view form, std::string_view name, int minimum, int maximum,
                int fallback, int& value) {
  const std::string text = formValue(form, name);
  // A missing or blank field takes `fallback` with no range check, so each caller's fallback must
  // already lie in [minimum, maximum].
  if (text.empty()) {
    value = fallback;
    return true;
  }
  // from_chars takes no '+' and no spaces. The end check refuses trailing text, so "12a" fails,
  // while "300" parses but fails the range check for ids.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size() && value >= minimum &&
         value <= maximum;
}

// The device thread's state is checked before the job is offered. When nothing is polled, the
// answer is 503 even if a job is recorded. A refused request gives 409, and success gives an empty
// HTML 200.
Reply start(DeviceState& state, const LineJobRequest& job) {
  if (state.status().state != DeviceThreadState::kPolling) {
    return plain(503, "No line is polled now; nothing was started");
  }
  if (!state.requestLineJob(job)) {
    return plain(409, "Another job on the line is under way; nothing was started");
  }
  return textReply(200, kLatin1Html, "");
}

// The "lines" and "found" arrays are built by hand and added raw. A comma goes before each element
// once the text holds more than the opening "[". The found ids are written as bare numbers, for
// example [3,17].
std::string reportJson(const LineJobReport& r) {
  std::string out;
  JsonObject json(out);
  json.member("number", static_cast<int64_t>(r.number));
  json.member("kind", r.kind == LineJobKind::kScan ? "scan" : "commission");
  json.boolMember("running", r.running);
  json.boolMember("cancelled", r.cancelled);
  json.boolMember("succeeded", r.succeeded);
  json.member("done", r.done);
  json.member("total", r.total);
  std::string lines = "[";
  for (const std::string& line : r.lines) {
    if (lines.size() > 1) lines.push_back(',');
    appendJsonString(lines, line);
  }
  lines.push_back(']');
  json.rawMember("lines", lines);
  json.member("outcome", r.outcome);
  std::string found = "[";
  for (const uint8_t id : r.found) {
    if (found.size() > 1) found.push_back(',');
    found += std::to_string(id);
  }
  found.push_back(']');
  json.rawMember("found", found);
  json.close();
  return out;
}

}  // namespace

Reply lineScanEndpoint(const RouteCall& call) {
  // With an empty form this scans kFirstSlaveId to kLastSlaveId at 100 ms. With "first=10" it
  // scans 10 to kLastSlaveId. The uint8_t casts below are safe only because of these range checks.
  int first = 0, last = 0, timeout = 0;
  if (!formNumber(call.parameters, "first", kFirstSlaveId, kLastSlaveId, kFirstSlaveId, first) ||
      !formNumber(call.parameters, "last", kFirstSlaveId, kLastSlaveId, kLastSlaveId, last) ||
      first > last) {
    return plain(400, "The ids to scan must run from 1 to 247, the first not above the last");
  }
  // The lower bound comes from kMinScanTimeout, while the message states 20. The two must be kept
  // alike.
  if (!formNumber(call.parameters, "timeout", static_cast<int>(kMinScanTimeout.count()), 1000, 100,
                  timeout)) {
    return plain(400, "The time-out must be 20 to 1000 ms");
  }
  LineJobRequest job;
  job.kind = LineJobKind::kScan;
  job.firstId = static_cast<uint8_t>(first);
  job.lastId = static_cast<uint8_t>(last);
  job.timeout = std::chrono::milliseconds(timeout);
  return start(call.context.state, job);
}

Reply commissionEndpoint(const RouteCall& call) {
  int factory = 0, id = 0;
  // The factory address defaults to 1 and the new id to 0. Only the new id accepts 0, which is
  // passed on as newId 0.
  if (!formNumber(call.parameters, "factory", kFirstSlaveId, kLastSlaveId, 1, factory) ||
      !formNumber(call.parameters, "id", 0, kLastSlaveId, 0, id)) {
    return plain(400, "The addresses must be 1 to 247 (the new one 0 or none: the lowest free)");
  }
  LineJobRequest job;
  job.kind = LineJobKind::kCommission;
  job.factoryId = static_cast<uint8_t>(factory);
  job.newId = static_cast<uint8_t>(id);
  return start(call.context.state, job);
}

Reply lineJobCancelEndpoint(const RouteCall& call) {
  // Answers 200 whether or not a job was under way, because the call's outcome is not looked at.
  call.context.state.cancelLineJob();
  return textReply(200, kLatin1Html, "");
}

Reply lineJobEndpoint(const RouteCall& call) {
  Reply reply = textReply(200, "application/json; charset=ISO-8859-1",
                          reportJson(call.context.state.lineJob()));
  // no-store keeps a browser that polls the progress from being given a cached report.
  reply.extraHeaders.emplace_back("Cache-Control", "no-store");
  return reply;
}

}  // namespace zol
