#pragma once
// TrustedLanSnapshotPublisher: every third fixed tick, the world frame (whole
// or in chunks, personalised for its owner), the projectile frames, the
// strategic state in 768-byte chunks and the projectile events go to every
// trusted-LAN session that has verified its map and holds a seat, as plain
// replication packets. One capture, mapping, strategic encoding and hash
// serve all sessions of a publication; only the owner copy of the world
// frame and the packet headers are per session. A send the host refuses is
// counted per kind and the publication goes on with the next packet and
// session. Main thread only.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qorv_protocol/projectile_event.h"
#include "qorv_protocol/projectile_frame.h"
#include "qorv_protocol/strategic_codec.h"
#include "qorv_protocol/world_frame.h"
#include "qorv_server/projectile_event_stream.h"
#include "qorv_server/projectile_journals.h"
#include "veva_varu/sha256.h"

namespace qorv_host_api {
class ProductHost;
}

namespace qorv_server::trusted_lan {

struct TrustedLanSession;

enum class TrustedLanSnapshotPublisherErrorKind : std::uint8_t {
  ReplicationSnapshot,  // the runtime's replication snapshot error text
  RuntimeMapping,       // the runtime snapshot mapping text
  StrategicMapping,     // the strategic mapping text
  ProjectileEvents,     // the projectile event stream text
  Codec,                // the codec error text
  Network,              // the host network error text
  Log,                  // "trusted LAN snapshot log failed: ..."
  WorldChunk,           // "trusted LAN world chunk is unavailable"
  StrategicChunk,       // "trusted LAN strategic chunk is unavailable"
};

struct TrustedLanSnapshotPublisherError {
  TrustedLanSnapshotPublisherErrorKind kind = TrustedLanSnapshotPublisherErrorKind::Codec;
  std::string text;

  static TrustedLanSnapshotPublisherError world_chunk();
  static TrustedLanSnapshotPublisherError strategic_chunk();
  bool operator==(const TrustedLanSnapshotPublisherError&) const = default;
};

inline const std::string& message(const TrustedLanSnapshotPublisherError& error) { return error.text; }

// The server's replication packets a host refused to send, per kind; each
// saturates and is never reset.
struct TrustedLanSendFailures {
  std::uint64_t world_frames = 0;
  std::uint64_t world_frame_chunks = 0;
  std::uint64_t projectile_frames = 0;
  std::uint64_t strategic_chunks = 0;
  std::uint64_t projectile_events = 0;
  std::uint64_t elimination_events = 0;
  std::uint64_t lobby_chunks = 0;
  bool operator==(const TrustedLanSendFailures&) const = default;
};

// What one publication shares between its sessions. The views borrow the
// source's buffers until the publication ends.
struct TrustedLanPublication {
  const qorv_protocol::WorldFrame* world = nullptr;
  std::span<const qorv_protocol::ProjectileFrame> projectile_frames;
  const qorv_protocol::EncodedStrategicState* strategic = nullptr;
  std::int64_t strategic_sequence = 0;  // the strategic chunks' epoch
  std::int64_t strategic_tick = 0;      // the strategic chunks' timeline
  std::int64_t arena_epoch = 0;         // the world chunks' epoch
};

// Where the publisher reads the authoritative world: the runtime's tick, its
// projectile journals, and, once per due publication, the captured, mapped
// and encoded frames.
class TrustedLanPublicationSource {
 public:
  virtual ~TrustedLanPublicationSource() = default;
  virtual std::uint64_t tick() const = 0;
  virtual RuntimeProjectileJournals projectile_journals() const = 0;
  virtual std::expected<TrustedLanPublication, TrustedLanSnapshotPublisherError> capture() = 0;
};

// Sends one packet to the session's source. A packet the host refuses (or a
// source that is no endpoint) is counted in `failures` and dropped: the
// caller goes on with its next packet and session.
void send_to_session(qorv_host_api::ProductHost& host, const TrustedLanSession& session,
                     std::span<const std::uint8_t> bytes, std::uint64_t& failures);

// The 32 digest bytes as 64 lower-case hexadecimal digits, most significant
// nibble first.
std::array<char, 64> hex(const veva_varu::sha256::Digest& digest);

class TrustedLanSnapshotPublisher {
 public:
  static constexpr std::uint64_t kCadenceTicks = 3;
  static constexpr std::size_t kStrategicChunkBytes = 768;
  static constexpr std::uint32_t kDatagramLimit = 1200;

  // Called every lane frame: observes the projectile journals and logs the
  // guided launches and detonations queued since the last call, then, on the
  // three-tick cadence of the sessions that can receive, publishes to each
  // of them in list order. Any error ends the publication at once; packets
  // already sent stay sent.
  std::expected<void, TrustedLanSnapshotPublisherError> publish_due(qorv_host_api::ProductHost& host,
                                                                    TrustedLanPublicationSource& source,
                                                                    std::span<TrustedLanSession> sessions);

  // The world frame to one session: whole when the packet fits, else in
  // chunks, each with a fresh sequence (the sequence taken for the refused
  // whole frame stays consumed).
  std::expected<void, TrustedLanSnapshotPublisherError> publish_world(qorv_host_api::ProductHost& host,
                                                                      std::int64_t arena_epoch,
                                                                      TrustedLanSession& session,
                                                                      const qorv_protocol::WorldFrame& world);

  // A new round or arena starts at `tick`: the publisher is disarmed and the
  // projectile events and log cursors start again.
  void prepare_round_transition(std::uint64_t tick);

  OfficialProjectileEventStream projectile_events;
  std::uint64_t last_tick = 0;
  std::uint64_t next_publish_tick = kCadenceTicks;
  std::uint64_t guided_launch_log_cursor = 0;
  std::uint64_t detonation_log_cursor = 0;
  bool armed = false;
  // Whether the last publish_due call published: the lane resends pending
  // eliminations only then, on the same cadence.
  bool published = false;
  TrustedLanSendFailures send_failures;

 private:
  // "[network] queued guided launch ..." and "[network] queued projectile
  // detonation ..." for the guided world's records past the log cursors.
  std::expected<void, TrustedLanSnapshotPublisherError> log_queued_weapon_events(
      qorv_host_api::ProductHost& host, const RuntimeProjectileJournals& journals);
  // Whether a publication is due at `tick` (the cadence's state is updated).
  bool due(std::uint64_t tick, bool any_receiver);
  std::expected<void, TrustedLanSnapshotPublisherError> publish_session(qorv_host_api::ProductHost& host,
                                                                        TrustedLanSession& session,
                                                                        const TrustedLanPublication& publication,
                                                                        const std::optional<qorv_protocol::ProjectileEventFrame>& events,
                                                                        std::string_view hash);
};

}  // namespace qorv_server::trusted_lan
