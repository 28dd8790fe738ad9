// Checks that keep other sites out: a page elsewhere must not reach the device
// through the user's browser, neither by a cross-site request (Origin) nor by
// a hostile name that resolves to this machine (DNS rebinding, Host).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zol {

// True when the Host header names an IPv4 address, a bracketed IPv6 address,
// "localhost" or `machineName` (letter case ignored), with an optional port.
bool hostAllowed(std::string_view host, std::string_view machineName);

// True when an Origin header names this server as the Host header does: the
// same host and port over http ("http://a:80" matches "a"), or the same host
// on `httpsPort` over https ("https://a" for 443, as browsers leave the
// default port out); https is never matched while `httpsPort` is 0.
bool originMatchesHost(std::string_view origin, std::string_view host, uint16_t httpsPort = 0);

// True when a browser vouches that a request comes from a page of this very
// site: an Origin matching Host or "Sec-Fetch-Site: same-origin", and neither
// header saying otherwise. A request with neither header is not vouched for.
// (A page on another port of this host is same-site, not same-origin.)
bool fromOwnPage(std::optional<std::string_view> origin,
                 std::optional<std::string_view> secFetchSite, std::string_view host,
                 uint16_t httpsPort = 0);

// This machine's name (gethostname), empty when it cannot be had.
std::string localMachineName();

}  // namespace zol
