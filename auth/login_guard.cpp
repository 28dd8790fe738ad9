/*
 * Two independent guards share one object. The wait table is a recency list plus a map from
 * address to list iterator, both under tableMutex_, so the least recently failing address sits at
 * the back and is evicted in constant time. Password checks are serialised by a try-lock on
 * checkMutex_, which turns a second caller away at once instead of queueing it.
 */
#include "auth/login_guard.h"

#include <algorithm>

#include "settings/password.h"

namespace zol {

// A maximum of 0 becomes 1, so the table is never empty when failed() evicts from the back.
LoginGuard::LoginGuard(Verifier verify, size_t maxAddresses)
    : verify_(verify ? std::move(verify) : Verifier(verifyPassword)),
      maxAddresses_(std::max<size_t>(maxAddresses, 1)) {}

std::chrono::seconds LoginGuard::waitFor(const std::string& address, Clock::time_point now) {
  std::lock_guard lock(tableMutex_);
  const auto found = byAddress_.find(address);
  if (found == byAddress_.end()) return {};
  const Entry& entry = *found->second;
  // A stale entry is removed here lazily; no timer clears the table.
  if (now >= entry.until + kForgetAfter) {
    recent_.erase(found->second);
    byAddress_.erase(found);
    return {};
  }
  if (now >= entry.until) return {};
  // Whole seconds, rounded up, as Retry-After tells them.
  return std::chrono::ceil<std::chrono::seconds>(entry.until - now);
}

void LoginGuard::failed(const std::string& address, Clock::time_point now) {
  std::lock_guard lock(tableMutex_);
  auto found = byAddress_.find(address);
  if (found == byAddress_.end()) {
    // The back of the list is the least recently failed address.
    if (byAddress_.size() >= maxAddresses_) {
      byAddress_.erase(recent_.back().address);
      recent_.pop_back();
    }
    recent_.push_front(Entry{address, 0, now});
    found = byAddress_.emplace(address, recent_.begin()).first;
  } else {
    // splice moves the node without copying it, so the iterator stored in the map stays valid.
    recent_.splice(recent_.begin(), recent_, found->second);
  }
  Entry& entry = *found->second;
  // A new entry starts with until == now, so it is not reset here and its count goes from 0 to 1.
  if (now >= entry.until + kForgetAfter) entry.failures = 0;
  entry.failures = std::min(entry.failures + 1, 7u);  // 2^6 s is past the cap already
  // Failures 1 to 6 wait 1, 2, 4, 8, 16 and 32 s; the seventh would be 64 s and is capped at 60.
  entry.until = now + std::min(std::chrono::seconds(1LL << (entry.failures - 1)), kLongestWait);
}

void LoginGuard::succeeded(const std::string& address) {
  std::lock_guard lock(tableMutex_);
  const auto found = byAddress_.find(address);
  if (found == byAddress_.end()) return;
  recent_.erase(found->second);
  byAddress_.erase(found);
}

LoginGuard::Check LoginGuard::check(const std::string& hash, const std::string& candidate) {
  bool right = false;
  if (!exclusively([&] { right = verify_(hash, candidate); })) return Check::kBusy;
  return right ? Check::kRight : Check::kWrong;
}

// try_to_lock returns at once; the lock is released when `work` returns or throws.
bool LoginGuard::exclusively(const std::function<void()>& work) {
  std::unique_lock lock(checkMutex_, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  work();
  return true;
}

}  // namespace zol
