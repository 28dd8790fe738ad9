/*
 * Serves the console documents. The GET ones return the console's view or its log lines as JSON,
 * and the rest read form fields, call the Console and answer 200 with an empty body on success or
 * 409 with the console's message. Every number is checked against a closed range before any
 * console call, so bad input gets 400 and reaches no console.
 */
#include "web/console_endpoints.h"

#include <charconv>
#include <string>

#include "base/json_writer.h"
#include "base/percent_decode.h"

namespace zol {
namespace {

// A page asks for at most this many log lines at once.
constexpr size_t kLogLinesPerReply = 500;

Reply text(unsigned status, std::string message) {
  return textReply(status, kLatin1Text, std::move(message));
}

Reply json(std::string body) {
  // The charset matches the Latin-1 text replies, and no-store makes each poll fetch fresh state.
  Reply reply = textReply(200, "application/json; charset=ISO-8859-1", std::move(body));
  reply.extraHeaders.emplace_back("Cache-Control", "no-store");
  return reply;
}

// A decimal number in [minimum, maximum], nothing else.
bool parseNumber(std::string_view text, int64_t minimum, int64_t maximum, int64_t& value) {
  if (text.empty()) return false;
  // from_chars takes a leading minus but no plus or spaces, and end must reach the text's end, so
  // "12x" fails, as do values out of range and text that overflows int64_t.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size() && value >= minimum &&
         value <= maximum;
}

void appendStringArray(std::string& out, const std::vector<std::string>& items) {
  out.push_back('[');
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out.push_back(',');
    appendJsonString(out, items[i]);
  }
  out.push_back(']');
}

std::string viewJson(const ConsoleView& v) {
  // Key names follow this code rather than ConsoleView: serialLabel goes out as "label" and
  // autoConnect as "auto".
  std::string out = "{\"ports\":";
  appendStringArray(out, v.ports);
  out += ",\"chosenPort\":";
  appendJsonString(out, v.chosenPort);
  out += ",\"label\":";
  appendJsonString(out, v.serialLabel);
  out += ",\"baud\":" + std::to_string(v.line.baudRate);
  out += ",\"parity\":" + std::to_string(v.line.parityCode);
  out += ",\"stopBits\":" + std::to_string(v.line.stopBitsCode);
  out += ",\"dataBits\":" + std::to_string(v.line.dataBits);
  out += ",\"ids\":[";
  for (size_t i = 0; i < v.ids.size(); ++i) {
    if (i) out.push_back(',');
    // to_string on a uint8_t writes the number, because the value is promoted to int; the same
    // holds for probing.
    out += std::to_string(v.ids[i]);
  }
  out += "],\"progressMin\":" + std::to_string(v.progressMin);
  out += ",\"progressMax\":" + std::to_string(v.progressMax);
  out += ",\"progress\":" + std::to_string(v.progress);
  out += std::string(",\"searchEnabled\":") + (v.searchEnabled ? "true" : "false");
  out += std::string(",\"startEnabled\":") + (v.startEnabled ? "true" : "false");
  out += std::string(",\"auto\":") + (v.autoConnect ? "true" : "false");
  out += ",\"probing\":" + std::to_string(v.probing);
  out.push_back('}');
  return out;
}

std::string logJson(const std::vector<LogEntry>& lines, uint64_t after) {
  std::string out = "{\"last\":" + std::to_string(lines.empty() ? after : lines.back().seq);
  out += ",\"lines\":[";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back(',');
    out += "{\"seq\":" + std::to_string(lines[i].seq) + ",\"text\":";
    appendJsonString(out, lines[i].text);
    out.push_back('}');
  }
  out += "]}";
  return out;
}

Reply outcome(bool done, const std::string& message) {
  // On success the body is empty; on refusal it is the console's message.
  return done ? text(200, "") : text(409, message);
}

Reply serialEndpoint(std::string_view form, Console& console) {
  int64_t baud = 0, parity = 0, stopBits = 0, dataBits = 0;
  // A missing field yields empty text, which parseNumber rejects, so each field must be present
  // and in range.
  if (!parseNumber(formValue(form, "baud"), 1, 4000000, baud) ||
      !parseNumber(formValue(form, "parity"), 0, 2, parity) ||
      !parseNumber(formValue(form, "stopBits"), 0, 2, stopBits) ||
      !parseNumber(formValue(form, "dataBits"), 5, 8, dataBits)) {
    return text(400,
                "Serial parameters need baud (a number), parity 0, 1 or 2, stopBits 0, 1 or 2 "
                "and dataBits 5 to 8");
  }
  LineParameters line;
  line.baudRate = static_cast<int32_t>(baud);
  line.parityCode = static_cast<uint8_t>(parity);
  line.stopBitsCode = static_cast<uint8_t>(stopBits);
  line.dataBits = static_cast<uint8_t>(dataBits);
  std::string message;
  return outcome(console.setSerialParameters(line, message), message);
}

Reply searchEndpoint(std::string_view form, Console& console) {
  const std::string port = formValue(form, "port");
  if (port.empty()) return text(400, "Search needs a port name");
  int64_t id = 0;
  const std::string idText = formValue(form, "id");
  // An absent id stays 0, which search reads as every id; a present one must be 1 to 247.
  if (!idText.empty() && !parseNumber(idText, 1, 247, id)) {
    return text(400, "'" + idText + "' is not a Modbus ID from 1 to 247");
  }
  std::string message;
  return outcome(console.search(port, static_cast<uint8_t>(id), message), message);
}

}  // namespace

std::string formValue(std::string_view form, std::string_view name) {
  // The loop splits on '&' and takes the first pair whose name matches exactly; names are not
  // decoded, and a pair without '=' never matches.
  while (!form.empty()) {
    const size_t amp = form.find('&');
    const std::string_view pair = form.substr(0, amp);
    const size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
      std::string raw(pair.substr(eq + 1));
      for (char& c : raw) {
        // '+' becomes a space before percent decoding, so %2B still yields a literal plus.
        if (c == '+') c = ' ';
      }
      return percentDecode(raw);
    }
    if (amp == std::string_view::npos) break;
    form.remove_prefix(amp + 1);
  }
  return {};
}

Reply consoleEndpoint(std::string_view document, std::string_view /*method*/,
                      std::string_view parameters, Console& console) {
  if (document == "/console.cgi") return json(viewJson(console.view()));
  if (document == "/log.cgi") {
    int64_t after = 0;
    const std::string afterText = formValue(parameters, "after");
    // A missing after counts as 0, which gives the oldest lines; at most kLogLinesPerReply come
    // back, and the page asks again from last.
    if (!afterText.empty() && !parseNumber(afterText, 0, INT64_MAX, after)) {
      return text(400, "'after' must be a log line number");
    }
    const auto from = static_cast<uint64_t>(after);
    return json(logJson(console.logAfter(from, kLogLinesPerReply), from));
  }

  // The rest are POST only: the routes table sent no other method here.
  std::string message;
  if (document == "/rescan.cgi") return outcome(console.rescan(message), message);
  if (document == "/serial.cgi") return serialEndpoint(parameters, console);
  if (document == "/search.cgi") return searchEndpoint(parameters, console);
  if (document == "/start.cgi") return outcome(console.start(message), message);
  if (document == "/search_cancel.cgi") return outcome(console.cancelSearch(message), message);
  // Any document not matched above, /stop.cgi among them, calls stop.
  return outcome(console.stop(message), message);
}

}  // namespace zol
