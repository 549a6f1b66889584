#pragma once
// The rules for the community service's base URL: "https://" and an
// authority, nothing after it. The authority is a host name or a bracketed
// IPv6 literal, optionally followed by ':' and a port of 1 to 5 digits (1 to
// 65,535); it holds only printable ASCII (0x21-0x7E) other than '#', '/', '?'
// and '@', so no path, query, fragment or user information. A host name is 1
// to 253 bytes of labels separated by single dots, each label 1 to 63
// letters, digits or '-' that neither begins nor ends with '-'. An IPv6
// literal holds 2 to 45 hexadecimal digits and ':' (at least one) between the
// brackets. The whole URL is at most 1,024 bytes.
//
// A bearer token must never travel in clear: "http://" is accepted only where
// a caller allows it, and then only for a loopback host (127.0.0.0/8, ::1 or
// localhost).
#include <cstddef>
#include <string_view>

namespace qorv_native::community {

inline constexpr std::size_t kMaxBaseUrlBytes = 1024;

// Which schemes a base URL may use.
enum class Schemes : unsigned char {
  HttpsOnly,          // a configuration file
  HttpsOrLoopbackHttp,  // an explicit URL from the environment, or the logic's initialize
};

// True when `url` follows the rules above.
bool valid_base_url(std::string_view url, Schemes schemes);

// True for "localhost" (any case), an IPv4 literal 127.x.y.z, or the IPv6
// literal of ::1 given without its brackets.
bool loopback_host(std::string_view host);

}  // namespace qorv_native::community
