#include "qorv_protocol/official_handshake_packet.h"

#include "qorv_protocol/message_frame.h"
#include "qorv_protocol/pair_writers.h"

namespace qorv_protocol {

namespace {

using Out = Encoder<kDatagramCapacity>;
using Packet = OfficialHandshakePacket;

// The body pairs in wire order, each left out when its value is absent.
CodecResult<void> write_pairs(Out& out, const Packet& p) {
  const bool reconnect = p.identity.kind() == HandshakeIdentity::Kind::ReconnectToken;
  if (auto r = pair_unsigned(out, "sequence", p.sequence); !r) return r;
  if (auto r = pair_text(out, "buildId", p.build_id.as_str()); !r) return r;
  if (p.ship_catalogue) {
    if (auto r = pair_bytes(out, "sc", *p.ship_catalogue); !r) return r;
  }
  if (auto r = pair_text(out, "hn", p.nonce.as_str()); !r) return r;
  if (p.requested_session) {
    if (auto r = pair_text(out, "requestedSession", p.requested_session->as_str()); !r) return r;
  }
  if (p.protocol_version != kProtocolVersion) {
    if (auto r = pair_integer(out, "protocolVersion", p.protocol_version); !r) return r;
  }
  if (reconnect) {
    if (auto r = pair_text(out, "reconnectToken", p.identity.as_str()); !r) return r;
  }
  if (p.preferred_team) {
    if (auto r = pair_text(out, "preferredTeam", p.preferred_team->as_str()); !r) return r;
  }
  if (!reconnect) {
    if (auto r = pair_text(out, "jt", p.identity.as_str()); !r) return r;
  }
  if (auto r = pair_text(out, "pp", kOfficialPacketProfile); !r) return r;
  if (auto r = pair_text(out, "ck", p.client_key_share.as_str()); !r) return r;
  if (auto r = pair_text(out, "ap", p.proof.as_str()); !r) return r;
  if (p.address_cookie) return pair_text(out, "ac", p.address_cookie->as_str());
  return {};
}

}  // namespace

CodecResult<Out> OfficialHandshakePacketCodec::encode(const Packet& packet) {
  Out out;
  if (auto r = write_message_start(out, "handshake"); !r) return std::unexpected(r.error());
  if (auto r = write_pairs(out, packet); !r) return std::unexpected(r.error());
  if (auto r = write_message_end(out); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace qorv_protocol
