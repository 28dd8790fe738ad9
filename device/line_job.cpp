/*
 * Lets one line job wait or run at a time. request() queues it and opens a fresh report whose
 * number is one past the last, and take() hands the queued request over exactly once.
 */
#include "device/line_job.h"

namespace zol {

bool LineJobs::request(const LineJobRequest& request) {
  if (waiting_ || report_.running) return false;
  waiting_ = request;
  cancelAsked_ = false;
  const uint64_t number = report_.number + 1;
  report_ = LineJobReport{};
  report_.number = number;
  report_.kind = request.kind;
  report_.running = true;
  return true;
}

std::optional<LineJobRequest> LineJobs::take() {
  std::optional<LineJobRequest> taken = waiting_;
  waiting_.reset();
  return taken;
}

}  // namespace zol
