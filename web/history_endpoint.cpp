/*
 * Answers "/history.cgi". The query is split, then checked in order: known names given once each,
 * the format, from and to within range and in order, then points and the span. The first failure
 * becomes a 400 with its reason. A CSV request takes a download slot and streams through
 * historyCsvSource. Otherwise queryHistoryBuckets groups the range into buckets for the requested
 * points, which bucketsJson writes out. A history file that cannot be read is a 500 carrying its
 * error.
 */
#include "web/history_endpoint.h"

#include <cctype>
#include <charconv>
#include <optional>
#include <string>

#include "base/iso_time.h"
#include "base/json_writer.h"
#include "history/history_query.h"
#include "web/history_csv.h"

namespace zol {
namespace {

constexpr std::string_view kJson = "application/json";

Reply badRequest(std::string message) {
  return textReply(400, "text/plain; charset=US-ASCII", std::move(message));
}

// The history's error ("the history cannot be read: ...") as a sentence.
Reply cannotRead(std::string error) {
  // Only the first byte is upper-cased; an empty error gives an empty body.
  if (!error.empty())
    error[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(error[0])));
  return textReply(500, "text/plain; charset=US-ASCII", std::move(error));
}

struct Parameters {
  std::optional<std::string_view> from, to, points, format;
};

// Splits "a=1&b=2"; false and `error` on a name it does not know or one given twice.
bool split(std::string_view text, Parameters& out, std::string& error) {
  while (!text.empty()) {
    const size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    // Empty pairs, as in "a=1&&b=2" or after a trailing '&', are skipped.
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    const std::string_view name = pair.substr(0, eq);
    // A name without '=' gets an empty value and counts as given. So a bare "from" is reported as
    // not an integer rather than as missing.
    const std::string_view value = eq == std::string_view::npos ? "" : pair.substr(eq + 1);
    std::optional<std::string_view>* slot = name == "from"     ? &out.from
                                            : name == "to"     ? &out.to
                                            : name == "points" ? &out.points
                                            : name == "format" ? &out.format
                                                               : nullptr;
    if (slot == nullptr) {
      // The name is cut to 40 characters to bound the message.
      error = "Unknown parameter '" + std::string(name.substr(0, 40)) +
              "': use from, to, points and format";
      return false;
    }
    // A repeated name is refused even when both values match.
    if (*slot) {
      error = "Parameter '" + std::string(name) + "' is given twice";
      return false;
    }
    *slot = value;
  }
  return true;
}

bool integer(std::optional<std::string_view> text, const char* name, int64_t& value,
             std::string& error) {
  if (!text) {
    error = std::string("Parameter '") + name + "' is missing";
    return false;
  }
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // "12a" stops at 'a' and fails the end check. A leading '-' parses, so "-5" reaches the range
  // check as a number.
  if (text->empty() || ec != std::errc{} || end != text->data() + text->size()) {
    error = std::string("Parameter '") + name + "' is '" + std::string(text->substr(0, 40)) +
            "', not an integer";
    return false;
  }
  return true;
}

// Checked before any arithmetic on them: within these, differences cannot overflow.
bool timeParameter(std::optional<std::string_view> text, const char* name, int64_t& value,
                   std::string& error) {
  if (!integer(text, name, value, error)) return false;
  if (value < kHistoryEarliestMs || value > kHistoryLatestMs) {
    error = std::string("Parameter '") + name + "' is " + std::to_string(value) +
            ": times are ms since 1970, from 0 (1970) to " + std::to_string(kHistoryLatestMs) +
            " (the end of 9999)";
    return false;
  }
  return true;
}

DeviceKey shownDevice(const HistoryAccess& history) {
  // An empty function selects the default DeviceKey.
  return history.device ? history.device() : DeviceKey{};
}

Reply csvReply(HistoryRange range, const HistoryAccess& history) {
  // The slot is taken before the first page is read. If that read fails, the slot was already
  // moved into the download, and it is freed when the download is destroyed on return.
  std::optional<DownloadSlots::Slot> slot = history.csvDownloads->take();
  if (!slot) {
    Reply busy = textReply(503, "text/plain; charset=US-ASCII",
                           std::to_string(history.csvDownloads->limit()) +
                               " CSV downloads are under way: try again when one has ended");
    busy.extraHeaders.emplace_back("Retry-After", "10");
    return busy;
  }
  Reply reply;
  std::string error;
  if (!historyCsvSource(history.file, shownDevice(history), range, history.csvPageRows,
                        std::move(*slot), reply.chunks, error)) {
    return cannotRead(std::move(error));
  }
  reply.status = 200;
  reply.contentType = "text/csv; charset=US-ASCII";
  // For example, from=0 and to=86400000 give zol-history-0-86400000.csv.
  reply.extraHeaders.emplace_back("Content-Disposition", "attachment; filename=\"zol-history-" +
                                                             std::to_string(range.fromMs) + "-" +
                                                             std::to_string(range.toMs) + ".csv\"");
  reply.extraHeaders.emplace_back("Cache-Control", "no-store");
  return reply;
}

void relayMember(JsonObject& json, std::string_view key, RelayState state) {
  // An unused relay is null, so a client can tell "not in use" from "off".
  if (state == RelayState::kUnused) {
    json.nullMember(key);
  } else {
    json.boolMember(key, state == RelayState::kOn);
  }
}

std::string bucketsJson(HistoryRange range, const HistoryBuckets& result) {
  std::string out;
  out.reserve(160 + result.buckets.size() * 150);
  JsonObject json(out);
  json.member("from", range.fromMs);
  json.member("to", range.toMs);
  json.member("width", result.widthMs);
  json.member("gap", result.gapMs);
  json.member("resolution", historyResolutionName(result.resolution));
  // This is written straight into out after the five members above, hence the leading comma;
  // json.close() ends the object after the ']'.
  out.append(",\"buckets\":[");
  bool first = true;
  for (const HistoryBucket& b : result.buckets) {
    if (!first) out.push_back(',');
    first = false;
    // Each bucket object is written into the same string, between the commas.
    JsonObject bucket(out);
    bucket.member("t", b.timeMs);
    bucket.member("n", b.readings);
    bucket.member("tMin", b.temperatureMin);
    bucket.member("tMax", b.temperatureMax);
    bucket.tenthsMember("tMean", b.temperatureMean);
    bucket.member("hMin", b.humidityMin);
    bucket.member("hMax", b.humidityMax);
    bucket.tenthsMember("hMean", b.humidityMean);
    relayMember(bucket, "relay1", b.relay1);
    relayMember(bucket, "relay2", b.relay2);
    bucket.close();
  }
  out.push_back(']');
  json.close();
  return out;
}

}  // namespace

