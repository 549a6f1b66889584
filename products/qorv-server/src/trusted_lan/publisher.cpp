/*
 * Sends the periodic match snapshot to each seated LAN session and logs queued weapon events.
 * publish_due drives it: it reads the projectile journals on every call, asks due whether a
 * snapshot is owed, captures one publication and hands it to publish_session for each receiver.
 * World frame, projectile frames, strategic chunks and projectile events go out in that order, and
 * each packet takes the next number from the session's sequence. The due tick and the log cursors
 * last between calls, so prepare_round_transition has to run when a new round restarts them.
 */
#include "qorv_server/trusted_lan/publisher.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "qorv_host_api/product_host.h"
#include "qorv_protocol/projectile_events_codec.h"
#include "qorv_protocol/projectile_frame_codec.h"
#include "qorv_protocol/strategic_snapshot_chunk.h"
#include "qorv_protocol/world_frame_codec.h"
#include "qorv_server/runtime_snapshot_mapping.h"
#include "qorv_server/trusted_lan/trusted_lan.h"
#include "veva_varu/int_math.h"
#include "veva_varu/panic.h"

#include "log_text.h"

namespace qorv_server::trusted_lan {

namespace {

using Kind = TrustedLanSnapshotPublisherErrorKind;
using Error = TrustedLanSnapshotPublisherError;

void add(std::uint64_t& counter) { counter = veva_varu::saturating_add(counter, std::uint64_t{1}); }

std::unexpected<Error> codec(const qorv_protocol::ProtocolCodecError& error) {
  return std::unexpected(Error{Kind::Codec, qorv_protocol::message(error)});
}

// Gives host log errors a common prefix and the Log kind, so they can be told apart from codec and
// mapping failures.
std::unexpected<Error> log_failed(const qorv_host_api::HostLogError& error) {
  return std::unexpected(Error{Kind::Log, "trusted LAN snapshot log failed: " + qorv_host_api::error_text(error)});
}

// The session's header for its next packet; the sequence is consumed.
qorv_protocol::ReplicationHeader take_header(TrustedLanSession& session) {
  const qorv_protocol::ReplicationHeader header{
      session.next_server_sequence, session.last_client_sequence, 0, session.session_token};
  // Moves on before the packet is encoded or sent, so a failure afterwards leaves a gap in the
  // numbers but does not repeat one.
  session.next_server_sequence = veva_varu::next_sequence_nonzero(session.next_server_sequence);
  return header;
}

// The journal's records numbered after `cursor`, oldest first; numbers the
// ring already overwrote are passed over silently. The cursor moves to each
// number handled.
template <typename Journal, typename Write>
std::expected<void, Error> each_queued(const Journal& journal, std::uint64_t& cursor, Write write) {
  // next is the number the coming record will get, and numbers start at 1. Below 2 nothing has
  // been recorded, and returning here also keeps the subtraction below from wrapping.
  if (journal.next < 2) return {};
  const std::uint64_t newest = journal.next - 1;
  std::uint64_t number = cursor + 1;
  // Jumps to the oldest record still in the ring. With 4 slots and a newest number of 10, that is
  // 7, so a cursor at 3 continues at 7 and not at 4.
  if (newest >= Journal::kSlots && number < newest - Journal::kSlots + 1) number = newest - Journal::kSlots + 1;
  for (; number <= newest; ++number) {
    // Number 1 sits in slot 0, and numbers a full ring apart share a slot. The stored sequence is
    // therefore compared before the record is used.
    const auto& slot = journal.slots[(number - 1) % Journal::kSlots];
    if (slot && journal_sequence(*slot) == number) {
      // A failed write returns before the cursor moves, so the same record comes first on the next
      // call.
      if (auto written = write(*slot); !written) return written;
    }
    cursor = number;
  }
  return {};
}

std::uint64_t cadence_after(std::uint64_t tick) { return veva_varu::saturating_add(tick, TrustedLanSnapshotPublisher::kCadenceTicks); }

}  // namespace

// Sends one datagram without reporting back to the caller. An address that makes no valid endpoint
// and a send the host refuses both add one to the given counter, so one unreachable session does
// not stop the publication for the others.
void send_to_session(qorv_host_api::ProductHost& host, const TrustedLanSession& session,
                     std::span<const std::uint8_t> bytes, std::uint64_t& failures) {
  const auto endpoint = qorv_host_api::DatagramEndpoint::try_new(
      std::string_view(reinterpret_cast<const char*>(session.source.address.data()), session.source.address_length),
      session.source.port);
  if (!endpoint || !host.send_datagram(*endpoint, bytes)) add(failures);
}

Error Error::world_chunk() { return {Kind::WorldChunk, "trusted LAN world chunk is unavailable"}; }
Error Error::strategic_chunk() { return {Kind::StrategicChunk, "trusted LAN strategic chunk is unavailable"}; }

// Two lowercase digits per byte, high half first, so 0xa3 becomes "a3". The 32 bytes fill the
// array exactly and no terminator follows, so readers have to pass the length along.
std::array<char, 64> hex(const veva_varu::sha256::Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::array<char, 64> text{};
  for (std::size_t i = 0; i < digest.size(); ++i) {
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 0x0f];
  }
  return text;
}

