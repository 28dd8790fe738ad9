// What this machine is called and where it can be reached: the names and
// addresses a certificate of its own site must carry for a browser to
// match it, whichever of them the user typed.
#pragma once

#include <string>
#include <vector>

namespace zol {

struct HostIdentity {
  std::string name;                    // the machine's name (gethostname)
  std::vector<std::string> dnsNames;   // the name, its full form if known, "localhost"
  std::vector<std::string> addresses;  // every local IPv4 and IPv6 address, loopback included
};

// Never fails: what cannot be found is left out; "localhost", 127.0.0.1
// and ::1 are always there.
HostIdentity localHostIdentity();

// Adds `value` unless it is empty or already in `list`.
inline void addOnce(std::vector<std::string>& list, const std::string& value) {
  if (value.empty()) return;
  for (const std::string& present : list) {
    if (present == value) return;
  }
  list.push_back(value);
}

}  // namespace zol
