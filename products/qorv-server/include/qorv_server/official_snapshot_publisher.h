#pragma once
// OfficialSnapshotPublisher: on the official lane, every third fixed tick,
// the world frame (whole or in chunks, personalised with the peer's owner
// motion checkpoint), the projectile frames, the projectile events and the
// strategic state in 768-byte chunks go to every established session, each
// packet sealed under that session's server-to-client key and sent to the
// session's peer address. One capture, mapping, strategic encoding and event
// frame serve every peer of a publication; only the owner copy of the world
// frame, the headers and the sealing are per peer. A failure towards one
// peer (a stale session, an encoding, sealing or send failure, a failed
// personalisation) is counted and reported in that peer's entry and never
// stops the others or the peer's later packets.
//
// The buffers are allocated once with the publisher; a publication
// allocates nothing (the strategic mapping's objective buffer aside). Main
// thread only, inside the official match runtime's update.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "qorv_host_api/network_values.h"
#include "qorv_protocol/protocol_codec_error.h"
#include "qorv_protocol/snapshot_value_error.h"
#include "qorv_runtime/replication_snapshot.h"
#include "qorv_server/projectile_event_stream.h"
#include "qorv_server/runtime_snapshot_mapping.h"
#include "qorv_session/official_packet_error.h"

namespace qorv_host_api {
class ProductHost;
}

namespace qorv_runtime {
class QorvRuntime;
}

namespace qorv_protocol {
class ProjectileEventFrame;
}

namespace qorv_server::session {
class OfficialServerSessions;
}

namespace qorv_server::official_snapshot {

// Peers one publication reaches: one per session slot.
inline constexpr std::size_t kPublicationPeers = 24;
// Ticks between publications (20 a second at 60 ticks a second).
inline constexpr std::uint64_t kCadenceTicks = 3;
// A whole world frame longer than this goes in chunks.
inline constexpr std::size_t kWholeWorldFrameBytes = 1120;
// Bytes of each strategic chunk but the last, and the most chunks one
// strategic state may take.
inline constexpr std::size_t kStrategicChunkBytes = 768;
inline constexpr std::uint8_t kMaxStrategicChunks = 11;

// The official match runtime's owner motion checkpoints, one optional per
// player slot, and how many the publisher discarded (saturating).
struct OwnerMotionCheckpointTable {
  std::array<std::optional<OwnerMotionCheckpoint>, kPublicationPeers> checkpoints{};
  std::uint64_t discarded = 0;
};

// What became of one peer in one publication; the entry keeps the first
// failure.
enum class PeerPublicationStatus : std::int8_t {
  NoPeer = -2,              // the entry is unused
  Sent = -1,                // every packet went out
  StrategicUnchunkable = 1, // a negative sequence or tick, or more than 11 chunks
  StaleSession = 3,         // the session changed or is closing
  Encoding = 4,             // a packet could not be built or encoded
  Personalisation = 5,      // the owner copy failed; the shared frame was sent
  Sealing = 6,              // the envelope refused to seal a packet
  Sending = 7,              // the host refused to send a packet
};

// The first failure's own error value: the codec's, the chunk rules', the
// owner personalisation's, the envelope's or the host's.
using PeerPublicationDetail =
    std::variant<std::monostate, qorv_protocol::ProtocolCodecError, qorv_protocol::SnapshotValueError,
                 RuntimeSnapshotMappingError, qorv_session::OfficialPacketError, qorv_host_api::HostNetworkError>;

struct PeerPublicationEntry {
  PeerPublicationStatus status = PeerPublicationStatus::NoPeer;
  PeerPublicationDetail detail;
  // The session's (generation, slot) pair and its player slot.
  std::uint32_t generation = 0;
  std::uint8_t slot = 0;
  std::uint8_t player_slot = 0;
  // "world-frame-chunk" packets sent, and the world frame's chunk count (0
  // when it went whole).
  std::uint8_t world_chunks_sent = 0;
  std::uint8_t world_chunk_count = 0;
  // Packets of this peer that failed, saturating at 255.
  std::uint8_t failures = 0;
  // Packets of this peer handed to the host.
  std::uint8_t packets_sent = 0;
};

// The result of one publish_due call: 24 entries, `count` of them used (0
// when nothing was due).
struct SnapshotPublicationReport {
  std::array<PeerPublicationEntry, kPublicationPeers> entries{};
  std::uint8_t count = 0;

