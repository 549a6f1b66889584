/*
 * Publishes the running game to connected players: each due snapshot is captured and mapped once,
 * then sent to each admitted session as sealed datagrams. publish_due is the entry point; it feeds
 * the projectile event stream on every call, decides by tick whether a snapshot is due, and hands
 * the mapped world, events and strategic document to publish_snapshot. That method fixes the
 * roster first, then lets one PeerSender per session check, number, encode, seal and send each
 * packet. A capture or mapping error ends the call before a packet leaves, while a failure with
 * one peer's packet is only recorded in that peer's report entry and the shared counters. The
 * large working values live in Buffers and are reused between calls, and prepare_round_transition
 * clears the event stream and the timing for a new round.
 */
#include "qorv_server/official_snapshot_publisher.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "qorv_host_api/product_host.h"
#include "qorv_protocol/document_chunk.h"
#include "qorv_protocol/projectile_event.h"
#include "qorv_protocol/projectile_events_codec.h"
#include "qorv_protocol/projectile_frame_codec.h"
#include "qorv_protocol/strategic_snapshot_chunk.h"
#include "qorv_protocol/world_frame_codec.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/session/official_sessions.h"
#include "qorv_server/trusted_lan/runtime_publication.h"
#include "qorv_session/official_packet.h"
#include "veva_varu/int_math.h"

namespace qorv_server::official_snapshot {

namespace {

using Status = PeerPublicationStatus;
using Kind = OfficialSnapshotPublisherErrorKind;
using Error = OfficialSnapshotPublisherError;

// Counters stick at their maximum instead of wrapping, so a long run cannot make a busy counter
// look fresh. The one-byte overload serves the per-peer entry fields, which stop at 255.
void add(std::uint64_t& counter) { counter = veva_varu::saturating_add(counter, std::uint64_t{1}); }
void add(std::uint8_t& counter) { counter = veva_varu::saturating_add(counter, std::uint8_t{1}); }

std::uint64_t cadence_after(std::uint64_t tick) { return veva_varu::saturating_add(tick, kCadenceTicks); }

// Clamps instead of casting directly: a value above the signed maximum would otherwise turn
// negative.
std::int64_t signed64(std::uint64_t value) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}

// One established session as a publication found it; the session check
// compares the table against it before every packet.
struct Peer {
  // Generation and slot together are the key for looking the session up again before each packet.
  std::uint32_t generation = 0;
  std::uint8_t slot = 0;
  std::uint8_t player_slot = 0;
  // Optional only so that the peer array can be default-built. check() dereferences it without a
  // test, so a Peer must be filled from an established session before a sender uses it.
  std::optional<qorv_protocol::SessionToken> session_token;
  // A copy taken with the roster; all packets of one publication go to this address.
  source_admission::DatagramSourceKey source;
};

// Sends the packets of one peer, each checked, numbered, encoded, sealed and
// handed to the host, and keeps the peer's entry and the publisher's
// counters.
class PeerSender {
 public:
  // Keeps references only, so the peer, its entry and the counters must outlive the sender. The
  // entry's status must already be Sent, because fail() records a reason only over that value.
  PeerSender(qorv_host_api::ProductHost& host, session::OfficialServerSessions& sessions, const Peer& peer,
             PeerPublicationEntry& entry, OfficialSnapshotCounters& counters)
      : host_(host), sessions_(sessions), peer_(peer), entry_(entry), counters_(counters) {}

  // The peer's session when it is still the one the publication found and
  // is not closing; otherwise the packet is skipped as stale.
  session::EstablishedOfficialPeerSession* check() {
    // Looked up afresh for each packet rather than kept. The token is compared as well, so a
    // record found under the same generation and slot but with another token gets nothing from
    // this publication.
    auto* record = sessions_.established(peer_.generation, peer_.slot);
    if (record == nullptr || record->server.session_token() != *peer_.session_token) {
      fail(Status::StaleSession, std::monostate{}, counters_.stale_sessions);
      return nullptr;
    }
    return record;
  }

  // The header of the session's next packet; the sequence is consumed
  // whether or not the packet then goes out.
  static qorv_protocol::ReplicationHeader take_header(session::EstablishedOfficialPeerSession& record) {
    // All packet kinds draw from this one sequence per session, so world, projectile and strategic
    // packets share a single numbering.
    return {session::EstablishedOfficialPeerSession::take_sequence(record.next_replication_sequence),
            record.acknowledged_sequence(), 0, record.server.session_token()};
  }