Reply historyEndpoint(std::string_view parameters, const HistoryAccess& history, int64_t nowMs) {
  Parameters p;
  std::string error;
  if (!split(parameters, p, error)) return badRequest(error);
  // An absent format means JSON.
  const bool csv = p.format && *p.format == "csv";
  if (p.format && !csv && *p.format != "json") {
    return badRequest("Parameter 'format' is '" + std::string(p.format->substr(0, 40)) +
                      "': use json or csv");
  }
  HistoryRange range;
  if (!timeParameter(p.from, "from", range.fromMs, error) ||
      !timeParameter(p.to, "to", range.toMs, error)) {
    return badRequest(error);
  }
  // Equal times are refused as well: such a range would be empty.
  if (range.fromMs >= range.toMs) {
    return badRequest("'from' must be before 'to' (times in ms since 1970)");
  }
  // For example, from=1000 and to=2000 give a span of 1000 ms.
  const int64_t span = range.toMs - range.fromMs;
  if (csv) {
    // 31 days is 2678400000 ms. A span of exactly that is allowed; one more millisecond is
    // refused.
    if (span > kMaxCsvRangeMs) return badRequest("A CSV download covers at most 31 days");
    // A CSV download ignores points, but a points value that is given must still be an integer.
    if (p.points) {
      int64_t ignored = 0;
      if (!integer(p.points, "points", ignored, error)) return badRequest(error);
    }
    return csvReply(range, history);
  }
  int64_t points = 0;
  // For JSON, points is required: leaving it out is reported as missing.
  if (!integer(p.points, "points", points, error)) return badRequest(error);
  if (points < 1 || points > kMaxHistoryPoints) {
    return badRequest("Parameter 'points' is " + std::to_string(points) + ": ask for 1 to " +
                      std::to_string(kMaxHistoryPoints));
  }
  // Points are checked before the span, so a request with both wrong reports points. 3660 days is
  // 316224000000 ms.
  if (span > kMaxHistoryRangeMs) return badRequest("A range covers at most 3660 days");
  HistoryBuckets result;
  // The current time and the days of raw readings kept go to the query along with the range. The
  // resolution it chose comes back in the result.
  if (!queryHistoryBuckets(history.file, shownDevice(history), range, static_cast<int>(points),
                           nowMs, history.rawDays, result, error)) {
    return cannotRead(std::move(error));
  }
  Reply reply = textReply(200, kJson, bucketsJson(range, result));
  // The readings keep changing, so the reply is not cached.
  reply.extraHeaders.emplace_back("Cache-Control", "no-store");
  return reply;
}

}  // namespace zol
