// What the server has answered since it started, counted by status, for the
// metrics reply. Workers count at once; a scrape reads without stopping them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

namespace zol {

class HttpFigures {
 public:
  void count(unsigned status) {
    if (status < counts_.size()) counts_[status].fetch_add(1, std::memory_order_relaxed);
  }
  // The statuses answered at least once, lowest first, with their counts.
  std::vector<std::pair<unsigned, uint64_t>> byStatus() const {
    std::vector<std::pair<unsigned, uint64_t>> out;
    for (unsigned status = 0; status < counts_.size(); ++status) {
      const uint64_t n = counts_[status].load(std::memory_order_relaxed);
      if (n > 0) out.emplace_back(status, n);
    }
    return out;
  }

 private:
  std::array<std::atomic<uint64_t>, 600> counts_{};
};

}  // namespace zol
