/*
 * Gives each official packet error a readable sentence and a bare kind name. Both come from one
 * table indexed by the numeric value of the kind, and the Crypto kind adds the text of the nested
 * host error.
 */
#include "qorv_session/official_packet_error.h"

#include <array>
#include <string_view>

namespace qorv_session {

namespace {

// One row per kind, holding the short name and the sentence.
struct Names {
  std::string_view debug;
  std::string_view text;
};

// In the order of the kinds.
constexpr std::array<Names, 10> kNames = {{
    {"Crypto", "official packet crypto failed"},
    {"EmptyPlaintext", "official packet plaintext is empty"},
    {"PlaintextTooLarge", "official packet plaintext exceeds 1120 bytes"},
    {"InvalidBinding", "official packet binding is invalid"},
    {"MalformedPacket", "official packet is malformed"},
    {"KindMismatch", "official packet has an unexpected kind"},
    {"BindingMismatch", "official packet is bound to another session"},
    {"KeyMismatch", "official packet is bound to another key"},
    {"Replayed", "official packet was replayed"},
    {"SequenceExhausted", "official packet sequence is exhausted"},
}};

// There is no bounds check, so a new kind needs a row at its own position in kNames; a row out of
// place would give wrong texts without any error.
const Names& names(OfficialPacketError::Kind kind) { return kNames[static_cast<std::size_t>(kind)]; }

}  // namespace

std::string error_text(const OfficialPacketError& error) {
  std::string text(names(error.kind).text);
  if (error.kind == OfficialPacketError::Kind::Crypto) text += ": " + qorv_host_api::error_text(error.crypto);
  return text;
}

std::string debug_string(const OfficialPacketError& error) {
  std::string text(names(error.kind).debug);
  if (error.kind == OfficialPacketError::Kind::Crypto) text += "(" + qorv_host_api::debug_string(error.crypto) + ")";
  return text;
}

}  // namespace qorv_session
