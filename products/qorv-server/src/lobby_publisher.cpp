/*
 * Sends the lobby state to the admitted peers on a fixed tick cadence. publish_due arms a
 * schedule, returns early until the next publish tick, then maps runtime, roster and lifecycle
 * into one snapshot, encodes it once and seals and sends its chunks separately for each peer. A
 * failed mapping or encoding sends nothing but still uses up its turn. A failure on a single chunk
 * is counted, noted in that peer's report entry, and doesn't stop the other chunks or peers.
 */
#include "qorv_server/lobby_publisher.h"

#include <algorithm>
#include <cstdint>

#include "qorv_host_api/product_host.h"
#include "qorv_protocol/lobby_codec.h"
#include "qorv_protocol/lobby_snapshot_chunk.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/session/official_sessions.h"
#include "qorv_session/official_packet.h"
#include "veva_varu/int_math.h"

namespace qorv_server::lobby_publisher {

namespace {

using session::EstablishedOfficialPeerSession;
using session::OfficialPeerSnapshot;

void add(std::uint64_t& counter) { counter = veva_varu::saturating_add(counter, std::uint64_t{1}); }

using source_admission::send_to;

}  // namespace

std::string_view message(LobbyPublisherError error) {
  switch (error) {
    case LobbyPublisherError::TimelineExhausted: return "official lobby timeline is exhausted";
  }
  return "official lobby publisher error";
}

// `timeline` belongs to the caller and numbers the snapshots. It rises by one per due publication,
// even if mapping or encoding then fails, so a number isn't used twice. Only an exhausted timeline
// comes back as an error; other failures show in the counters or the report.
std::expected<LobbyDeliveryReport, LobbyPublisherError> OfficialLobbyPublisher::publish_due(
    qorv_host_api::ProductHost& host, session::OfficialServerSessions& sessions,
    const qorv_runtime::QorvRuntime& runtime, const lobby_snapshot_mapping::OfficialLobbyRoster& roster,
    const lobby_lifecycle::OfficialLobbyLifecycle& lifecycle, std::uint64_t& timeline) {
  LobbyDeliveryReport report;
  const std::uint64_t t = runtime.tick();
  const session::OfficialAdmittedPeerBatch batch = sessions.admitted_peer_batch();
  const auto schedule_from = [&](bool armed) {
    armed_ = armed;
    last_tick_ = t;
    next_publish_tick_ = veva_varu::saturating_add(t, kLobbyCadenceTicks);
  };
  // Disarmed while nobody is admitted, so the next peer to arrive starts the schedule afresh from
  // its own tick.
  if (batch.count == 0) {
    schedule_from(false);
    return report;
  }
  // The first admitted peer, or a runtime whose ticks started again: the
  // first state goes out one cadence later.
  if (!armed_ || t < last_tick_) {
    schedule_from(true);
    return report;
  }
  last_tick_ = t;
  if (t < next_publish_tick_) return report;

  // Chunks carry the timeline as a signed 64-bit value, so it must not pass INT64_MAX. Checking
  // before the increment leaves the caller's counter as it was.
  if (timeline >= static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected(LobbyPublisherError::TimelineExhausted);
  ++timeline;
  report.published = true;
  // The state goes out on the 12-tick grid, whatever becomes of it.
  const auto advance_schedule = [&] {
    add(publications_);
    // Skips all missed grid points at once: due at 24 but called at 50, (50 - 24) / 12 + 1 = 3
    // steps lead to 60. A late call is thus followed by the regular grid, not by a burst.
    const std::uint64_t steps = (t - next_publish_tick_) / kLobbyCadenceTicks + 1;
    next_publish_tick_ =
        veva_varu::saturating_add(next_publish_tick_, veva_varu::saturating_mul(steps, kLobbyCadenceTicks));
  };

  const auto mapped =
      lobby_snapshot_mapping::MappedLobbySnapshot::try_from_runtime(runtime, sessions, roster, lifecycle, timeline);
  // Without the schedule moving on here, a lasting failure would be due again on every tick and
  // burn a timeline number each time.
  if (!mapped) {
    add(mapping_failures_);
    advance_schedule();
    return report;
  }
  const auto encoded = qorv_protocol::LobbyStateCodec::encode(mapped->state);
  if (!encoded) {
    add(encode_failures_);
    advance_schedule();
    return report;
  }

  // An epoch above INT64_MAX is capped, so the signed cast can't turn it negative.
  const auto epoch = static_cast<std::int64_t>(std::min<std::uint64_t>(mapped->arena_epoch, INT64_MAX));
  const auto value = static_cast<std::int64_t>(mapped->timeline);
  const std::uint8_t chunks = encoded->chunk_count();
  for (const OfficialPeerSnapshot& peer : batch.listed()) {
    LobbyDelivery& entry = report.entries[report.count++];
    entry.generation = peer.generation;
    entry.slot = peer.slot;
    // Counts the failure and keeps it when it is the peer's first.
    const auto failed = [&entry](LobbyDeliveryFailure kind, std::uint64_t& counter) {
      add(counter);
      if (entry.failure != LobbyDeliveryFailure::None) return false;
      entry.failure = kind;
      return true;
    };
    for (std::uint8_t index = 0; index < chunks; ++index) {
      ++entry.chunks;
      const auto chunk = encoded->chunk(epoch, value, index);
      if (!chunk) {
        // The detail is stored only with the peer's first failure, so that kind and error always
        // describe the same event.
        if (failed(LobbyDeliveryFailure::ChunkUnavailable, encode_failures_)) entry.chunk_error = chunk.error();
        continue;
      }
      EstablishedOfficialPeerSession* record = sessions.established(peer.generation, peer.slot);
      if (record == nullptr) {
        failed(LobbyDeliveryFailure::StalePeer, stale_peers_);
        continue;
      }
      // From here on the work is per peer: sequence, token, key and counter come from its own
      // record, and only the encoded state is shared.
      const qorv_protocol::LobbySnapshotChunkPacket packet{
          EstablishedOfficialPeerSession::take_sequence(record->next_replication_sequence),
          record->server.session_token(), *chunk};
      const auto bytes = qorv_protocol::LobbySnapshotChunkPacketCodec::encode(packet);
      if (!bytes) {
        if (failed(LobbyDeliveryFailure::Codec, encode_failures_)) entry.codec_error = bytes.error();
        continue;
      }
      const qorv_session::OfficialPacketBinding binding{
          qorv_session::OfficialPacketBinding::ServerToClient{record->server.session_token()}};
      const auto sealed = qorv_session::OfficialPacketEnvelope::seal(
          host, record->server.keys().server_to_client(), record->server.outbound_counter(), binding, bytes->bytes());
      if (!sealed) {
        if (failed(LobbyDeliveryFailure::Seal, seal_failures_)) entry.seal_error = sealed.error();
        continue;
      }
      const auto sent = send_to(host, peer.source, sealed->datagram());
      if (!sent) {
        if (failed(LobbyDeliveryFailure::Send, send_failures_)) entry.send_error = sent.error();
        continue;
      }
      add(datagrams_sent_);
      ++entry.datagrams_sent;
    }
    // Counts a peer that was gone through, even if its chunks failed; datagrams_sent_ holds the
    // successful sends.
    add(peer_deliveries_);
  }
  advance_schedule();
  return report;
}

}  // namespace qorv_server::lobby_publisher
