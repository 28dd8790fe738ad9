/*
 * Builds exposition text in one string that only grows. family writes the HELP and TYPE lines, and
 * sample writes one line of name, optional braced labels and value. The caller sets the order, so
 * a family's samples must follow its family call.
 */
#include "web/metrics_text.h"

#include <charconv>
#include <cmath>

namespace zol {
namespace {

// Backslash and newline are always escaped. A double quote is escaped only when `quotes` is set,
// for label values, because HELP text is not quoted.
void appendEscaped(std::string& out, std::string_view text, bool quotes) {
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quotes) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

}  // namespace

std::string metricValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buffer[32];
  // to_chars without a format gives the shortest text that reads back the same: 0.1 becomes "0.1",
  // 1.0 becomes "1". Should it fail, "NaN" is written.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : "NaN";
}

void MetricsText::family(std::string_view name, std::string_view type, std::string_view help) {
  text_.append("# HELP ").append(name).append(" ");
  appendEscaped(text_, help, false);
  text_.append("\n# TYPE ").append(name).append(" ").append(type).append("\n");
}

void MetricsText::sample(std::string_view name, const MetricLabels& labels, double value) {
  text_.append(name);
  // With no labels the braces are left out, giving for example "zol_queued_writes 0".
  if (!labels.empty()) {
    text_ += '{';
    for (size_t i = 0; i < labels.size(); ++i) {
      if (i > 0) text_ += ',';
      text_.append(labels[i].first).append("=\"");
      appendEscaped(text_, labels[i].second, true);
      text_ += '"';
    }
    text_ += '}';
  }
  text_.append(" ").append(metricValue(value)).append("\n");
}

}  // namespace zol
