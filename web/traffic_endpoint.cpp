// "/traffic.cgi": the health of the serial line and the last frames on it.
//   {"since":ms,                     counting began (start or the last reset)
//    "rows":[{"name":"0 register","function":4,"first":0,"count":1,
//             "requests":..,"good":..,"timeouts":..,"crcErrors":..,"exceptions":..,
//             "wrongId":..,"wrongFunction":..,"wrongCount":..,"wrongEcho":..,
//             "portErrors":..,"lastReplyUs":..|null,"p95ReplyUs":..|null,
//             "worst":false}, ...],  the poll's blocks, then "write" and "version";
//                                    "worst" marks the row failing most often
//    "frames":[{"t":us,"dir":"tx"|"rx","length":8,"hex":"09 03 00 64 ..."}, ...]}
//                                    oldest first, t in µs since the epoch
//   ?format=text   the frames as a download, one line each:
//     "2026-12-16T09:07:07.123456Z tx 09 03 00 64 00 11 c4 8e"
// "/traffic_reset.cgi" (POST, behind the login): counting starts again.
#include <string>

#include "base/iso_time.h"
#include "base/json_writer.h"
#include "device/line_health.h"
#include "link/frame_trace.h"
#include "web/routes.h"

namespace zol {
namespace {

// The row failing most often, by share of its requests; none when none fails.
size_t worstRow(const LineHealth::Snapshot& rows) {
  // rows.size() stands for no row. The first failing row is taken, and after it only a strictly
  // greater share replaces it, so ties keep the earlier row. For example, with 3 failures in 10
  // requests (0.3) and 1 in 2 (0.5), the second row wins.
  size_t worst = rows.size();
  double worstShare = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    // Rows with no requests are skipped, so the division below never divides by zero.
    if (rows[i].requests == 0 || rows[i].failures() == 0) continue;
    const double share =
        static_cast<double>(rows[i].failures()) / static_cast<double>(rows[i].requests);
    if (worst == rows.size() || share > worstShare) {
      worst = i;
      worstShare = share;
    }
  }
  return worst;
}

void appendHex(std::string& out, const TracedFrame& frame) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < frame.size; ++i) {
    if (i > 0) out.push_back(' ');
    // Each byte becomes two lowercase hex digits, high nibble first: 0xc4 gives "c4". Bytes are
    // separated by single spaces.
    out.push_back(kHex[frame.bytes[i] >> 4]);
    out.push_back(kHex[frame.bytes[i] & 0x0F]);
  }
  // Only frame.size bytes are printed. When the frame's length is larger, " ..." marks the bytes
  // not shown.
  if (frame.length > frame.size) out.append(" ...");
}

std::string framesText(const std::vector<TracedFrame>& frames) {
  std::string out;
  out.reserve(frames.size() * 64);
  for (const TracedFrame& frame : frames) {
    appendIsoTime(out, frame.timeUs, 6);
    // Each line holds the time, the direction and the bytes; CRLF ends every line, including the
    // last.
    out += frame.sent ? " tx " : " rx ";
    appendHex(out, frame);
    out += "\r\n";
  }
  return out;
}

std::string trafficJson(const LineHealth& health, const FrameTrace& trace) {
  // The rows and frames are taken once into locals, so the worst mark and the counts written come
  // from the same snapshot.
  const LineHealth::Snapshot rows = health.snapshot();
  const std::vector<TracedFrame> frames = trace.frames();
  const size_t worst = worstRow(rows);
  std::string out;
  // The reserve is only an estimate of the reply's size; the string still grows past it when
  // needed.
  out.reserve(8000 + frames.size() * 80);
  JsonObject json(out);
  json.member("since", health.since());
  // The arrays are written by hand inside the open object, and the leading comma follows the
  // "since" member written just before.
  out.append(",\"rows\":[");
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out.push_back(',');
    const LineCounts& c = rows[i];
    JsonObject row(out);
    row.member("name", lineRowName(i));
    // Rows past kRegisterBlocks, such as "write" and "version", have no block, so function, first
    // and count are left out for them.
    if (i < kRegisterBlocks.size()) {
      row.member("function", kRegisterBlocks[i].functionCode);
      row.member("first", kRegisterBlocks[i].firstRegister);
      row.member("count", kRegisterBlocks[i].count);
    }
    row.member("requests", static_cast<int64_t>(c.requests));
    row.member("good", static_cast<int64_t>(c.good));
    row.member("timeouts", static_cast<int64_t>(c.timeouts));
    row.member("crcErrors", static_cast<int64_t>(c.crcErrors));
    row.member("exceptions", static_cast<int64_t>(c.exceptions));
    row.member("wrongId", static_cast<int64_t>(c.wrongId));
    row.member("wrongFunction", static_cast<int64_t>(c.wrongFunction));
    row.member("wrongCount", static_cast<int64_t>(c.wrongCount));
    row.member("wrongEcho", static_cast<int64_t>(c.wrongEcho));
    row.member("portErrors", static_cast<int64_t>(c.portErrors));
    row.optionalMember("lastReplyUs", c.lastReplyUs);
    row.optionalMember("p95ReplyUs", c.p95ReplyUs);
    // At most one row is marked. When nothing fails, worst equals rows.size() and every row gets
    // false.
    row.boolMember("worst", i == worst);
    row.close();
  }
  out.append("],\"frames\":[");
  for (size_t i = 0; i < frames.size(); ++i) {
    if (i > 0) out.push_back(',');
    JsonObject frame(out);
    frame.member("t", frames[i].timeUs);
    frame.member("dir", frames[i].sent ? "tx" : "rx");
    frame.member("length", static_cast<int64_t>(frames[i].length));
    std::string hex;
    appendHex(hex, frames[i]);
    frame.member("hex", hex);
    frame.close();
  }
  out.push_back(']');
  json.close();
  return out;
}

}  // namespace

Reply trafficEndpoint(const RouteCall& call) {
  const std::string_view parameters = call.parameters;
  const LineHealth& health = *call.context.health;
  const FrameTrace& trace = *call.context.trace;
  // Parameters are matched whole. Only exactly "format=text" gives the download, "" or
  // "format=json" give JSON, and anything else gets 400.
  if (parameters == "format=text") {
    Reply reply = textReply(200, "text/plain; charset=US-ASCII", framesText(trace.frames()));
    // "attachment" with a file name makes the browser save the frames as a file instead of showing
    // them.
    reply.extraHeaders.emplace_back("Content-Disposition",
                                    "attachment; filename=\"zol-frames.txt\"");
    // no-store keeps a browser from reusing an earlier copy of the trace, which changes between
    // requests.
    reply.extraHeaders.emplace_back("Cache-Control", "no-store");
    return reply;
  }
  if (!parameters.empty() && parameters != "format=json") {
    return textReply(400, "text/plain; charset=US-ASCII",
                     "Use /traffic.cgi or /traffic.cgi?format=text");
  }
  // The JSON reply also carries no-store, so each fetch reads fresh counts and frames.
  Reply reply = textReply(200, "application/json", trafficJson(health, trace));
  reply.extraHeaders.emplace_back("Cache-Control", "no-store");
  return reply;
}

Reply trafficResetEndpoint(const RouteCall& call) {
  // Only the line counts are reset here; the frame trace is left as it is.
  call.context.health->reset();
  return textReply(200, "text/plain; charset=US-ASCII", "Counting starts again");
}

}  // namespace zol
