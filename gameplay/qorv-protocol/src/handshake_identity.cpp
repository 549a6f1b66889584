/*
 * Builds handshake values from untrusted text: each factory checks length and content first and
 * answers nullopt on refusal, then copies the text into inline storage, so the result does not
 * depend on the caller's buffer.
 */
#include "qorv_protocol/handshake_identity.h"

#include <cstring>

#include "qorv_protocol/hex_text.h"
#include "veva_varu/unicode.h"
#include "veva_varu/utf8.h"

namespace qorv_protocol {

// Copies without a bounds check. The factories must have limited the size before they call it.
HandshakeIdentity::HandshakeIdentity(Kind kind, std::string_view text)
    : length_(static_cast<std::uint16_t>(text.size())), kind_(kind) {
  std::memcpy(bytes_.data(), text.data(), text.size());
}

std::optional<HandshakeIdentity> HandshakeIdentity::try_admission_ticket(std::string_view text) {
  if (text.size() < kMinTicketBytes || text.size() > kMaxBytes) return std::nullopt;
  const auto invisible = [](char32_t c) { return veva_varu::unicode::is_white_space(c) || veva_varu::unicode::is_control(c); };
  if (!veva_varu::utf8::none_of(text, invisible)) return std::nullopt;
  return HandshakeIdentity(Kind::AdmissionTicket, text);
}

// The SessionToken serves only as a format check and is dropped; the text itself is kept.
std::optional<HandshakeIdentity> HandshakeIdentity::try_reconnect_token(std::string_view text) {
  if (!SessionToken::try_new(text)) return std::nullopt;
  return HandshakeIdentity(Kind::ReconnectToken, text);
}

std::optional<RequestedSession> RequestedSession::try_new(std::string_view text) {
  if (text.size() > kMaxBytes || !veva_varu::utf8::is_valid(text)) return std::nullopt;
  RequestedSession value;
  std::memcpy(value.bytes_.data(), text.data(), text.size());
  value.length_ = static_cast<std::uint8_t>(text.size());
  return value;
}

}  // namespace qorv_protocol
