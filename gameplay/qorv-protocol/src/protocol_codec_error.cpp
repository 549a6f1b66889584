/*
 * Gives a codec error two text forms: message returns a sentence, debug_string the name of the
 * kind. Both add the field name just for missing and invalid fields, the two kinds that use it
 * here.
 */
#include "qorv_protocol/protocol_codec_error.h"

namespace qorv_protocol {

std::string message(const ProtocolCodecError& error) {
  switch (error.kind) {
    case ProtocolCodecErrorKind::Capacity:
      return "protocol packet exceeds a fixed codec bound";
    case ProtocolCodecErrorKind::UnexpectedEnd:
      return "protocol packet ended unexpectedly";
    case ProtocolCodecErrorKind::Malformed:
      return "protocol packet is malformed CBOR";
    case ProtocolCodecErrorKind::WrongMessageKind:
      return "protocol packet has the wrong message kind";
    case ProtocolCodecErrorKind::MissingField:
      return "protocol packet is missing " + std::string(error.field);
    case ProtocolCodecErrorKind::InvalidField:
      return "protocol packet has invalid " + std::string(error.field);
  }
  // Reached when kind holds no listed value. With no default case, a compiler can warn when a new
  // kind is left out of the switch.
  return "protocol packet is malformed CBOR";
}

std::string debug_string(const ProtocolCodecError& error) {
  switch (error.kind) {
    case ProtocolCodecErrorKind::Capacity:
      return "Capacity";
    case ProtocolCodecErrorKind::UnexpectedEnd:
      return "UnexpectedEnd";
    case ProtocolCodecErrorKind::Malformed:
      return "Malformed";
    case ProtocolCodecErrorKind::WrongMessageKind:
      return "WrongMessageKind";
    case ProtocolCodecErrorKind::MissingField:
      // A missing event.q becomes MissingField("event.q"), quotes included.
      return "MissingField(\"" + std::string(error.field) + "\")";
    case ProtocolCodecErrorKind::InvalidField:
      return "InvalidField(\"" + std::string(error.field) + "\")";
  }
  return "Malformed";
}

}  // namespace qorv_protocol
