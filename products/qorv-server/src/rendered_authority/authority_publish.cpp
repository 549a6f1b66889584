// The local player's packets: the queue's push, the configuration, and each
// update's due publication (world group every third tick, lobby group every
// twelfth, the next unacknowledged eliminations) with the projectile
// evidence lines. Packets are encoded into the codecs' fixed buffers; only
// their bytes are copied into the queue's reserved slots.
#include <algorithm>
#include <charconv>
#include <string>

#include "qorv_host_api/product_host.h"
#include "qorv_protocol/elimination_events_codec.h"
#include "qorv_protocol/lobby_codec.h"
#include "qorv_protocol/lobby_snapshot_chunk.h"
#include "qorv_protocol/projectile_events_codec.h"
#include "qorv_protocol/projectile_frame_codec.h"
#include "qorv_protocol/server_config.h"
#include "qorv_protocol/strategic_snapshot_chunk.h"
#include "qorv_protocol/world_frame_codec.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/rendered_authority/rendered_server_authority.h"
#include "qorv_server/trusted_lan/lobby.h"
#include "veva_varu/int_math.h"

namespace qorv_server::rendered_authority {

namespace {

using Kind = RenderedServerAuthorityErrorKind;
using Error = RenderedServerAuthorityError;
using PublisherKind = trusted_lan::TrustedLanSnapshotPublisherErrorKind;

// The world group's cadence (20 per second at 60 ticks) and the lobby's (5).
constexpr std::uint64_t kWorldCadence = 3;
constexpr std::uint64_t kLobbyCadence = 12;
constexpr std::size_t kMaxLobbyChunks = 11;

std::unexpected<Error> fail(Kind kind) { return std::unexpected(Error::of(kind)); }
std::unexpected<Error> fail(Kind kind, std::string text) { return std::unexpected(Error::of(kind, std::move(text))); }
std::unexpected<Error> codec(qorv_protocol::ProtocolCodecError error) {
  return fail(Kind::Protocol, std::string(qorv_protocol::message(error)));
}

// A multiple of `cadence` was reached or crossed since `last` (once per call,
// however many were crossed).
bool crossed(std::uint64_t tick, std::uint64_t last, std::uint64_t cadence) { return tick / cadence > last / cadence; }

// Translates the publisher's failures into this authority's kinds. A publisher kind without a case
// of its own is reported as Protocol.
Kind publication_kind(PublisherKind kind) {
  switch (kind) {
    case PublisherKind::ReplicationSnapshot: return Kind::RuntimeSnapshot;
    case PublisherKind::RuntimeMapping: return Kind::Snapshot;
    case PublisherKind::StrategicMapping: return Kind::Strategic;
    case PublisherKind::ProjectileEvents: return Kind::ProjectileEvents;
    case PublisherKind::WorldChunk: return Kind::WorldChunk;
    case PublisherKind::StrategicChunk: return Kind::StrategicChunk;
    default: return Kind::Protocol;
  }
}

// The default also catches kinds without a case, so a newly added projectile would be logged as a
// decoy flare until it gets one.
std::string_view projectile_word(qorv_protocol::ReplicatedProjectileKind kind) {
  switch (kind) {
    case qorv_protocol::ReplicatedProjectileKind::Plasma: return "plasma";
    case qorv_protocol::ReplicatedProjectileKind::KineticRocket: return "kinetic-rocket";
    case qorv_protocol::ReplicatedProjectileKind::EmpRocket: return "emp-rocket";
    default: return "decoy-flare";
  }
}

// The shortest text that reads back as `value`.
std::string decimal(float value) {
  // The shortest form of a float has at most nine significant digits plus sign, point and
  // exponent, so 32 bytes always suffice and the error code need not be read. For example, 0.1f
  // becomes "0.1".
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, static_cast<std::size_t>(end - text));
}

// What the impact did, from its journal record: a hit that struck no ship
// has no match tick (-1) and no ship figures (0).
std::string impact_damage_suffix(const PlasmaImpactRecord& impact) {
  // Without a ship the default record supplies the figures, so the line keeps the same fields for
  // each impact. The tick is written separately as -1, because 0 could be a real tick.
  const PlasmaShipHitRecord hit = impact.ship.value_or(PlasmaShipHitRecord{});
  const std::string tick =
      impact.ship ? std::to_string(std::min<std::uint64_t>(hit.match_tick, INT64_MAX)) : std::string("-1");
  return " authorityMatchTick=" + tick + " owner=" + std::to_string(impact.owner_player_id) +
         " nominalDamageMilli=" + std::to_string(impact.damage_milli) + " shieldBefore=" + decimal(hit.shield_before) +
         " shieldAfter=" + decimal(hit.shield_after) + " hullBefore=" + decimal(hit.hull_before) +
         " hullAfter=" + decimal(hit.hull_after) + " eliminated=" + (hit.eliminated ? "true" : "false");
}

std::string_view source_word(std::uint8_t source) {
  switch (source) {
    case 0: return "ship-cannon";
    case 1: return "deployable-cannon";
    case 2: return "acceptance";
    default: return "untracked";
  }
}

}  // namespace