// Clears what belongs to the old round. The log cursors go back to 0 because a cursor above the
// new round's numbers would make each_queued pass over its records. With armed off, the next call
// to due that has a receiver starts a new cadence.
void TrustedLanSnapshotPublisher::prepare_round_transition(std::uint64_t tick) {
  projectile_events.reset_for_round();
  armed = false;
  guided_launch_log_cursor = 0;
  detonation_log_cursor = 0;
  last_tick = tick;
  next_publish_tick = cadence_after(tick);
}

// Writes one line for each journal record not yet logged. The two journals have separate cursors,
// and a missing journal is skipped. If a launch line fails, the detonations wait for the next
// call.
std::expected<void, Error> TrustedLanSnapshotPublisher::log_queued_weapon_events(
    qorv_host_api::ProductHost& host, const RuntimeProjectileJournals& journals) {
  const auto write = [&](const std::string& line) -> std::expected<void, Error> {
    const auto checked = qorv_host_api::HostLogMessage::try_new(line);
    if (!checked) return log_failed({qorv_host_api::HostLogError::Kind::HostRejected, 0});
    if (auto written = host.write_log(qorv_host_api::kLogInfo, "network", *checked); !written) {
      return log_failed(written.error());
    }
    return {};
  };
  const auto position = [](const std::array<float, 3>& p) {
    return decimal(p[0]) + "," + decimal(p[1]) + "," + decimal(p[2]);
  };
  if (journals.guided_launches != nullptr) {
    auto logged = each_queued(*journals.guided_launches, guided_launch_log_cursor, [&](const GuidedLaunchRecord& r) {
      return write("[network] queued guided launch event=" + std::to_string(r.sequence) +
                   " projectile=" + std::to_string(r.pool_index) + " owner=" + std::to_string(r.owner) +
                   " target=" + std::to_string(r.target) + " position=" + position(r.position));
    });
    if (!logged) return logged;
  }
  if (journals.guided_detonations != nullptr) {
    auto logged = each_queued(*journals.guided_detonations, detonation_log_cursor, [&](const GuidedDetonationRecord& r) {
      return write("[network] queued projectile detonation event=" + std::to_string(r.sequence) +
                   " projectile=" + std::to_string(r.pool_index) + " position=" + position(r.position));
    });
    if (!logged) return logged;
  }
  return {};
}

// Keeps the schedule and answers whether a snapshot is owed at this tick. A true answer does not
// move the due tick; publish_due does that after all sessions are served, so a publication that
// failed is still owed on the next call.
bool TrustedLanSnapshotPublisher::due(std::uint64_t tick, bool any_receiver) {
  if (!any_receiver) {
    armed = false;
    last_tick = tick;
    next_publish_tick = cadence_after(tick);
    return false;
  }
  // The first receiver, or a tick that ran backwards (a new match): the
  // first publication comes one cadence later.
  if (!armed || tick < last_tick) {
    armed = true;
    last_tick = tick;
    next_publish_tick = cadence_after(tick);
    return false;
  }
  // Updated whether or not a snapshot is due, so a tick that runs backwards is measured against
  // the latest call.
  last_tick = tick;
  return tick >= next_publish_tick;
}