  std::span<const PeerPublicationEntry> listed() const { return {entries.data(), count}; }
};

// The publisher's counters; each saturates and is never reset.
struct OfficialSnapshotCounters {
  std::uint64_t publications = 0;
  std::uint64_t peer_publications = 0;
  std::uint64_t chunked_world_frames = 0;
  std::uint64_t world_packets_sent = 0;           // "world-frame" and "world-frame-chunk"
  std::uint64_t projectile_frame_packets_sent = 0;
  std::uint64_t projectile_event_packets_sent = 0;
  std::uint64_t strategic_packets_sent = 0;
  std::uint64_t encode_failures = 0;   // packets or chunks not built or encoded; strategic states not encoded
  std::uint64_t mapping_failures = 0;  // strategic mappings and owner personalisations that failed
  std::uint64_t seal_failures = 0;
  std::uint64_t stale_sessions = 0;    // packets skipped for a changed or closing session
  std::uint64_t send_failures = 0;
  bool operator==(const OfficialSnapshotCounters&) const = default;
};

enum class OfficialSnapshotPublisherErrorKind : std::uint8_t {
  RuntimeMapping,      // `mapping` says why
  ReplicationCapture,  // `capture` says why
  ProjectileEvents,    // `events` says why
};

// Why publish_due published nothing; the schedule did not move, so the
// next call tries again.
struct OfficialSnapshotPublisherError {
  OfficialSnapshotPublisherErrorKind kind = OfficialSnapshotPublisherErrorKind::RuntimeMapping;
  RuntimeSnapshotMappingError mapping;
  qorv_runtime::RuntimeReplicationSnapshotError capture;
  OfficialProjectileEventStreamError events;

  static OfficialSnapshotPublisherError runtime_mapping(const RuntimeSnapshotMappingError& error);
  static OfficialSnapshotPublisherError replication_capture(const qorv_runtime::RuntimeReplicationSnapshotError& error);
  static OfficialSnapshotPublisherError projectile_events(const OfficialProjectileEventStreamError& error);
  bool operator==(const OfficialSnapshotPublisherError&) const = default;
};

// The runtime mapping's text ("runtime snapshot ship position is not
// finite", ...), the replication capture's ("runtime replication requires a
// player-control world", ...) or the projectile event stream's.
std::string message(const OfficialSnapshotPublisherError& error);

// An encoded strategic state as one publication sends it. The bytes are
// borrowed from their owner for the publication.
struct StrategicPublication {
  std::span<const std::uint8_t> document;
  std::int64_t sequence = 0;  // the chunks' epoch: the runtime's match epoch
  std::int64_t tick = 0;      // the chunks' timeline: the state's tick
};

// What one publication shares between its peers; everything is borrowed.
struct SnapshotPublication {
  const MappedRuntimeSnapshot* mapped = nullptr;            // never null
  std::int64_t arena_epoch = 0;                             // the world chunks' epoch
  const qorv_protocol::ProjectileEventFrame* events = nullptr;  // none without queued events
  std::optional<StrategicPublication> strategic;            // none when it could not be built
};

class OfficialSnapshotPublisher {
 public:
  OfficialSnapshotPublisher();
  ~OfficialSnapshotPublisher();
  OfficialSnapshotPublisher(OfficialSnapshotPublisher&&) noexcept;
  OfficialSnapshotPublisher& operator=(OfficialSnapshotPublisher&&) noexcept;

  // Called once per server update after its fixed ticks: observes the
  // runtime's projectile journals (armed or not), then arms on the first
  // call that sees an active session (publishing nothing), and publishes
  // whenever the runtime's tick reaches the next tick of the three-tick
  // grid counted from the arming tick. A tick that went back rearms there.
  // Errors of the event stream, the capture and the runtime mapping send
  // nothing and leave the schedule where it was.
  std::expected<SnapshotPublicationReport, OfficialSnapshotPublisherError> publish_due(
      qorv_host_api::ProductHost& host, session::OfficialServerSessions& sessions,
      qorv_runtime::QorvRuntime& runtime, OwnerMotionCheckpointTable& checkpoints);

  // Sends one publication to every established session of `sessions`, in
  // table order, and fills `report` (one entry per peer). Used by
  // publish_due.
  void publish_snapshot(SnapshotPublicationReport& report, qorv_host_api::ProductHost& host,
                        session::OfficialServerSessions& sessions, const SnapshotPublication& publication,
                        OwnerMotionCheckpointTable& checkpoints);

  // The runtime's strategic state, mapped and encoded into at most 8,192
  // bytes, with the match epoch and the state's tick; nothing (and one more
  // mapping or encode failure) when there is no arena or match, or the
  // mapping or the encoding fails. The bytes live in the publisher until
  // the next capture.
  std::optional<StrategicPublication> capture_strategic(const qorv_runtime::QorvRuntime& runtime);

  // A new round starts at `tick`: the event stream's cursors, queue and
  // frame sequences are cleared and the publisher is disarmed. Counters,
  // the event sequence and the sessions' packet sequences stay.
  void prepare_round_transition(std::uint64_t tick);

  const OfficialSnapshotCounters& counters() const { return counters_; }
  std::uint64_t last_tick() const { return last_tick_; }
  std::uint64_t next_publish_tick() const { return next_publish_tick_; }
  bool armed() const { return armed_; }
  OfficialProjectileEventStream& projectile_events();
  const OfficialProjectileEventStream& projectile_events() const;

 private:
  struct Buffers;

  std::unique_ptr<Buffers> buffers_;
  OfficialSnapshotCounters counters_;
  std::uint64_t last_tick_ = 0;
  std::uint64_t next_publish_tick_ = kCadenceTicks;
  bool armed_ = false;
};

}  // namespace qorv_server::official_snapshot
