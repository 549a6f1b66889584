#pragma once
// What a client presents in its handshake to be admitted, and the session it
// asks for.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qorv_protocol {

class HandshakeIdentity {
 public:
  enum class Kind : std::uint8_t {
    AdmissionTicket,  // a signed join ticket
    ReconnectToken,   // the session token of a session being resumed
  };
  static constexpr std::size_t kMinTicketBytes = 32;
  static constexpr std::size_t kMaxBytes = 768;

  // 32..768 bytes of valid UTF-8 with no white space and no control
  // character anywhere; none otherwise. Tickets end up in logs and are
  // compared byte for byte, so nothing invisible is admitted.
  static std::optional<HandshakeIdentity> try_admission_ticket(std::string_view text);
  // Exactly what SessionToken accepts.
  static std::optional<HandshakeIdentity> try_reconnect_token(std::string_view text);

  Kind kind() const { return kind_; }
  std::string_view as_str() const { return {bytes_.data(), length_}; }

  friend bool operator==(const HandshakeIdentity& a, const HandshakeIdentity& b) {
    return a.kind_ == b.kind_ && a.as_str() == b.as_str();
  }

 private:
  HandshakeIdentity(Kind kind, std::string_view text);
  std::array<char, kMaxBytes> bytes_{};
  std::uint16_t length_ = 0;
  Kind kind_ = Kind::AdmissionTicket;
};

// The session a client asks to join: 0..128 bytes of valid UTF-8, no other
// rule (the server maps its characters before it logs them).
class RequestedSession {
 public:
  static constexpr std::size_t kMaxBytes = 128;

  static std::optional<RequestedSession> try_new(std::string_view text);
  std::string_view as_str() const { return {bytes_.data(), length_}; }

  friend bool operator==(const RequestedSession& a, const RequestedSession& b) { return a.as_str() == b.as_str(); }

 private:
  RequestedSession() = default;
  std::array<char, kMaxBytes> bytes_{};
  std::uint8_t length_ = 0;
};

}  // namespace qorv_protocol