// Resets only the projectile stream. The publication ticks, the lobby revision and the elimination
// acknowledgement run on, so a new round does not reuse lobby revisions.
void RenderedServerAuthority::clear_publication_state() {
  projectile_events_ = OfficialProjectileEventStream{};
}

std::uint64_t RenderedServerAuthority::lane_round() const { return lane_->maintenance_sequence; }

std::expected<void, Error> RenderedServerAuthority::push(std::uint8_t kind, std::span<const std::uint8_t> bytes) {
  // A full queue is an error for the caller and not a silent drop. Packets pushed earlier in the
  // same group stay queued.
  if (!events_.push(kind, bytes)) return fail(Kind::EventCapacity);
  // Observed after the push, so the reported queue length includes this packet.
  if (power_grid_ai_) power_grid_ai_->observe_local_queue(bytes.size(), events_.size());
  return {};
}

std::expected<void, Error> RenderedServerAuthority::publish_configuration() {
  // Both the lane and its local peer are needed below: the lane for what the server advertises,
  // the peer for its token, sequence and seat.
  if (!lane_ || !lane_->local_peer) return fail(Kind::Trusted);
  auto& peer = *lane_->local_peer;
  const auto& configuration = lane_->configuration;
  const std::uint32_t sequence = peer.next_outbound_sequence();
  const auto client_id = qorv_protocol::ClientId::try_new("rendered-local");
  if (!client_id) return fail(Kind::Trusted);
  qorv_protocol::ServerConfigFields fields{
      .session_token = peer.session_token, .nonce = peer.handshake_nonce, .client_id = *client_id};
  fields.sequence = sequence;
  fields.tick_rate = configuration.tick_rate;
  fields.snapshot_rate = configuration.snapshot_rate;
  fields.players_per_team = configuration.players_per_team;
  fields.server_name = configuration.server_name;
  fields.phase = configuration.phase;
  fields.map_offer = configuration.map_offer;
  // Constants and not session state: the local player is told that its map is admitted, while LAN
  // sessions go through the pending state.
  fields.map_admission = qorv_protocol::MapAdmission::Admitted;
  fields.map_admission_reason = qorv_protocol::MapStatusReason::None;
  fields.ship_catalogue = configuration.profile_key;
  fields.assigned_player_id = peer.seat;
  // The packet's field is signed, so the unsigned value is capped at INT64_MAX; a plain cast of a
  // larger one would turn negative.
  fields.elimination_epoch = static_cast<std::int64_t>(std::min<std::uint64_t>(peer.elimination_epoch, INT64_MAX));
  fields.elimination_cursor = static_cast<std::int64_t>(std::min<std::uint64_t>(peer.elimination_cursor, INT64_MAX));
  const auto config = qorv_protocol::ServerConfig::try_new(fields);
  // The fields are checked as a whole before encoding, so a bad combination ends as Trusted and an
  // encoding failure as Protocol.
  if (!config) return fail(Kind::Trusted);
  const auto encoded = qorv_protocol::ServerConfigPacketCodec::encode(*config);
  if (!encoded) return codec(encoded.error());
  return push(event_kind::kConfiguration, encoded->bytes());
}

std::expected<void, Error> RenderedServerAuthority::publish_round_configuration_if_changed() {
  const std::uint64_t round = lane_round();
  if (round == observed_round_) return {};
  // Events of the round that ended must not follow the new round's configuration, so the stream is
  // emptied before that is published.
  clear_publication_state();
  if (auto published = publish_configuration(); !published) return published;
  // Recorded only after the configuration is in the queue. If publishing fails, the rounds still
  // differ and the next call tries again.
  observed_round_ = round;
  return {};
}

