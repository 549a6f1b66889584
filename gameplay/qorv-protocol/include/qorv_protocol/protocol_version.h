#pragma once
// The protocol version this build speaks, and the one packet profile of
// official play.
#include <cstdint>
#include <string_view>

namespace qorv_protocol {

// Carried in every handshake ("protocolVersion", left out when it is this
// value) and in the header of every sealed official packet.
inline constexpr std::int32_t kProtocolVersion = 19;

// The handshake's "pp": ChaCha20-Poly1305 packets under X25519-derived keys.
inline constexpr std::string_view kOfficialPacketProfile = "official-aead-v1";

}  // namespace qorv_protocol
