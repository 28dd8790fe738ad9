/*
 * Turns the write ledger into JSON. writesReply wraps every entry in a {"writes":[...]} array.
 * writesEndpoint returns that whole list, or, given an id in the query, looks that one change up
 * and returns it alone. Both paths use entryJson, which substitutes the status's slave id when an
 * entry's device is 0.
 */
#include "web/writes_endpoint.h"

#include <charconv>

#include "base/json_writer.h"
#include "web/console_endpoints.h"

namespace zol {
namespace {

void entryJson(std::string& out, const WriteEntry& entry, uint8_t defaultId) {
  JsonObject json(out);
  json.member("id", static_cast<int64_t>(entry.id));
  json.member("key", entry.row->key);
  // Entries not tied to a display set get a JSON null for "set" instead of a number.
  if (entry.set == kNoDisplaySet) {
    json.nullMember("set");
  } else {
    json.member("set", entry.set);
  }
  json.member("value", entry.value);
  json.member("fate", writeFateName(entry.fate));
  json.member("message", entry.message);
  json.optionalMember("deviceValue", entry.deviceValue);
  json.member("at", entry.atMs);
  json.member("source", writeSourceName(entry.source));
  // The device's id on the line (0 only before any device was found).
  json.member("device", entry.device != 0 ? entry.device : defaultId);
  json.close();
}

}  // namespace

std::string writesReply(const std::vector<WriteEntry>& entries, uint8_t defaultId) {
  std::string out = "{\"writes\":[";
  // Rough size guess of 140 bytes per entry: ten entries reserve 1464 bytes.
  out.reserve(64 + entries.size() * 140);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) out.push_back(',');
    entryJson(out, entries[i], defaultId);
  }
  out += "]}";
  return out;
}

Reply writesEndpoint(std::string_view parameters, const DeviceState& state) {
  if (parameters.empty())
    return textReply(200, kLatin1Html, writesReply(state.writeEntries(), state.status().slaveId));
  const std::string text = formValue(parameters, "id");
  uint64_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  // Parsing "7x" yields 7 but stops at 'x', so it is refused. Out-of-range numbers also fail with
  // a 400.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
    return textReply(400, kLatin1Text, "id must be a change's number, as X-ZOL-Write-Id gives it");
  }
  const std::optional<WriteEntry> entry = state.writeEntry(id);
  // The id is echoed as the caller typed it.
  if (!entry) return textReply(404, kLatin1Text, "No change has the id " + text);
  std::string out;
  entryJson(out, *entry, state.status().slaveId);
  return textReply(200, kLatin1Html, std::move(out));
}

}  // namespace zol