std::expected<void, Error> RenderedServerAuthority::publish_due(qorv_host_api::ProductHost& host) {
  const std::uint64_t tick = runtime_.runtime->tick();
  // The weapon journals follow the runtime every update: it keeps only its
  // newest launch and impact of each kind.
  publication_->observe(*runtime_.runtime);
  // With the last publication at tick 4, tick 5 is not due (5/3 and 4/3 are both 1) but tick 6 is
  // (2 > 1). A jump from 5 to 10 crosses 6 and 9 and still publishes once, with the state of tick
  // 10.
  if (crossed(tick, last_world_publication_tick_, kWorldCadence)) {
    if (auto world = publish_world_group(host, tick); !world) return world;
    // Moved only on success, so a failed group stays due; whatever it had already queued is not
    // taken back.
    last_world_publication_tick_ = tick;
  }
  // Twelve is a multiple of three, so whenever the lobby is due the world group is due as well and
  // goes into the queue first.
  if (crossed(tick, last_lobby_publication_tick_, kLobbyCadence)) {
    if (auto lobby = publish_lobby_group(); !lobby) return lobby;
    last_lobby_publication_tick_ = tick;
  }
  // Not tied to a cadence: eliminations are looked up on each update, after the groups that were
  // due.
  return publish_eliminations();
}

std::expected<void, Error> RenderedServerAuthority::publish_world_group(qorv_host_api::ProductHost& host,
                                                                       std::uint64_t tick) {
  if (!lane_->local_peer) return fail(Kind::Trusted);
  auto& peer = *lane_->local_peer;
  // A lambda and not a stored header, because each packet must draw a sequence of its own from the
  // peer at the moment it is encoded.
  const auto header = [&peer] {
    return qorv_protocol::ReplicationHeader{peer.next_outbound_sequence(), 0, 0, peer.session_token};
  };
  const auto& runtime = *runtime_.runtime;
  // The journals enter the event stream before the state is captured, so impacts and launches up
  // to this tick can go out in the events frame at the end of the group.
  if (auto observed = projectile_events_.observe_runtime(publication_->projectile_journals()); !observed) {
    return fail(Kind::ProjectileEvents, std::string(message(observed.error())));
  }
  const auto publication = publication_->capture();
  if (!publication) return fail(publication_kind(publication.error().kind), publication.error().text);
  // A reference into `publication`, which must therefore outlive all the encoding below.
  const auto& world = *publication->world;

  // The world frame: whole when it fits a packet, else in chunks of seven
  // ships, each with a sequence of its own.
  if (const auto whole = qorv_protocol::WorldFramePacketCodec::encode({header(), world}); whole) {
    if (auto pushed = push(event_kind::kReplication, whole->bytes()); !pushed) return pushed;
  } else {
    // Reached on any failure to encode the frame whole, since the error itself is not examined; a
    // chunk that can not be encoded does end the publication. With seven ships to a chunk, 24
    // ships take four chunks of 7, 7, 7 and 3.
    const std::uint8_t count = world.chunk_count();
    for (std::uint8_t index = 0; index < count; ++index) {
      const auto chunk = world.chunk(publication->arena_epoch, index);
      if (!chunk) return fail(Kind::WorldChunk);
      const auto encoded = qorv_protocol::WorldFrameChunkPacketCodec::encode({header(), *chunk});
      if (!encoded) return codec(encoded.error());
      if (auto pushed = push(event_kind::kReplication, encoded->bytes()); !pushed) return pushed;
    }
  }

  for (const auto& frame : publication->projectile_frames) {
    const auto encoded = qorv_protocol::ProjectileFramePacketCodec::encode({header(), frame});
    if (!encoded) return codec(encoded.error());
    if (auto pushed = push(event_kind::kReplication, encoded->bytes()); !pushed) return pushed;
  }

  const auto& strategic = *publication->strategic;
  // An empty snapshot sends no strategic packets at all, and the ledger below does not count it
  // either.
  const std::uint8_t chunks = strategic.size() == 0 ? 0 : strategic.chunk_count();
  // The soak's network ledger counts each strategic snapshot sent.
  if (power_grid_ai_ && runtime.match() != nullptr && chunks != 0) {
    const std::size_t deployables = runtime.match()->deployables().len();
    // The ledger takes the count as a single byte, so it is capped: 300 deployables are recorded
    // as 255, where a plain cast would give 44.
    power_grid_ai_->observe_strategic_network(static_cast<std::uint8_t>(std::min<std::size_t>(deployables, 255)),
                                              strategic.size(), chunks);
  }
  for (std::uint8_t index = 0; index < chunks; ++index) {
    // All chunks of one snapshot carry the same strategic sequence and tick and differ in their
    // index.
    const auto chunk = strategic.chunk(publication->strategic_sequence, publication->strategic_tick, index);
    if (!chunk) return fail(Kind::StrategicChunk);
    const auto encoded = qorv_protocol::StrategicSnapshotChunkPacketCodec::encode({header(), *chunk});
    if (!encoded) return codec(encoded.error());
    if (auto pushed = push(event_kind::kReplication, encoded->bytes()); !pushed) return pushed;
  }

  const auto frame_tick = static_cast<std::int64_t>(std::min<std::uint64_t>(tick, INT64_MAX));
  const auto events = projectile_events_.frame_for_snapshot(frame_tick);
  if (!events) return fail(Kind::ProjectileEvents, std::string(message(events.error())));
  // Having no events to send is a normal outcome; the group is complete without an events packet.
  if (!*events) return {};
  // The evidence is logged before the packet is encoded, so a refused log line or a launch without
  // an owner keeps this events packet out of the queue.
  if (auto evidence = publish_projectile_event_evidence(host, **events); !evidence) return evidence;
  const auto encoded = qorv_protocol::ProjectileEventsPacketCodec::encode({header(), **events});
  if (!encoded) return codec(encoded.error());
  return push(event_kind::kReplication, encoded->bytes());
}

