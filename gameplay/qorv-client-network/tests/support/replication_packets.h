/*
 * Turns a few numbers into valid protocol values and then into the bytes a client would receive.
 * The small builders make ships, projectiles, events and lobby states; the packet builders put a
 * session token and sequence in front, run the matching codec and copy the bytes out. Nothing here
 * counts sequences or splits a set into parts, so a test chooses every sequence, index and count
 * itself and can send packets late, twice or with gaps. The configuration and world packets can be
 * built for another session; the other packets carry kToken.
 */
#pragma once
// Server packets as the tests of the client's receive side need them: a
// configuration, and every replication kind encoded by the protocol's own
// codecs under a chosen token and sequence.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_protocol/elimination_events_codec.h"
#include "qorv_protocol/lobby_codec.h"
#include "qorv_protocol/lobby_snapshot_chunk.h"
#include "qorv_protocol/projectile_events_codec.h"
#include "qorv_protocol/projectile_frame_codec.h"
#include "qorv_protocol/server_config.h"
#include "qorv_protocol/strategic_codec.h"
#include "qorv_protocol/strategic_snapshot_chunk.h"
#include "qorv_protocol/world_frame_codec.h"
#include "replication_samples.h"

namespace client_network_test {

namespace qp = qorv_protocol;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";
// Differs from kToken, for packets that belong to a session other than the configured one.
inline constexpr std::string_view kOtherToken = "fedcba9876543210fedcba9876543210";
inline constexpr std::string_view kNonce = "00112233445566778899aabbccddeeff";

inline qp::SessionToken token(std::string_view text = kToken) { return *qp::SessionToken::try_new(text); }

// Returns plain fields, not a checked configuration, so a caller can change some before passing
// them to try_new.
inline qp::ServerConfigFields config_fields(std::string_view session = kToken, std::uint32_t sequence = 1) {
  qp::ServerConfigFields fields{.session_token = token(session),
                                .nonce = *qp::HandshakeNonce::try_new(kNonce),
                                .client_id = *qp::ClientId::try_new("client-1")};
  fields.sequence = sequence;
  return fields;
}

inline qp::ServerConfig config(std::string_view session = kToken, std::int64_t epoch = 1, std::int64_t cursor = 0) {
  // The sequence is left at its default here, so a configuration built this way has sequence 1.
  auto fields = config_fields(session);
  fields.elimination_epoch = epoch;
  fields.elimination_cursor = cursor;
  return *qp::ServerConfig::try_new(fields);
}

inline qp::ReplicationHeader header(std::uint32_t sequence, std::string_view session = kToken) {
  return {sequence, 0, 0, token(session)};
}

template <typename Encoded>
Bytes bytes_of(const Encoded& encoded) {
  // The span only refers to bytes held elsewhere. Copying them into a vector gives the test
  // packets that outlive the encoder's result.
  const auto span = encoded.bytes();
  return Bytes(span.begin(), span.end());
}

inline qp::ReplicatedShip ship(std::uint8_t id) { return qorv_protocol_test::small_ship(id); }

inline std::vector<qp::ReplicatedShip> ships(std::initializer_list<int> ids) {
  std::vector<qp::ReplicatedShip> out;
  // Ids are written as plain ints and narrowed to eight bits, so they must lie in 0..255; 256
  // would become 0. The ships keep the order of the list.
  for (const int id : ids) out.push_back(ship(static_cast<std::uint8_t>(id)));
  return out;
}

inline Bytes world_chunk(std::uint32_t sequence, std::int64_t frame, std::int64_t tick, std::uint8_t index,
                         std::uint8_t count, std::span<const qp::ReplicatedShip> list,
                         std::string_view session = kToken) {
  // `list` is the content of this one chunk. To build a whole frame, a caller repeats frame, tick
  // and count and passes a different index and share of the ships each time.
  const auto chunk = *qp::WorldFrameChunk::try_new(frame, tick, index, count, list);
  return bytes_of(*qp::WorldFrameChunkPacketCodec::encode({header(sequence, session), chunk}));
}

inline Bytes world_frame(std::uint32_t sequence, std::int64_t tick, std::span<const qp::ReplicatedShip> list,
                         std::string_view session = kToken) {
  return bytes_of(*qp::WorldFramePacketCodec::encode({header(sequence, session), *qp::WorldFrame::try_new(tick, list)}));
}

// Projectiles of pool slots [first, first + n) (0..99 plasma, then rockets, then flares).
inline std::vector<qp::ReplicatedProjectile> projectiles(int first, int n) {
  // For example, projectiles(98, 4) covers slots 98 to 101: the last two plasma slots and the
  // first two rocket slots. An `n` of zero gives an empty set.
  std::vector<qp::ReplicatedProjectile> out;
  for (int slot = first; slot < first + n; ++slot) out.push_back(qorv_protocol_test::projectile_at(slot));
  return out;
}

inline Bytes projectile_part(std::uint32_t sequence, std::int64_t tick, std::uint8_t index, std::uint8_t count,
                             std::span<const qp::ReplicatedProjectile> list) {
  const auto frame = *qp::ProjectileFrame::try_new(tick, index, count, list);
  return bytes_of(*qp::ProjectileFramePacketCodec::encode({header(sequence), frame}));
}

inline qp::ReplicatedProjectileEvent projectile_event(std::uint64_t sequence) {
  qp::ReplicatedProjectileEvent event;
  event.sequence = sequence;
  // Keeps the identity within 0..99 however large the sequence grows: sequence 205 gets identity
  // 5. Events whose sequences lie 100 apart therefore share an identity and differ by sequence.
  event.identity = static_cast<std::int32_t>(sequence % 100);
  return *qp::ReplicatedProjectileEvent::try_new(event);
}

inline Bytes projectile_events(std::uint32_t sequence, std::initializer_list<std::uint64_t> identifiers) {
  std::vector<qp::ReplicatedProjectileEvent> events;
  // The events keep the order of the identifiers, which also serve as their sequences.
  for (const auto id : identifiers) events.push_back(projectile_event(id));
  const auto frame = *qp::ProjectileEventFrame::try_new(10, events);
  return bytes_of(*qp::ProjectileEventsPacketCodec::encode({header(sequence), frame}));
}

inline qp::EliminationEvent elimination(std::uint64_t epoch, std::uint64_t sequence) {
  // Tick and victim follow from the sequence, so a test can predict them: sequence 25 gives tick
  // 125 and victim 1, as victims wrap after 23. The epoch influences neither.
  const qp::EliminationEvent event{.epoch = epoch,
                                   .sequence = sequence,
                                   .server_tick = static_cast<std::int64_t>(100 + sequence),
                                   .victim_id = static_cast<std::uint8_t>(sequence % 24),
                                   .victim_name = *qp::ProtocolText<64>::try_new("pilot")};
  return *qp::EliminationEvent::try_new(event);
}

// Events first..last of `epoch`, with the journal holding first..last.
inline qp::EliminationEventFrame elimination_frame(std::uint64_t epoch, std::uint64_t first, std::uint64_t last,
                                                   bool history_lost = false) {
  std::vector<qp::EliminationEvent> events;
  // Both ends are included: first 5 and last 7 give events 5, 6 and 7. With `last` below `first`
  // the loop adds nothing and the frame is built without events.
  for (std::uint64_t q = first; q <= last; ++q) events.push_back(elimination(epoch, q));
  return *qp::EliminationEventFrame::try_new(epoch, first, last, history_lost, events);
}

inline Bytes elimination_packet(std::uint32_t sequence, const qp::EliminationEventFrame& frame) {
  return bytes_of(*qp::EliminationEventsPacketCodec::encode({header(sequence), frame}));
}

// A document of `length` bytes cut into pieces, each with the given epoch and timeline.
inline Bytes strategic_piece(std::uint32_t sequence, std::int64_t epoch, std::int64_t tick, std::uint8_t index,
                             std::uint8_t count, std::span<const std::uint8_t> payload) {
  // `payload` is the slice for this index alone; the caller cuts the document and keeps epoch,
  // tick and count equal over its pieces.
  const auto chunk = *qp::StrategicSnapshotChunk::try_new(epoch, tick, index, count, payload);
  return bytes_of(*qp::StrategicSnapshotChunkPacketCodec::encode({header(sequence), chunk}));
}

inline Bytes lobby_piece(std::uint32_t sequence, std::int64_t epoch, std::int64_t timeline, std::uint8_t index,
                         std::uint8_t count, std::span<const std::uint8_t> payload) {
  const auto chunk = *qp::LobbySnapshotChunk::try_new(epoch, timeline, index, count, payload);
  // Unlike the packets above, a lobby piece is encoded with just a sequence and a token, without a
  // ReplicationHeader.
  return bytes_of(*qp::LobbySnapshotChunkPacketCodec::encode({sequence, token(), chunk}));
}

inline qp::LobbyState lobby_state(std::int32_t countdown = 5000) {
  std::vector<qp::LobbySlot> slots;
  for (std::uint8_t id = 0; id < 2; ++id) {
    // Slot 0 is "pilot 0" on team A and slot 1 is "pilot 1" on team B, so both sides have one
    // human. Only the countdown varies between calls, which makes it the value to change when a
    // test needs two distinct states.
    slots.push_back({qorv_simulation::ShipFrameId::RorarizivoV2, qp::LobbyController::Human, false,
                     id == 0 ? qp::ReplicatedTeam::A : qp::ReplicatedTeam::B, id,
                     *qp::LobbyDisplayName::try_new("pilot " + std::to_string(id))});
  }
  return *qp::LobbyState::try_new(slots, countdown, *qp::ProtocolText<128>::try_new("rift-crucible"),
                                  qp::IntermissionState::Waiting, qp::LobbyPhase::Lobby, std::nullopt,
                                  qp::SideAssignment::Normal);
}

}  // namespace client_network_test
