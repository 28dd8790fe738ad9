// A job on the whole line that the device thread runs between two rounds,
// one at a time: a scan of a range of ids, or the commissioning of a new
// device that ships at a factory address. The site starts one, follows its
// progress and may cancel it. Not locked: DeviceState holds it under its lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zol {

enum class LineJobKind { kScan, kCommission };

struct LineJobRequest {
  LineJobKind kind = LineJobKind::kScan;
  // The scan: ids first..last, each asked once with its own time-out.
  uint8_t firstId = 1;
  uint8_t lastId = 247;
  std::chrono::milliseconds timeout{100};
  // The commissioning: the device at `factoryId` gets `newId` (0: the
  // lowest id that no device of the line uses and none answers).
  uint8_t factoryId = 1;
  uint8_t newId = 0;
};

struct LineJobReport {
  uint64_t number = 0;  // 0: no job yet
  LineJobKind kind = LineJobKind::kScan;
  bool running = false;
  bool cancelled = false;
  bool succeeded = false;
  int done = 0;  // ids asked so far
  int total = 0;
  std::vector<std::string> lines;  // what it found and did, in order
  std::string outcome;             // the last word, once it ended
  std::vector<uint8_t> found;      // the devices it found (a scan) or made (a commissioning)
};

class LineJobs {
 public:
  // False when a job is waiting or running: one at a time.
  bool request(const LineJobRequest& request);
  std::optional<LineJobRequest> take();
  void cancel() { cancelAsked_ = true; }
  bool cancelAsked() const { return cancelAsked_; }
  bool pending() const { return waiting_.has_value(); }
  LineJobReport& report() { return report_; }
  const LineJobReport& report() const { return report_; }

 private:
  std::optional<LineJobRequest> waiting_;
  bool cancelAsked_ = false;
  LineJobReport report_;
};

}  // namespace zol
