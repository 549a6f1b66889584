/*
 * Checks a base URL by cutting it from left to right and rejecting at the first piece that breaks
 * a rule. valid_base_url strips the scheme, split_authority separates host from port and hands
 * each to its own check, and the host it returns then decides whether plain http is allowed. The
 * views point into the caller's text; the only copy is the one loopback_host makes for inet_pton.
 * Nothing here resolves a name or keeps state.
 */
#include "qorv_native/community_base_url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace qorv_native::community {

namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool hex_digit(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool valid_label(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  return std::all_of(label.begin(), label.end(), [](char c) { return ascii_letter(c) || digit(c) || c == '-'; });
}

bool valid_host_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    // An empty label fails, so "a..b", ".a" and "a." are all rejected.
    if (!valid_label(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start))) {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool valid_ipv6_literal(std::string_view literal) {
  if (literal.size() < 2 || literal.size() > 45 || literal.find(':') == std::string_view::npos) return false;
  return std::all_of(literal.begin(), literal.end(), [](char c) { return hex_digit(c) || c == ':'; });
}

bool valid_port(std::string_view port) {
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), digit)) return false;
  unsigned value = 0;
  // Five digits reach 99,999 at most, so the sum cannot overflow. "65536" passes the length check
  // and fails the range; "00080" counts as 80.
  for (const char c : port) value = value * 10 + static_cast<unsigned>(c - '0');
  return value >= 1 && value <= 65535;
}

// The host of a valid authority (an IPv6 literal without its brackets), or
// nothing.
bool split_authority(std::string_view authority, std::string_view& host) {
  if (authority.empty()) return false;
  for (const char c : authority) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x21 || u > 0x7E || c == '#' || c == '/' || c == '?' || c == '@') return false;
  }
  std::string_view rest;
  if (authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    if (!valid_ipv6_literal(host)) return false;
    rest = authority.substr(close + 1);
  } else {
    const std::size_t colon = authority.find(':');
    // Without a colon the position is npos, and substr then yields the whole authority.
    host = authority.substr(0, colon);
    if (!valid_host_name(host)) return false;
    rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }
  if (rest.empty()) return true;
  // Only a port may follow the host: "[::1]x" fails on the first character, and "host:" on its
  // empty port.
  return rest.front() == ':' && valid_port(rest.substr(1));
}

}  // namespace

bool loopback_host(std::string_view host) {
  // The size is compared first because this std::equal reads as many characters from the literal
  // as the host has.
  if (host.size() == 9 && std::equal(host.begin(), host.end(), "localhost", [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
      })) {
    return true;
  }
  if (host.size() > 45) return false;
  // inet_pton needs a terminating NUL, which a view does not promise.
  const std::string text(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    // s_addr is in network byte order, so its first byte is the first number of the address on
    // every machine.
    return (reinterpret_cast<const unsigned char*>(&v4.s_addr))[0] == 127;
  }
  in6_addr v6{};
  // Comparing the parsed address accepts any spelling of it, such as "0:0:0:0:0:0:0:1".
  return ::inet_pton(AF_INET6, text.c_str(), &v6) == 1 && std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
}

bool valid_base_url(std::string_view url, Schemes schemes) {
  constexpr std::string_view kHttps = "https://";
  constexpr std::string_view kHttp = "http://";
  if (url.size() > kMaxBaseUrlBytes) return false;
  bool clear_text = false;
  std::string_view authority;
  if (url.starts_with(kHttps)) {
    authority = url.substr(kHttps.size());
  } else if (schemes == Schemes::HttpsOrLoopbackHttp && url.starts_with(kHttp)) {
    authority = url.substr(kHttp.size());
    clear_text = true;
  } else {
    return false;
  }
  std::string_view host;
  if (!split_authority(authority, host)) return false;
  return !clear_text || loopback_host(host);
}

}  // namespace qorv_native::community
