/*
 * Turns the three parameter-file routes into replies: an export download, a check that lists a
 * file's problems or its differences from the device, and an apply that starts a write or reports
 * how far it got. parameterEndpoint picks the route by document and calls the ParameterTransfer,
 * and previewJson and stateJson render its results. Both use appendDifference for each key's row
 * and build their arrays by hand. Each JSON reply carries no-store, so browsers keep no copy of a
 * file or state.
 */
#include "web/parameter_endpoints.h"

#include <string>

#include "base/json_writer.h"
#include "web/console_endpoints.h"

namespace zol {
namespace {

Reply json(unsigned status, std::string body) {
  // The file holds UTF-8 texts (model, firmware): so do these replies.
  Reply reply = textReply(status, "application/json; charset=utf-8", std::move(body));
  reply.extraHeaders.emplace_back("Cache-Control", "no-store");
  return reply;
}

Reply text(unsigned status, std::string message) {
  return textReply(status, kLatin1Text, std::move(message));
}

void appendDifference(JsonObject& json, const TransferDifference& d) {
  json.member("key", d.key);
  // kNoDisplaySet marks a difference that belongs to no display set, so it is written as JSON null
  // rather than as the marker's number.
  if (d.set == kNoDisplaySet) {
    json.nullMember("set");
  } else {
    json.member("set", d.set);
  }
  json.member("device", d.device);
  json.member("file", d.file);
  json.boolMember("lineKey", d.lineKey);
}

std::string problemsJson(const std::vector<std::string>& problems) {
  std::string out = "[";
  for (size_t i = 0; i < problems.size(); ++i) {
    if (i) out.push_back(',');
    appendJsonString(out, problems[i]);
  }
  out.push_back(']');
  return out;
}

std::string previewJson(const TransferPreview& p) {
  std::string out;
  JsonObject json(out);
  json.boolMember("accepted", p.problems.empty());
  json.rawMember("problems", problemsJson(p.problems));
  json.member("fileModel", p.fileModel);
  json.member("deviceModel", p.deviceModel);
  json.member("saved", p.saved);
  std::string list = "[";
  // Each item gets its own JsonObject over the list string and is closed before the next comma is
  // added, so two differences give [{...},{...}] and none gives [].
  for (size_t i = 0; i < p.differences.size(); ++i) {
    if (i) list.push_back(',');
    JsonObject item(list);
    appendDifference(item, p.differences[i]);
    item.close();
  }
  list.push_back(']');
  json.rawMember("differences", list);
  json.close();
  return out;
}

std::string stateJson(const TransferState& s) {
  std::string out;
  JsonObject json(out);
  json.boolMember("running", s.running);
  json.boolMember("finished", s.finished);
  json.member("done", static_cast<int64_t>(s.done));
  json.member("total", static_cast<int64_t>(s.total));
  json.boolMember("readingBack", s.readingBack);
  std::string list = "[";
  for (size_t i = 0; i < s.results.size(); ++i) {
    const TransferResult& r = s.results[i];
    if (i) list.push_back(',');
    JsonObject item(list);
    appendDifference(item, r.change);
    item.member("outcome", r.outcome);
    // Without a read-back there is no shown value to report, so null takes its place.
    if (r.readBack) {
      item.member("shown", r.shown);
    } else {
      item.nullMember("shown");
    }
    item.member("reason", r.reason);
    item.close();
  }
  list.push_back(']');
  json.rawMember("results", list);
  json.member("summary", s.summary);
  json.close();
  return out;
}

}  // namespace

Reply parameterEndpoint(std::string_view document, std::string_view method, std::string_view query,
                        std::string_view body, ParameterTransfer& transfer, uint8_t device) {
  if (document == "/settings_file.cgi") {
    std::string name, file, message;
    if (!transfer.exportFile(name, file, message, device)) return text(409, message);
    Reply reply = json(200, std::move(file));
    // The name holds only letters, digits, '-', '_' and '.'.
    reply.extraHeaders.emplace_back("Content-Disposition", "attachment; filename=\"" + name + "\"");
    return reply;
  }
  if (document == "/settings_check.cgi") {
    const TransferPreview preview = transfer.preview(body, device);
    // An empty problem list means the file is accepted, which gives 200. Any problem gives 422
    // with the same JSON, whose accepted member is then false.
    return json(preview.problems.empty() ? 200 : 422, previewJson(preview));
  }
  // "/settings_apply.cgi"
  if (method == "GET") return json(200, stateJson(transfer.applyState()));
  // Any other document is treated as the apply route. Past the GET, a request starts a write, and
  // a malformed line_keys list refuses it before the transfer is touched.
  std::string message;
  LineKeys include;
  if (!parseLineKeys(formValue(query, "line_keys"), include, message)) {
    return text(422, "Nothing was written: " + message);
  }
  // busy tells two refused starts apart: 409 when an apply is already running, 422 when the file
  // itself is refused.
  bool busy = false;
  if (!transfer.startApply(body, include, message, busy, device))
    return text(busy ? 409 : 422, message);
  // 202 because the write goes on after the reply. A client follows it with GET, starting from the
  // state returned here.
  return json(202, stateJson(transfer.applyState()));
}

}  // namespace zol
