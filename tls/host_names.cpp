/*
 * Collects the POSIX machine's names and addresses: the host name, the resolver's canonical form
 * of it, "localhost", every interface address as text, and the two loopback addresses. Each value
 * goes through addOnce, which drops empty and repeated entries, so a failing lookup simply leaves
 * its entry out.
 */
#include "tls/host_names.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>

namespace zol {

namespace {

std::string addressText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  // Families other than IPv4 and IPv6, such as link-layer entries, give empty text, which addOnce
  // then ignores.
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return text;
  } else if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) return text;
  }
  return {};
}

// The resolver's canonical name for `name`, when it knows one.
std::string canonicalName(const std::string& name) {
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  // Any resolver failure yields an empty name, which addOnce skips.
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return {};
  std::string canonical = found && found->ai_canonname ? found->ai_canonname : "";
  freeaddrinfo(found);
  return canonical;
}

}  // namespace

HostIdentity localHostIdentity() {
  HostIdentity identity;
  char name[256] = {};
  // One byte is kept back so the zeroed buffer stays NUL-terminated even if a long name is
  // truncated.
  if (gethostname(name, sizeof name - 1) == 0) identity.name = name;
  addOnce(identity.dnsNames, identity.name);
  if (!identity.name.empty()) addOnce(identity.dnsNames, canonicalName(identity.name));
  addOnce(identity.dnsNames, "localhost");

  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
      // Interfaces without an address have a null ifa_addr and are passed over; an address shared
      // by several interfaces is kept once.
      if (entry->ifa_addr) addOnce(identity.addresses, addressText(entry->ifa_addr));
    }
    freeifaddrs(list);
  }
  addOnce(identity.addresses, "127.0.0.1");
  addOnce(identity.addresses, "::1");
  return identity;
}

}  // namespace zol