  // One whole packet: check, header, `encode(header)`, seal and send.
  template <typename Encode>
  bool send(std::uint64_t& sent, Encode encode) {
    // The check comes before take_header, so a stale session uses up no sequence number.
    auto* record = check();
    if (record == nullptr) return false;
    const auto encoded = encode(take_header(*record));
    if (!encoded) {
      fail(Status::Encoding, encoded.error(), counters_.encode_failures);
      return false;
    }
    return seal_and_send(*record, encoded->bytes(), sent);
  }

  // Expects a record that check() has just returned. The sent counters rise only after the host
  // accepts the datagram; each earlier exit records exactly one failure and returns false.
  bool seal_and_send(session::EstablishedOfficialPeerSession& record, std::span<const std::uint8_t> plaintext,
                     std::uint64_t& sent) {
    // Ties the sealed packet to the server-to-client direction and to this session's token.
    const qorv_session::OfficialPacketBinding binding{
        qorv_session::OfficialPacketBinding::ServerToClient{record.server.session_token()}};
    const auto sealed = qorv_session::OfficialPacketEnvelope::seal(host_, record.server.keys().server_to_client(),
                                                                   record.server.outbound_counter(), binding, plaintext);
    if (!sealed) {
      fail(Status::Sealing, sealed.error(), counters_.seal_failures);
      return false;
    }
    // The address is stored as bytes with a separate length, so the view is cut to that length and
    // does not depend on a terminator.
    const auto endpoint = qorv_host_api::DatagramEndpoint::try_new(
        std::string_view(reinterpret_cast<const char*>(peer_.source.address.data()), peer_.source.address_length),
        peer_.source.port);
    if (!endpoint) {
      // An address that cannot form an endpoint is reported as a sending failure, so it shares a
      // counter with datagrams the host refuses.
      fail(Status::Sending, qorv_host_api::HostNetworkError{qorv_host_api::HostNetworkError::Kind::InvalidArgument},
           counters_.send_failures);
      return false;
    }
    if (auto delivered = host_.send_datagram(*endpoint, sealed->datagram()); !delivered) {
      fail(Status::Sending, delivered.error(), counters_.send_failures);
      return false;
    }
    add(sent);
    add(entry_.packets_sent);
    return true;
  }

  // Records a failure: the entry keeps the first one's status and detail.
  void fail(Status status, PeerPublicationDetail detail, std::uint64_t& counter) {
    // Both counts rise on each failure, but status and detail change only once. A sealing failure
    // followed by a sending failure leaves failures at 2 and the status at Sealing.
    add(counter);
    add(entry_.failures);
    if (entry_.status == Status::Sent) {
      entry_.status = status;
      entry_.detail = detail;
    }
  }

 private:
  qorv_host_api::ProductHost& host_;
  session::OfficialServerSessions& sessions_;
  const Peer& peer_;
  PeerPublicationEntry& entry_;
  OfficialSnapshotCounters& counters_;
};

}  // namespace

// Working storage that outlasts a call. The event stream carries real state from one publication
// to the next, while the snapshot, the mapped world, the owner copy and the peer list are
// overwritten as they are needed.
struct OfficialSnapshotPublisher::Buffers {
  trusted_lan::RuntimePublicationSource source;
  OfficialProjectileEventStream events;
  RuntimeReplicationSnapshot snapshot;
  std::optional<MappedRuntimeSnapshot> mapped;
  std::optional<qorv_protocol::WorldFrame> owner_copy;
  std::array<Peer, kPublicationPeers> peers{};
};

OfficialSnapshotPublisher::OfficialSnapshotPublisher() : buffers_(std::make_unique<Buffers>()) {}
// Defined here, where Buffers is a complete type, because the owning pointer needs that to destroy
// it. A moved-from publisher has no buffers and must be assigned again before other use.
OfficialSnapshotPublisher::~OfficialSnapshotPublisher() = default;
OfficialSnapshotPublisher::OfficialSnapshotPublisher(OfficialSnapshotPublisher&&) noexcept = default;
OfficialSnapshotPublisher& OfficialSnapshotPublisher::operator=(OfficialSnapshotPublisher&&) noexcept = default;

// The same stream that publish_due feeds and prepare_round_transition resets, not a copy.
OfficialProjectileEventStream& OfficialSnapshotPublisher::projectile_events() { return buffers_->events; }
const OfficialProjectileEventStream& OfficialSnapshotPublisher::projectile_events() const { return buffers_->events; }

