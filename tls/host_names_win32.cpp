/*
 * Collects the Windows machine's names and addresses: the DNS host name, the fully qualified name,
 * "localhost", every unicast address of every adapter as text, and the two loopback addresses.
 * Each value goes through addOnce, which drops empty and repeated entries, so a failing call
 * leaves its entries out.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which it needs.
#include <iphlpapi.h>
#include <windows.h>

#include <vector>

#include "tls/host_names.h"

namespace zol {

namespace {

std::string computerName(COMPUTER_NAME_FORMAT format) {
  DWORD size = 0;
  ::GetComputerNameExA(format, nullptr, &size);
  if (size == 0) return {};
  std::string name(size, '\0');
  if (!::GetComputerNameExA(format, name.data(), &size)) return {};
  // On success `size` holds the characters copied without the null, so the resize trims it.
  name.resize(size);
  return name;
}

std::string addressText(const SOCKADDR* address) {
  char text[INET6_ADDRSTRLEN] = {};
  // Families other than IPv4 and IPv6 give empty text, which addOnce ignores.
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return text;
  } else if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) return text;
  }
  return {};
}

}  // namespace

HostIdentity localHostIdentity() {
  HostIdentity identity;
  identity.name = computerName(ComputerNameDnsHostname);
  addOnce(identity.dnsNames, identity.name);
  addOnce(identity.dnsNames, computerName(ComputerNameDnsFullyQualified));
  addOnce(identity.dnsNames, "localhost");

  // The adapters' list needs a buffer of a size it names; it may grow in between.
  std::vector<unsigned char> buffer(16 * 1024);
  ULONG size = static_cast<ULONG>(buffer.size());
  // Anycast, multicast and DNS server lists are left out; only each adapter's unicast addresses
  // are read below.
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  // Each ERROR_BUFFER_OVERFLOW sets `size` to the needed length, and the next pass resizes to it;
  // after three overflows the result stays an error and no adapter address is added.
  for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    result = ::GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                    reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (result == NO_ERROR) {
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter;
         adapter = adapter->Next) {
      for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
        addOnce(identity.addresses, addressText(unicast->Address.lpSockaddr));
      }
    }
  }
  addOnce(identity.addresses, "127.0.0.1");
  addOnce(identity.addresses, "::1");
  return identity;
}

}  // namespace zol
