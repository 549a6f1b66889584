#pragma once
// OfficialSnapshotReceiver: the client's receive side of replication, for
// sealed official plaintexts and plain trusted-LAN datagrams alike. One
// packet at a time it checks the session token and the sequence, decodes the
// packet and hands it to the assembler or receiver of its kind. One flat
// record: nothing is allocated per packet. Both the network clients (to
// decide what to forward) and the presentation side (over what was
// forwarded) run one.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "qorv_client_network/replication/elimination_events.h"
#include "qorv_client_network/replication/ordering.h"
#include "qorv_client_network/replication/payload.h"
#include "qorv_client_network/replication/projectile.h"
#include "qorv_client_network/replication/projectile_events.h"
#include "qorv_client_network/replication/world.h"
#include "qorv_protocol/lobby_state.h"
#include "qorv_protocol/protocol_codec_error.h"
#include "qorv_protocol/server_config.h"
#include "qorv_protocol/server_replication_packet_kind.h"
#include "qorv_protocol/strategic_state.h"
#include "qorv_session/inbound_sequence_window.h"

namespace qorv_client_network::replication {

// Why a packet was refused.
struct ReplicationRefusal {
  enum class Code : std::uint8_t {
    Decoding = 0,               // the kind or its codec refused the bytes
    EliminationConfiguration = 2,
    ForeignSession = 6,         // "st" is not this session's token
    StaleSequence = 7,          // replayed, too old, or at or below the epoch floor
    StrategicTickMismatch = 8,  // a completed strategic state whose tick is not its chunks'
  };
  Code code = Code::Decoding;
  // For Decoding: the codec's error.
  qorv_protocol::ProtocolCodecError decoding{};
  friend bool operator==(const ReplicationRefusal&, const ReplicationRefusal&) = default;
};

enum class AcceptedKind : std::uint8_t {
  WorldFrame = 0,  // whole or a chunk
  ProjectileFrame = 1,
  ProjectileEvents = 2,
  StrategicChunk = 3,
  LobbyChunk = 4,
  EliminationEvents = 5,
};

// A packet that passed decoding, the session check and the sequence check,
// with what its assembler or receiver made of it.
struct ReplicationAcceptance {
  AcceptedKind kind = AcceptedKind::WorldFrame;
  // The packet's replication sequence.
  std::uint32_t sequence = 0;
  // World, projectile, strategic and lobby: the assembler's outcome.
  std::uint8_t outcome = 0;
  // Projectile events: this packet's counts, and the tick of the snapshot
  // that carried them.
  ProjectileEventCounts projectile_events;
  std::int64_t projectile_events_tick = 0;
  // Elimination events: the receiver's verdict.
  std::expected<EliminationAccepted, std::uint8_t> elimination = EliminationAccepted{};
};

using ReplicationResult = std::expected<ReplicationAcceptance, ReplicationRefusal>;

// The official session a plaintext belongs to.
struct OfficialReceiveSession {
  const qorv_protocol::ServerConfig& config;
  qorv_session::InboundSequenceWindow& window;
  // Sequences at or below it belong to an earlier replication epoch.
  std::uint32_t epoch_floor = 0;
};

struct LatestStrategicState {
  qorv_protocol::StrategicState state;
  OrderingPair pair;
  std::uint64_t tick = 0;
};

class OfficialSnapshotReceiver {
 public:
  OfficialSnapshotReceiver() = default;

  ReplicationResult accept_opened(const OfficialReceiveSession& session, std::span<const std::uint8_t> plaintext);
  ReplicationResult accept_trusted(const qorv_protocol::ServerConfig& configuration,
                                   qorv_session::InboundSequenceWindow& window,
                                   std::span<const std::uint8_t> datagram);
  std::expected<void, std::uint8_t> align_eliminations(std::int64_t epoch, std::int64_t count) {
    return eliminations_.align(epoch, count);
  }
  // Back to a new receiver's state.
  void reset();
  // After a packet was forwarded: the delivered projectile events and the
  // pending eliminations are released and both rings emptied.
  void release_forwarded_event_buffers() {
    projectile_events_.release_forwarded();
    eliminations_.release_forwarded();
  }

  // The largest server tick held: the published world frame's, the last
  // projectile frame's and the latest strategic state's, 0 when none is.
  std::int64_t acknowledged_tick() const;

  const WorldFrameAssembler& world() const { return world_; }
  const ProjectileFrameAssembler& projectiles() const { return projectiles_; }
  const SnapshotPayloadAssembler& strategic_payload() const { return strategic_; }
  const SnapshotPayloadAssembler& lobby_payload() const { return lobby_; }
  const std::optional<LatestStrategicState>& strategic_state() const { return strategic_state_; }
  const EliminationEventReceiver& eliminations() const { return eliminations_; }
  const ProjectileEventReceiver& projectile_events() const { return projectile_events_; }
  const std::optional<qorv_protocol::LobbyState>& lobby_state() const { return lobby_state_; }

 private:
  template <typename Admit>
  ReplicationResult dispatch(const qorv_protocol::ServerConfig& configuration, std::span<const std::uint8_t> bytes,
                             Admit&& admit_sequence);

  WorldFrameAssembler world_;
  ProjectileFrameAssembler projectiles_;
  SnapshotPayloadAssembler strategic_;
  SnapshotPayloadAssembler lobby_;
  std::optional<LatestStrategicState> strategic_state_;
  EliminationEventReceiver eliminations_;
  ProjectileEventReceiver projectile_events_;
  std::optional<qorv_protocol::LobbyState> lobby_state_;
};

// Free-function spelling used by the network clients.
inline void release_forwarded_event_buffers(OfficialSnapshotReceiver& receiver) {
  receiver.release_forwarded_event_buffers();
}

}  // namespace qorv_client_network::replication