// One step of the lane. An error from any stage ends the call at once, with published still false
// and the due tick unchanged.
std::expected<void, Error> TrustedLanSnapshotPublisher::publish_due(qorv_host_api::ProductHost& host,
                                                                    TrustedLanPublicationSource& source,
                                                                    std::span<TrustedLanSession> sessions) {
  // Cleared first, so an early return cannot leave the flag set from an earlier call.
  published = false;
  const RuntimeProjectileJournals journals = source.projectile_journals();
  // Comes before the due check, and so does the logging below. The journals are rings, and records
  // left unread until the next snapshot could be overwritten.
  if (auto observed = projectile_events.observe_runtime(journals); !observed) {
    return std::unexpected(Error{Kind::ProjectileEvents, std::string(message(observed.error()))});
  }
  if (auto logged = log_queued_weapon_events(host, journals); !logged) return logged;
  const std::uint64_t tick = source.tick();
  const bool any_receiver =
      std::ranges::any_of(sessions, [](const TrustedLanSession& session) { return session.admitted_and_seated(); });
  if (!due(tick, any_receiver)) return {};

  const auto publication = source.capture();
  if (!publication) return std::unexpected(publication.error());
  // Both pointers are dereferenced further down without another test. A source that returns a
  // publication without them has broken its contract, so this is a panic and not an error.
  if (publication->world == nullptr || publication->strategic == nullptr) {
    veva_varu::panic("a trusted LAN publication carries its world frame and strategic state");
  }
  // Hashed once for all sessions. The view below points into this array, which therefore has to
  // outlive the loop.
  const auto digest = hex(veva_varu::sha256::digest(publication->strategic->bytes()));
  const std::string_view hash(digest.data(), digest.size());
  const auto frame_tick = static_cast<std::int64_t>(std::min<std::uint64_t>(tick, INT64_MAX));
  // Taken once per publication, so all sessions get the same events. It may hold no frame, and
  // then no events packet is sent.
  const auto events = projectile_events.frame_for_snapshot(frame_tick);
  if (!events) return std::unexpected(Error{Kind::ProjectileEvents, std::string(message(events.error()))});

  for (auto& session : sessions) {
    if (!session.admitted_and_seated()) continue;
    if (auto sent = publish_session(host, session, *publication, *events, hash); !sent) return sent;
  }
  // Stay on the grid unless the lane fell behind it.
  const std::uint64_t next = cadence_after(next_publish_tick);
  next_publish_tick = next > tick ? next : cadence_after(tick);
  published = true;
  return {};
}