// The kind says which detail field is meaningful; message() reads only the field that belongs to
// the kind.
Error Error::runtime_mapping(const RuntimeSnapshotMappingError& error) {
  Error out;
  out.kind = Kind::RuntimeMapping;
  out.mapping = error;
  return out;
}

Error Error::replication_capture(const qorv_runtime::RuntimeReplicationSnapshotError& error) {
  Error out;
  out.kind = Kind::ReplicationCapture;
  out.capture = error;
  return out;
}

Error Error::projectile_events(const OfficialProjectileEventStreamError& error) {
  Error out;
  out.kind = Kind::ProjectileEvents;
  out.events = error;
  return out;
}

std::string message(const OfficialSnapshotPublisherError& error) {
  switch (error.kind) {
    case Kind::RuntimeMapping: {
      // The mapping text may be built in this local buffer, so it is copied into a string before
      // the buffer goes away.
      std::array<char, 64> buffer{};
      return std::string(message(error.mapping, buffer));
    }
    case Kind::ReplicationCapture:
      return qorv_runtime::message(error.capture);
    case Kind::ProjectileEvents:
      return std::string(message(error.events));
  }
  return {};
}

// Disarming matters more than the deadline set here: the next publish_due with an active session
// arms again and counts a full cadence from its own tick.
void OfficialSnapshotPublisher::prepare_round_transition(std::uint64_t tick) {
  buffers_->events.reset_for_round();
  armed_ = false;
  last_tick_ = tick;
  next_publish_tick_ = cadence_after(tick);
}

// A failed capture is counted and gives nullopt instead of an error, so publish_due still sends
// the world and projectiles without the strategic part. Codec errors count as encode failures, all
// others as mapping failures.
std::optional<StrategicPublication> OfficialSnapshotPublisher::capture_strategic(
    const qorv_runtime::QorvRuntime& runtime) {
  Buffers& b = *buffers_;
  // Observes the runtime itself, so the method does not rely on publish_due having done so first.
  b.source.observe(runtime);
  const auto captured = b.source.capture_strategic();
  if (!captured) {
    add(captured.error().kind == trusted_lan::TrustedLanSnapshotPublisherErrorKind::Codec ? counters_.encode_failures
                                                                                          : counters_.mapping_failures);
    return std::nullopt;
  }
  return StrategicPublication{captured->encoded->bytes(), captured->sequence, captured->tick};
}

// Advances the deadline only after publishing. When a capture or mapping step fails, the deadline
// stays in the past and the next call tries again at once instead of waiting another cadence.
std::expected<SnapshotPublicationReport, Error> OfficialSnapshotPublisher::publish_due(
    qorv_host_api::ProductHost& host, session::OfficialServerSessions& sessions, qorv_runtime::QorvRuntime& runtime,
    OwnerMotionCheckpointTable& checkpoints) {
  Buffers& b = *buffers_;
  b.source.observe(runtime);
  // Runs ahead of all the early returns, so the stream sees the projectile journals even on ticks
  // without a publication or without sessions.
  if (auto observed = b.events.observe_runtime(b.source.projectile_journals()); !observed) {
    return std::unexpected(Error::projectile_events(observed.error()));
  }
  const std::uint64_t tick = runtime.tick();
  SnapshotPublicationReport report;
  // With nobody active the timer is disarmed, so a session that appears later starts a fresh
  // cadence rather than meeting an old deadline.
  if (sessions.active_count() == 0) {
    armed_ = false;
    last_tick_ = tick;
    next_publish_tick_ = cadence_after(tick);
    return report;
  }
  // The first call with a session, or a tick that went back (a new round):
  // armed here, the first publication one cadence later.
  if (!armed_ || tick < last_tick_) {
    armed_ = true;
    last_tick_ = tick;
    next_publish_tick_ = cadence_after(tick);
    return report;
  }
  last_tick_ = tick;
  if (tick < next_publish_tick_) return report;

  // Each step that can end the call comes before publish_snapshot, so an error here means that no
  // peer received part of this snapshot.
  const auto captured = runtime.capture_replication_snapshot();
  if (!captured) return std::unexpected(Error::replication_capture(captured.error()));
  trusted_lan::publication_snapshot(*captured, b.snapshot);
  auto mapped = MappedRuntimeSnapshot::try_from_runtime(b.snapshot);
  if (!mapped) return std::unexpected(Error::runtime_mapping(mapped.error()));
  // Stored in the buffers because the publication below only points at it while the packets go
  // out.
  b.mapped = std::move(*mapped);
  const auto events = b.events.frame_for_snapshot(signed64(tick));
  if (!events) return std::unexpected(Error::projectile_events(events.error()));
  const auto strategic = capture_strategic(runtime);

  // Borrows its parts for the length of the publish_snapshot call. Events are null when the stream
  // has no frame for this tick.
  const SnapshotPublication publication{.mapped = &*b.mapped,
                                        .arena_epoch = signed64(runtime.arena_epoch()),
                                        .events = *events ? &**events : nullptr,
                                        .strategic = strategic};
  publish_snapshot(report, host, sessions, publication, checkpoints);
  add(counters_.publications);
  // Stay on the grid counted from the arming tick, past the ticks skipped.
  const std::uint64_t behind = (tick - next_publish_tick_) / kCadenceTicks + 1;
  // The early return above ensures tick is not below the deadline, so the subtraction cannot wrap.
  // With a cadence of 4, a deadline of 10 and a tick of 19, behind is 9 / 4 + 1 = 3 and the new
  // deadline is 22, the first grid point after the tick.
  next_publish_tick_ =
      veva_varu::saturating_add(next_publish_tick_, veva_varu::saturating_mul(kCadenceTicks, behind));
  return report;
}

