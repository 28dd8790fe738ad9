#include "web/writes_endpoint.h"

#include "base/json_writer.h"

namespace zol {

std::string writesReply(const std::vector<WriteEntry>& entries) {
  std::string out = "{\"writes\":[";
  out.reserve(64 + entries.size() * 128);
  for (size_t i = 0; i < entries.size(); ++i) {
    const WriteEntry& entry = entries[i];
    if (i) out.push_back(',');
    JsonObject json(out);
    json.member("id", static_cast<int64_t>(entry.id));
    json.member("key", entry.row->key);
    if (entry.set == kNoSet) {
      json.nullMember("set");
    } else {
      json.member("set", entry.set);
    }
    json.member("value", entry.value);
    json.member("fate", writeFateName(entry.fate));
    json.member("message", entry.message);
    json.optionalMember("deviceValue", entry.deviceValue);
    json.member("at", entry.atMs);
    json.close();
  }
  out += "]}";
  return out;
}

}  // namespace zol