// Sends one session everything in the publication. Refused datagrams are only counted, under a
// separate counter for each packet type, while a mapping, encoding or log failure returns and
// keeps the remaining sessions from being served.
std::expected<void, Error> TrustedLanSnapshotPublisher::publish_session(
    qorv_host_api::ProductHost& host, TrustedLanSession& session, const TrustedLanPublication& publication,
    const std::optional<qorv_protocol::ProjectileEventFrame>& events, std::string_view hash) {
  // World frame: the owner's copy when the session has a checkpoint whose
  // ship still matches, else the shared one.
  std::optional<qorv_protocol::WorldFrame> owner_copy;
  // The personal version is a separate frame, because the world frame in the publication is shared
  // with the other sessions and must stay unchanged.
  if (session.owner_motion_checkpoint) {
    auto personalised =
        MappedRuntimeSnapshot::personalize_owner_motion(*publication.world, *session.owner_motion_checkpoint);
    if (!personalised) {
      // Scratch space for the message text, which is copied into a string before the buffer goes
      // out of scope.
      std::array<char, 64> buffer{};
      return std::unexpected(Error{Kind::RuntimeMapping, std::string(message(personalised.error(), buffer))});
    }
    owner_copy = std::move(*personalised);
  }
  if (auto sent = publish_world(host, publication.arena_epoch, session, owner_copy ? *owner_copy : *publication.world);
      !sent) {
    return sent;
  }

  for (const auto& frame : publication.projectile_frames) {
    const auto encoded = qorv_protocol::ProjectileFramePacketCodec::encode({take_header(session), frame});
    if (!encoded) return codec(encoded.error());
    send_to_session(host, session, encoded->bytes(), send_failures.projectile_frames);
  }

  const auto& strategic = *publication.strategic;
  const std::uint8_t chunks = strategic.chunk_count();
  std::size_t largest = 0;
  for (std::uint8_t index = 0; index < chunks; ++index) {
    // All chunks carry the publication's own sequence and tick, which tie them together as one
    // state. The number in the packet header is a different one and changes with each chunk.
    const auto chunk = strategic.chunk(publication.strategic_sequence, publication.strategic_tick, index);
    if (!chunk) return std::unexpected(Error::strategic_chunk());
    const auto encoded = qorv_protocol::StrategicSnapshotChunkPacketCodec::encode({take_header(session), *chunk});
    if (!encoded) return codec(encoded.error());
    largest = std::max(largest, encoded->size());
    send_to_session(host, session, encoded->bytes(), send_failures.strategic_chunks);
  }
  // Once per session, after its first full strategic state. The flag is set only when the host has
  // accepted the line, so a failed write is tried again with the next publication.
  if (!session.strategic_stream_logged) {
    const std::string line = "[network] strategic snapshot sent client=" + std::string(session.client_id.as_str()) +
                             " tick=" + std::to_string(publication.strategic_tick) +
                             " chunks=" + std::to_string(chunks) + " hash=" + std::string(hash) +
                             " maxDatagramBytes=" + std::to_string(largest) + " limit=" + std::to_string(kDatagramLimit);
    const auto checked = qorv_host_api::HostLogMessage::try_new(line);
    if (!checked) return log_failed({qorv_host_api::HostLogError::Kind::HostRejected, 0});
    if (auto written = host.write_log(qorv_host_api::kLogInfo, "network", *checked); !written) {
      return log_failed(written.error());
    }
    session.strategic_stream_logged = true;
  }

  if (events) {
    const auto encoded = qorv_protocol::ProjectileEventsPacketCodec::encode({take_header(session), *events});
    if (!encoded) return codec(encoded.error());
    send_to_session(host, session, encoded->bytes(), send_failures.projectile_events);
  }
  return {};
}

// Tries the whole frame in one packet first and falls back to chunks when the codec refuses it.
// The refusal itself is not reported; only a failure in the chunk path becomes an error.
std::expected<void, Error> TrustedLanSnapshotPublisher::publish_world(qorv_host_api::ProductHost& host,
                                                                      std::int64_t arena_epoch,
                                                                      TrustedLanSession& session,
                                                                      const qorv_protocol::WorldFrame& world) {
  if (const auto whole = qorv_protocol::WorldFramePacketCodec::encode({take_header(session), world}); whole) {
    send_to_session(host, session, whole->bytes(), send_failures.world_frames);
    return {};
  }
  // Too long for one datagram (or refused for any other reason): the chunks
  // go out instead, and the sequence taken above stays used.
  const std::uint8_t count = world.chunk_count();
  for (std::uint8_t index = 0; index < count; ++index) {
    // The arena epoch is passed in for each chunk, while the whole-frame packet above is built
    // without it.
    const auto chunk = world.chunk(arena_epoch, index);
    if (!chunk) return std::unexpected(Error::world_chunk());
    const auto encoded = qorv_protocol::WorldFrameChunkPacketCodec::encode({take_header(session), *chunk});
    if (!encoded) return codec(encoded.error());
    send_to_session(host, session, encoded->bytes(), send_failures.world_frame_chunks);
  }
  return {};
}

}  // namespace qorv_server::trusted_lan
