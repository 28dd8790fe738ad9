// A bound on the downloads under way at once: each holds a slot, given back
// when the slot is destroyed, however the download ends.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

namespace zol {

class DownloadSlots {
 public:
  class Slot {
   public:
    Slot(Slot&& other) noexcept = default;
    Slot& operator=(Slot&& other) noexcept {
      release();
      count_ = std::move(other.count_);
      return *this;
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { release(); }

   private:
    friend class DownloadSlots;
    explicit Slot(std::shared_ptr<std::atomic<int>> count) : count_(std::move(count)) {}
    void release() {
      if (count_) count_->fetch_sub(1);
      count_.reset();
    }
    // Shared, so that a slot may outlive the bound it came from.
    std::shared_ptr<std::atomic<int>> count_;
  };

  explicit DownloadSlots(int limit) : limit_(limit) {}

  // A slot, or none while `limit` are held.
  std::optional<Slot> take() {
    int held = count_->load();
    do {
      if (held >= limit_) return std::nullopt;
    } while (!count_->compare_exchange_weak(held, held + 1));
    return Slot(count_);
  }
  int held() const { return count_->load(); }
  int limit() const { return limit_; }

 private:
  int limit_;
  std::shared_ptr<std::atomic<int>> count_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace zol