// Does not look at the cadence; the caller decides when. Lost packets are not sent again here, and
// one peer's failures do not keep the remaining peers from being served.
void OfficialSnapshotPublisher::publish_snapshot(SnapshotPublicationReport& report, qorv_host_api::ProductHost& host,
                                                 session::OfficialServerSessions& sessions,
                                                 const SnapshotPublication& publication,
                                                 OwnerMotionCheckpointTable& checkpoints) {
  Buffers& b = *buffers_;
  // The admitted roster: established sessions whose map is admitted, in
  // table order (a client without the map could not place the world).
  std::size_t peers = 0;
  for (const auto& entry : sessions.peers().entries()) {
    if (entry.state != session::OfficialPeerState::Active) continue;
    const auto* record = sessions.established(entry.generation, entry.slot);
    // Once the peer array is full, further sessions are left out of this publication and do not
    // appear in the report.
    if (record == nullptr || record->map_admission != session::kMapAdmitted || peers == b.peers.size()) continue;
    b.peers[peers++] = Peer{entry.generation, entry.slot, entry.player_slot, record->server.session_token(),
                            entry.source};
  }
  report.count = static_cast<std::uint8_t>(peers);

  const MappedRuntimeSnapshot& mapped = *publication.mapped;
  for (std::size_t i = 0; i < peers; ++i) {
    const Peer& peer = b.peers[i];
    PeerPublicationEntry& entry = report.entries[i];
    // Clears what an earlier use left behind, then starts from Sent, the value that fail() takes
    // to mean no failure so far.
    entry = PeerPublicationEntry{};
    entry.status = Status::Sent;
    entry.generation = peer.generation;
    entry.slot = peer.slot;
    entry.player_slot = peer.player_slot;
    PeerSender sender(host, sessions, peer, entry, counters_);

    // The owner's copy of the world frame while its checkpoint holds.
    const qorv_protocol::WorldFrame* world = &mapped.world;
    // The slot is tested against the table size before it is used as an index.
    if (peer.player_slot < checkpoints.checkpoints.size() && checkpoints.checkpoints[peer.player_slot]) {
      auto& checkpoint = checkpoints.checkpoints[peer.player_slot];
      // Has three outcomes: an error, an empty result when the checkpoint does not apply, or a
      // personalised frame.
      auto personalised = MappedRuntimeSnapshot::personalize_owner_motion(mapped.world, *checkpoint);
      if (personalised && *personalised) {
        // Kept in the buffers so that the world pointer stays valid through this peer's sends. The
        // next peer starts from the shared frame again, so one owner's copy does not reach another
        // player.
        b.owner_copy = std::move(**personalised);
        world = &*b.owner_copy;
      } else {
        // Both unsuccessful outcomes drop the checkpoint and leave the peer with the shared frame,
        // but only a real error counts as a failure of this peer.
        checkpoint.reset();
        add(checkpoints.discarded);
        if (!personalised) sender.fail(Status::Personalisation, personalised.error(), counters_.mapping_failures);
      }
    }

    // World frame: whole when it fits, else in chunks with fresh sequences
    // (the one taken for the whole frame stays used).
    if (auto* record = sender.check()) {
      const auto whole = qorv_protocol::WorldFramePacketCodec::encode({PeerSender::take_header(*record), *world});
      // A frame is too long either when it encodes above the whole-frame limit or when the codec
      // runs out of capacity. Other codec errors are reported and not retried in chunks.
      const bool too_long = whole ? whole->size() > kWholeWorldFrameBytes
                                  : whole.error().kind == qorv_protocol::ProtocolCodecErrorKind::Capacity;
      if (whole && !too_long) {
        sender.seal_and_send(*record, whole->bytes(), counters_.world_packets_sent);
      } else if (!too_long) {
        sender.fail(Status::Encoding, whole.error(), counters_.encode_failures);
      } else {
        add(counters_.chunked_world_frames);
        const std::uint8_t count = world->chunk_count();
        entry.world_chunk_count = count;
        for (std::uint8_t index = 0; index < count; ++index) {
          // Cut from the frame chosen above, so an owner's chunks carry the personalised motion
          // too.
          const auto chunk = world->chunk(publication.arena_epoch, index);
          if (!chunk) {
            sender.fail(Status::Encoding, qorv_protocol::SnapshotValueError::Chunk, counters_.encode_failures);
            // A chunk that cannot be built does not stop the rest; world_chunks_sent then ends
            // below world_chunk_count, which shows a partial delivery.
            continue;
          }
          const bool sent = sender.send(counters_.world_packets_sent, [&](const qorv_protocol::ReplicationHeader& h) {
            return qorv_protocol::WorldFrameChunkPacketCodec::encode({h, *chunk});
          });
          if (sent) add(entry.world_chunks_sent);
        }
      }
    }

    for (std::uint8_t index = 0; index < mapped.projectile_chunk_count; ++index) {
      // The result can be ignored because send() has already recorded any failure in the entry.
      sender.send(counters_.projectile_frame_packets_sent, [&](const qorv_protocol::ReplicationHeader& h) {
        return qorv_protocol::ProjectileFramePacketCodec::encode({h, mapped.projectile_frames[index]});
      });
    }

    if (publication.events != nullptr) {
      sender.send(counters_.projectile_event_packets_sent, [&](const qorv_protocol::ReplicationHeader& h) {
        return qorv_protocol::ProjectileEventsPacketCodec::encode({h, *publication.events});
      });
    }

    if (publication.strategic) {
      const StrategicPublication& strategic = *publication.strategic;
      const std::size_t length = strategic.document.size();
      // Rounds up. With 1000-byte chunks, a 2500-byte document gives 3499 / 1000 = 3 chunks, the
      // last holding 500 bytes; an empty document gives none and sends nothing.
      const std::size_t count = (length + kStrategicChunkBytes - 1) / kStrategicChunkBytes;
      // Tested before the index and count are narrowed to one byte below.
      if (strategic.sequence < 0 || strategic.tick < 0 || count > kMaxStrategicChunks) {
        for (std::size_t index = 0; index < count; ++index) {
          // Counts one failure for each chunk that would have gone out, so the totals match the
          // packets the peer did not get.
          sender.fail(Status::StrategicUnchunkable, std::monostate{}, counters_.encode_failures);
        }
      } else {
        for (std::size_t index = 0; index < count; ++index) {
          // The minimum shortens the last piece to what is left of the document.
          const auto piece = strategic.document.subspan(index * kStrategicChunkBytes,
                                                        std::min(kStrategicChunkBytes, length - index * kStrategicChunkBytes));
          const auto chunk = qorv_protocol::StrategicSnapshotChunk::try_new(
              strategic.sequence, strategic.tick, static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(count),
              piece);
          if (!chunk) {
            sender.fail(Status::Encoding, chunk.error(), counters_.encode_failures);
            continue;
          }
          sender.send(counters_.strategic_packets_sent, [&](const qorv_protocol::ReplicationHeader& h) {
            return qorv_protocol::StrategicSnapshotChunkPacketCodec::encode({h, *chunk});
          });
        }
      }
    }
    // Counts peers that were processed, including those whose packets failed or whose session went
    // stale.
    add(counters_.peer_publications);
  }
}

}  // namespace qorv_server::official_snapshot
