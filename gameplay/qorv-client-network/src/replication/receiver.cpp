/*
 * Turns a plaintext replication packet into updates of the matching assembler or event receiver.
 * Both entry points share dispatch() and differ only in how they admit a sequence number.
 * dispatch() reads the packet kind, decodes the packet, checks session and sequence, and only then
 * touches replication state. Strategic and lobby chunks go through a second decode once their
 * payload is complete. A refusal is an error result, while a stale or duplicate piece still counts
 * as accepted and is told apart by its outcome.
 */
#include "qorv_client_network/replication/receiver.h"

#include <algorithm>
#include <limits>

#include "qorv_protocol/elimination_events_codec.h"
#include "qorv_protocol/lobby_codec.h"
#include "qorv_protocol/lobby_snapshot_chunk.h"
#include "qorv_protocol/projectile_events_codec.h"
#include "qorv_protocol/projectile_frame_codec.h"
#include "qorv_protocol/strategic_codec.h"
#include "qorv_protocol/strategic_snapshot_chunk.h"
#include "qorv_protocol/world_frame_codec.h"

namespace qorv_client_network::replication {

namespace {

namespace qp = qorv_protocol;
using Code = ReplicationRefusal::Code;

// These refusals come from checks made here, so the codec error stays empty. The overload below
// carries one.
std::unexpected<ReplicationRefusal> refuse(Code code) { return std::unexpected(ReplicationRefusal{code, {}}); }
std::unexpected<ReplicationRefusal> refuse(const qp::ProtocolCodecError& error) {
  return std::unexpected(ReplicationRefusal{Code::Decoding, error});
}

ReplicationAcceptance accepted(AcceptedKind kind, std::uint32_t sequence, std::uint8_t outcome) {
  ReplicationAcceptance acceptance;
  acceptance.kind = kind;
  acceptance.sequence = sequence;
  acceptance.outcome = outcome;
  return acceptance;
}

}  // namespace

// admit_sequence is the caller's sequence policy. It is called at most once per packet, and only
// after the packet has decoded and its session token has matched.
template <typename Admit>
ReplicationResult OfficialSnapshotReceiver::dispatch(const qp::ServerConfig& configuration,
                                                     std::span<const std::uint8_t> bytes, Admit&& admit_sequence) {
  const auto kind = qp::server_replication_packet_kind::inspect(bytes);
  if (!kind) return refuse(kind.error());
  const qp::SessionToken& token = configuration.fields().session_token;
  // The session and sequence checks every kind passes after decoding.
  const auto gate = [&](const qp::SessionToken& carried, std::uint32_t sequence) -> std::optional<Code> {
    // The token goes first, so a packet from another session cannot use up a sequence number in
    // this session's window.
    if (!(carried == token)) return Code::ForeignSession;
    if (!admit_sequence(sequence)) return Code::StaleSequence;
    return std::nullopt;
  };

  switch (*kind) {
    case qp::ServerReplicationPacketKind::WorldFrame: {
      const auto packet = qp::WorldFramePacketCodec::decode(bytes);
      if (!packet) return refuse(packet.error());
      if (const auto refused = gate(packet->header.session_token, packet->header.sequence)) return refuse(*refused);
      // A legacy packet carries the whole frame and is published directly, with no chunks to
      // gather. It reports the same accepted kind as the chunked form.
      return accepted(AcceptedKind::WorldFrame, packet->header.sequence, world_.publish_legacy(packet->frame));
    }
    case qp::ServerReplicationPacketKind::WorldFrameChunk: {
      const auto packet = qp::WorldFrameChunkPacketCodec::decode(bytes);
      if (!packet) return refuse(packet.error());
      if (const auto refused = gate(packet->header.session_token, packet->header.sequence)) return refuse(*refused);
      return accepted(AcceptedKind::WorldFrame, packet->header.sequence, world_.offer(packet->chunk));
    }
    case qp::ServerReplicationPacketKind::ProjectileFrame: {
      const auto packet = qp::ProjectileFramePacketCodec::decode(bytes);
      if (!packet) return refuse(packet.error());
      if (const auto refused = gate(packet->header.session_token, packet->header.sequence)) return refuse(*refused);
      return accepted(AcceptedKind::ProjectileFrame, packet->header.sequence, projectiles_.offer(packet->frame));
    }
    case qp::ServerReplicationPacketKind::ProjectileEvents: {
      const auto packet = qp::ProjectileEventsPacketCodec::decode(bytes);
      if (!packet) return refuse(packet.error());
      if (const auto refused = gate(packet->header.session_token, packet->header.sequence)) return refuse(*refused);
      // The outcome is a fixed 0 for this kind. The real result is in the counts filled in next.
      auto acceptance = accepted(AcceptedKind::ProjectileEvents, packet->header.sequence, 0);
      acceptance.projectile_events = projectile_events_.offer(packet->frame);
      acceptance.projectile_events_tick = packet->frame.tick();
      return acceptance;
    }
    case qp::ServerReplicationPacketKind::StrategicSnapshotChunk: {
      const auto packet = qp::StrategicSnapshotChunkPacketCodec::decode(bytes);
      if (!packet) return refuse(packet.error());
      if (const auto refused = gate(packet->header.session_token, packet->header.sequence)) return refuse(*refused);
      const std::uint8_t result = strategic_.offer(packet->chunk);
      // The payload is decoded only when this chunk completed it. Other outcomes leave
      // strategic_state_ as it was.
      if (result == outcome::kPublished) {
        const auto state = qp::StrategicStateCodec::decode(strategic_.payload());
        if (!state) return refuse(state.error());
        const OrderingPair pair = strategic_.completed_pair();
        // The sign test must come first: a tick of -1 cast to uint64 becomes 18446744073709551615
        // and could equal a huge tick in the state.
        if (pair.tick < 0 || state->tick() != static_cast<std::uint64_t>(pair.tick)) {
          return refuse(Code::StrategicTickMismatch);
        }
        // Replaced only after the decode and the tick check succeed, so a bad payload leaves the
        // previous state in place.
        strategic_state_.emplace(LatestStrategicState{*state, pair, state->tick()});
      }
      return accepted(AcceptedKind::StrategicChunk, packet->header.sequence, result);
    }
    case qp::ServerReplicationPacketKind::LobbyStateChunk: {
      const auto packet = qp::LobbySnapshotChunkPacketCodec::decode(bytes);
      if (!packet) return refuse(packet.error());
      // This packet type holds its token and sequence directly instead of in a header.
      if (const auto refused = gate(packet->session_token, packet->sequence)) return refuse(*refused);
      const std::uint8_t result = lobby_.offer(packet->chunk);
      if (result == outcome::kPublished) {
        const auto state = qp::LobbyStateCodec::decode(lobby_.payload());
        if (!state) return refuse(state.error());
        // As with the strategic state, a payload that fails to decode leaves the earlier lobby
        // state in place.
        lobby_state_.emplace(*state);
      }
      return accepted(AcceptedKind::LobbyChunk, packet->sequence, result);
    }
    case qp::ServerReplicationPacketKind::EliminationEvents: {
      const auto packet = qp::EliminationEventsPacketCodec::decode(bytes);
      if (!packet) return refuse(packet.error());
      if (const auto refused = gate(packet->header.session_token, packet->header.sequence)) return refuse(*refused);
      const auto& fields = configuration.fields();
      // Runs for each elimination packet because offer() refuses everything until an epoch is set.
      // Repeating it with the same configuration changes nothing, since the cursor never moves
      // back within an epoch.
      if (!align_eliminations(fields.elimination_epoch, fields.elimination_cursor)) {
        return refuse(Code::EliminationConfiguration);
      }
      auto acceptance = accepted(AcceptedKind::EliminationEvents, packet->header.sequence, 0);
      // A refusal by the event receiver travels inside the acceptance. The packet itself still
      // counts as accepted, and its sequence has been admitted.
      acceptance.elimination = eliminations_.offer(packet->frame);
      return acceptance;
    }
  }
  return refuse(qp::ProtocolCodecError::wrong_message_kind());
}

ReplicationResult OfficialSnapshotReceiver::accept_opened(const OfficialReceiveSession& session,
                                                          std::span<const std::uint8_t> plaintext) {
  return dispatch(session.config, plaintext, [&](std::uint32_t sequence) {
    // The signed difference keeps the order right when the counter wraps. With a floor of
    // 4294967294, sequence 1 is 3 ahead and passes, while 4294967290 gives -4 and is refused, as
    // is the floor itself.
    const auto ahead = static_cast<std::int32_t>(sequence - session.epoch_floor);
    // The floor test short-circuits, so a sequence at or below it never reaches the window.
    return ahead > 0 && session.window.accept(sequence);
  });
}

// Applies no epoch floor. The window alone decides whether a sequence is fresh.
ReplicationResult OfficialSnapshotReceiver::accept_trusted(const qp::ServerConfig& configuration,
                                                           qorv_session::InboundSequenceWindow& window,
                                                           std::span<const std::uint8_t> datagram) {
  return dispatch(configuration, datagram, [&](std::uint32_t sequence) { return window.accept(sequence); });
}

// Drops finished states along with partial ones, so acknowledged_tick() starts again from 0. The
// elimination epoch is cleared too and is set again by the next elimination packet.
void OfficialSnapshotReceiver::reset() {
  world_ = WorldFrameAssembler();
  projectiles_ = ProjectileFrameAssembler();
  strategic_ = SnapshotPayloadAssembler();
  lobby_ = SnapshotPayloadAssembler();
  strategic_state_.reset();
  eliminations_.reset();
  projectile_events_.reset();
  lobby_state_.reset();
}

// Returns the highest tick among the world frame, the projectiles and the strategic state, or 0
// when none has arrived. With ticks 40, 42 and 30 it returns 42. Lobby state does not count.
std::int64_t OfficialSnapshotReceiver::acknowledged_tick() const {
  std::int64_t tick = 0;
  if (const auto& frame = world_.published_frame()) tick = std::max(tick, frame->tick());
  if (const auto projectile_tick = projectiles_.published_tick()) tick = std::max(tick, *projectile_tick);
  if (strategic_state_) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Clamped before the cast, so a tick above the int64 maximum cannot turn negative and lose the
    // comparison.
    tick = std::max(tick, static_cast<std::int64_t>(std::min(strategic_state_->tick, kMax)));
  }
  return tick;
}

}  // namespace qorv_client_network::replication
