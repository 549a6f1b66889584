/*
 * Turns a typed server address into a host and port, or into one of six fixed messages. The text
 * is checked for valid UTF-8, trimmed, split into host and optional port, and each piece is then
 * validated; the first failure is returned. The host API's own address parser has the last word on
 * the host. The messages are views of string literals, so they outlive the call.
 */
#include "qorv_game_product/direct_endpoint.h"

#include <optional>

#include "letter_or_number.h"
#include "veva_varu/unicode.h"
#include "veva_varu/utf8.h"

namespace qorv_game_product::direct_endpoint {
namespace {

constexpr std::string_view kEnterAddress = "ENTER A SERVER ADDRESS";
constexpr std::string_view kBadBrackets = "INVALID BRACKETED ADDRESS";
constexpr std::string_view kBadSuffix = "INVALID ADDRESS SUFFIX";
constexpr std::string_view kBadAddress = "INVALID SERVER ADDRESS";
constexpr std::string_view kBadPort = "INVALID SERVER PORT";
constexpr std::string_view kPortRange = "SERVER PORT MUST BE 1-65535";

// `text` without Unicode white space at either end. `text` is valid UTF-8.
std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto d = veva_varu::utf8::decode(text, begin);
    if (!d || !veva_varu::unicode::is_white_space(d->code_point)) break;
    begin += d->length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Steps back to the start of the last character, since white space may take several bytes.
    const std::size_t start = veva_varu::utf8::character_start(text, end - 1);
    const auto d = veva_varu::utf8::decode(text, start);
    if (!d || !veva_varu::unicode::is_white_space(d->code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool host_character(char32_t c) { return c == U'-' || c == U'.' || c == U':' || text::is_letter_or_number(c); }

}  // namespace

std::expected<Endpoint, std::string_view> validate(std::string_view text) {
  if (!veva_varu::utf8::is_valid(text)) return std::unexpected(kBadAddress);
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return std::unexpected(kEnterAddress);

  std::string_view host;
  std::optional<std::string_view> port_text;
  if (trimmed.front() == '[') {
    // Brackets separate the colons of an IPv6 host from the one before the port, as in
    // "[::1]:7000".
    const std::size_t close = trimmed.find(']', 1);
    if (close == std::string_view::npos) return std::unexpected(kBadBrackets);
    host = trimmed.substr(1, close - 1);
    if (close + 1 < trimmed.size()) {
      if (trimmed[close + 1] != ':') return std::unexpected(kBadSuffix);
      port_text = trimmed.substr(close + 2);
    }
  } else {
    const std::size_t colon = trimmed.find(':');
    // Exactly one colon means host and port. With two or more, as in "::1", the whole text is the
    // host and the default port applies.
    if (colon != std::string_view::npos && trimmed.find(':', colon + 1) == std::string_view::npos) {
      host = trimmed.substr(0, colon);
      port_text = trimmed.substr(colon + 1);
    } else {
      host = trimmed;
    }
  }

  // Catches an empty host, as in ":7000" or "[]".
  if (trim(host).empty() || !veva_varu::utf8::none_of(host, [](char32_t c) { return !host_character(c); })) {
    return std::unexpected(kBadAddress);
  }

  std::uint16_t port = kDefaultPort;
  if (port_text) {
    if (port_text->empty()) return std::unexpected(kBadPort);
    std::uint64_t value = 0;
    for (const char c : *port_text) {
      if (c < '0' || c > '9') return std::unexpected(kBadPort);
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      // Keeps the sum from overflowing on long input. 70000 passes here and gets the range message
      // below; 4294967296 is rejected as malformed.
      if (value > 0xFFFF'FFFFu) return std::unexpected(kBadPort);
    }
    if (value == 0 || value > 65535) return std::unexpected(kPortRange);
    port = static_cast<std::uint16_t>(value);
  }

  auto address = qorv_host_api::NetworkAddress::try_new(host);
  if (!address) return std::unexpected(kBadAddress);
  return Endpoint{*address, port};
}

}  // namespace qorv_game_product::direct_endpoint
