// What stands between a password guess and the argon2id check, which costs
// 19 MiB and tens of milliseconds each time:
//   - after a wrong password an address waits 1 s, then 2, 4 ... at most 60 s
//     before its next try counts; the waits are kept for the most recently
//     failing addresses only (a bounded table, the least recent giving way);
//   - one check (or hash) at a time: a try that finds one running is turned
//     away at once, so that guesses cannot pile up workers and memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace zol {

class LoginGuard {
 public:
  using Clock = std::chrono::steady_clock;
  // verifyPassword, or a stand-in for tests.
  using Verifier = std::function<bool(const std::string& hash, const std::string& candidate)>;

  static constexpr size_t kMaxAddresses = 1024;
  static constexpr std::chrono::seconds kLongestWait{60};
  // An address that has not failed again this long after its wait ended starts afresh.
  static constexpr std::chrono::minutes kForgetAfter{15};

  explicit LoginGuard(Verifier verify = {}, size_t maxAddresses = kMaxAddresses);

  // How long `address` must still wait before a try; zero when it may try now.
  std::chrono::seconds waitFor(const std::string& address, Clock::time_point now);
  // A wrong password from `address`: its next wait doubles.
  void failed(const std::string& address, Clock::time_point now);
  // The right password from `address`: it waits no more.
  void succeeded(const std::string& address);

  enum class Check { kRight, kWrong, kBusy };
  // Checks `candidate` against `hash`, or kBusy at once while another check runs.
  Check check(const std::string& hash, const std::string& candidate);
  // Runs `work` (e.g. hashing a new password) as the one check of the moment;
  // false at once, without running it, while another runs.
  bool exclusively(const std::function<void()>& work);

 private:
  struct Entry {
    std::string address;
    unsigned failures = 0;
    Clock::time_point until;  // the end of its wait
  };

  Verifier verify_;
  size_t maxAddresses_;
  std::mutex checkMutex_;  // held by the check that runs

  std::mutex tableMutex_;
  std::list<Entry> recent_;  // most recently failed first
  std::unordered_map<std::string, std::list<Entry>::iterator> byAddress_;
};

}  // namespace zol
