// Text in the Prometheus exposition format, version 0.0.4: each family's HELP
// and TYPE lines, then its samples, with label values escaped as the format
// asks, so that no device name or port can break a line.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zol {

using MetricLabels = std::vector<std::pair<std::string_view, std::string>>;

class MetricsText {
 public:
  // Starts a family; `type` is "gauge", "counter", "summary" or "untyped".
  void family(std::string_view name, std::string_view type, std::string_view help);
  // One sample; `name` may carry a suffix of its family ("_sum", "_count").
  void sample(std::string_view name, const MetricLabels& labels, double value);

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// A number as the format writes it: the shortest form that reads back the
// same, "NaN", "+Inf" or "-Inf".
std::string metricValue(double value);

}  // namespace zol