std::expected<void, Error> RenderedServerAuthority::publish_lobby_group() {
  const auto& runtime = *runtime_.runtime;
  // The lobby is mapped afresh from the runtime, the lane and its peers each time, so nothing has
  // to track which part of it changed.
  const auto state = trusted_lan::lobby::map_lobby(runtime, lane_->configuration, lane_->lobby_lifecycle,
                                                   lane_->sessions, lane_->local_peer);
  if (!state) return fail(Kind::Trusted);
  const auto encoded = qorv_protocol::LobbyStateCodec::encode(*state);
  if (!encoded) return codec(encoded.error());
  // Tested before the increment, since an unsigned counter would wrap to 0 and later states would
  // look older than earlier ones.
  if (lobby_revision_ == UINT64_MAX) return fail(Kind::Timeline);
  // Advanced before the remaining steps that can fail, so a revision partly sent is not used again
  // for another state.
  ++lobby_revision_;
  const std::uint8_t count = encoded->chunk_count();
  // The chunk format takes signed 64-bit values, so an epoch or revision above INT64_MAX is
  // refused here, which keeps the casts below exact. A state that gives no chunk, or more than
  // eleven, is refused before any of it is queued.
  if (count == 0 || count > kMaxLobbyChunks || lobby_revision_ > static_cast<std::uint64_t>(INT64_MAX) ||
      runtime.arena_epoch() > static_cast<std::uint64_t>(INT64_MAX)) {
    return fail(Kind::LobbyChunk);
  }
  if (!lane_->local_peer) return fail(Kind::Trusted);
  auto& peer = *lane_->local_peer;
  for (std::uint8_t index = 0; index < count; ++index) {
    const auto chunk = encoded->chunk(static_cast<std::int64_t>(runtime.arena_epoch()),
                                      static_cast<std::int64_t>(lobby_revision_), index);
    if (!chunk) return fail(Kind::LobbyChunk);
    // Each chunk is a packet with its own outbound sequence, while epoch and revision are the same
    // throughout and tie the pieces together.
    const auto packet = qorv_protocol::LobbySnapshotChunkPacketCodec::encode(
        {peer.next_outbound_sequence(), peer.session_token, *chunk});
    if (!packet) return codec(packet.error());
    if (auto pushed = push(event_kind::kReplication, packet->bytes()); !pushed) return pushed;
  }
  return {};
}

std::expected<void, Error> RenderedServerAuthority::publish_eliminations() {
  if (!lane_->local_peer) return fail(Kind::Trusted);
  auto& peer = *lane_->local_peer;
  // Looks up what follows the peer's epoch and cursor, so the peer's own position decides what is
  // sent, not a record of what was published before.
  const auto frame = lane_->elimination_journal.frame_after(peer.elimination_epoch, peer.elimination_cursor);
  if (!frame) return fail(Kind::Trusted);
  // Nothing follows the cursor, so no sequence is drawn and no packet is made.
  if (!*frame) return {};
  const qorv_protocol::ReplicationHeader header{peer.next_outbound_sequence(), 0, 0, peer.session_token};
  const auto encoded = qorv_protocol::EliminationEventsPacketCodec::encode({header, **frame});
  if (!encoded) return codec(encoded.error());
  // The push has to succeed before the frame is noted as published; otherwise an acknowledgement
  // could be expected for a packet that was not queued.
  if (auto pushed = push(event_kind::kReplication, encoded->bytes()); !pushed) return pushed;
  // Which snapshots follow this frame in the queue: those of later ticks.
  const auto events = (*frame)->events();
  // Ties the frame's last sequence to the current tick and to the cursor it was built from.
  // Reading `back()` requires a returned frame to hold at least one event.
  elimination_acknowledgement_.note_published(lane_->elimination_journal.epoch(), events.back().sequence,
                                              runtime_.runtime->tick(), peer.elimination_cursor);
  return {};
}

std::expected<void, Error> RenderedServerAuthority::publish_projectile_event_evidence(
    qorv_host_api::ProductHost& host, const qorv_protocol::ProjectileEventFrame& frame) {
  // With telemetry off this is a success, so the events packet still goes out, just without log
  // lines.
  if (!liveness_.enabled) return {};
  // The sequences that go out for the first time in this frame. The loop skips the others, so an
  // event repeated in later frames is logged once.
  const auto first_sent = projectile_events_.frame_sequences();
  const auto queued = projectile_events_.queue();
  // The impact's own slot, put back after its first frame, keeps its
  // journal record.
  const auto retained_impact = [&](const qorv_protocol::ReplicatedProjectileEvent& event) {
    // Matches identity and sequence together and requires an impact record, so a queued launch of
    // the same projectile is not taken for its impact.
    return std::ranges::find_if(queued, [&](const OfficialProjectileEventStream::Queued& q) {
      return q.impact.has_value() && q.event.identity == event.identity && q.event.sequence == event.sequence;
    });
  };
  for (const auto& event : frame.events()) {
    if (std::ranges::find(first_sent, static_cast<std::int64_t>(event.sequence)) == first_sent.end()) continue;
    const std::string position = std::to_string(event.position[0]) + "," + std::to_string(event.position[1]) + "," +
                                 std::to_string(event.position[2]);
    std::string line;
    switch (event.event_kind) {
      // Detonations get no evidence line; `continue` here moves on to the next event of the outer
      // loop, past the log call below.
      case qorv_protocol::ProjectileEventKind::RocketDetonation: continue;
      case qorv_protocol::ProjectileEventKind::ShieldImpact:
      case qorv_protocol::ProjectileEventKind::SolidImpact: {
        const auto retained = retained_impact(event);
        const bool found = retained != queued.end();
        // An impact whose queue entry is gone is still logged, with the source "untracked" and
        // without the damage figures. A launch is stricter: without its owner it is an error.
        line = "[projectile-lifecycle] phase=authority-publish event=impact kind=" +
               std::string(projectile_word(event.kind)) + " source=" +
               std::string(found ? source_word(retained->source.second) : "untracked") +
               " layer=" + (event.event_kind == qorv_protocol::ProjectileEventKind::ShieldImpact ? "shield" : "metal") +
               " targetPlayer=" + (event.player ? std::to_string(*event.player) : std::string("-1")) +
               " sequence=" + std::to_string(event.sequence) + " projectile=" + std::to_string(event.identity) +
               " positionCentimetres=" + position + " chargePermille=" + std::to_string(event.charge);
        // Only a found entry may be dereferenced, and `retained_impact` accepts none without an
        // impact record.
        if (found) line += impact_damage_suffix(*retained->impact);
        break;
      }
      default: {
        const auto launch = std::ranges::find_if(queued, [&](const OfficialProjectileEventStream::Queued& q) {
          return q.event.sequence == event.sequence && q.source.player.has_value();
        });
        // A launch line has to name its owner, so a launch with no queued entry that knows its
        // player fails the publication.
        if (launch == queued.end()) return fail(Kind::MissingProjectileOwner);
        line = "[projectile-lifecycle] phase=authority-publish event=launch kind=" +
               std::string(projectile_word(event.kind)) + " source=" + std::string(source_word(launch->source.second)) +
               " owner=" + std::to_string(*launch->source.player) + " sequence=" + std::to_string(event.sequence) +
               " projectile=" + std::to_string(event.identity) + " positionCentimetres=" + position +
               " chargePermille=" + std::to_string(event.charge);
        break;
      }
    }
    // Unlike the row log in `shutdown`, which gives up quietly, a refused line here fails the
    // whole world group.
    if (auto logged = qorv_host_api::log(host, qorv_host_api::kLogInfo, "projectile-lifecycle", line); !logged) {
      return fail(Kind::Log, qorv_host_api::error_text(logged.error()));
    }
  }
  return {};
}

}  // namespace qorv_server::rendered_authority
