// Sessions of the trusted-LAN lane: the handshake (fresh, refreshed or
// restored from a reconnect lease), the refusals answered by a session
// reset, the server configuration of one session, input packets and the
// team and seat rules.
#include <algorithm>
#include <string>

#include "qorv_host_api/product_host.h"
#include "qorv_protocol/server_config.h"
#include "qorv_protocol/server_config_error.h"
#include "qorv_protocol/session_reset_packet.h"
#include "qorv_protocol/shipping_build.h"
#include "qorv_server/trusted_lan/trusted_lan.h"
#include "veva_varu/int_math.h"
#include "veva_varu/utf8.h"

namespace qorv_server::trusted_lan {

namespace {

using Kind = TrustedLanServerErrorKind;

// The counter stays at its 64-bit maximum instead of wrapping to zero.
void add(std::uint64_t& counter) { counter = veva_varu::saturating_add(counter, std::uint64_t{1}); }
// Serial comparison that survives wrap-around: for a = 2 and b = 0xFFFFFFFF the difference is 3,
// so a is newer. Equal numbers are not newer, so a repeated packet counts as old.
bool newer(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }

// Only the first address_length bytes of the array are read as the address text. An address the
// endpoint type refuses gives an empty result, which the senders turn into an InvalidArgument
// network error.
std::optional<qorv_host_api::DatagramEndpoint> endpoint_of(const SessionSource& source) {
  return qorv_host_api::DatagramEndpoint::try_new(
      std::string_view(reinterpret_cast<const char*>(source.address.data()), source.address_length), source.port);
}

std::unexpected<TrustedLanServerError> network(const qorv_host_api::HostNetworkError& error) {
  return std::unexpected(TrustedLanServerError::of(Kind::Network, qorv_host_api::error_text(error)));
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The result is a view into the caller's text, so that text must outlive it.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the text is folded, so the word must be given in lower case. "Team-A" matches "team-a", but
// a word written "Team-A" could never match.
bool equals_folded(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lower(text[i]) != word[i]) return false;
  }
  return true;
}

}  // namespace

// Text over 32 bytes, invalid UTF-8 and unknown words all mean no preference. Nothing is trimmed,
// so " a" is not team A.
std::optional<TrustedLanTeam> team_from_preference(std::string_view text) {
  if (text.size() > 32 || !veva_varu::utf8::is_valid(text)) return std::nullopt;
  for (const std::string_view word : {"a", "team-a", "friendly"}) {
    if (equals_folded(text, word)) return TrustedLanTeam::A;
  }
  for (const std::string_view word : {"b", "team-b", "enemy"}) {
    if (equals_folded(text, word)) return TrustedLanTeam::B;
  }
  return std::nullopt;
}

// Turns a requested name into one of letters, digits, space, hyphen, dot and underscore, with
// other characters replaced by an underscore. "José" is five bytes but four characters and becomes
// "Jos_". Invalid UTF-8 counts as an empty request and so ends at the default name.
std::optional<qorv_protocol::LobbyDisplayName> lobby_display_name(std::string_view requested,
                                                                  std::string_view default_name) {
  const std::string_view source = trim(veva_varu::utf8::is_valid(requested) ? requested : std::string_view());
  std::string mapped;
  std::size_t characters = 0;
  // The limit of 32 counts characters of the source, not bytes. Each character adds exactly one
  // byte to the result, so the mapped name is at most 32 bytes long.
  for (std::size_t at = 0; at < source.size() && characters < 32; ++characters) {
    const auto byte = static_cast<unsigned char>(source[at]);
    // One character: one byte below 0x80, else its lead byte's length.
    std::size_t length = 1;
    // The text was checked as UTF-8 above, so a step by the lead byte's length lands on the next
    // lead byte and cannot pass the end.
    if (byte >= 0xF0) {
      length = 4;
    } else if (byte >= 0xE0) {
      length = 3;
    } else if (byte >= 0xC0) {
      length = 2;
    }
    const char c = source[at];
    const bool kept = length == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                      c == ' ' || c == '-' || c == '.' || c == '_');
    mapped.push_back(kept ? c : '_');
    at += length;
  }
  // The cut may end in white space, which a lobby name may not: it is
  // trimmed once more, and an empty result takes the default name.
  std::string_view name = trim(mapped);
  // A request of blanks only arrives here empty, while one such as "é" does not, since it has
  // become "_".
  if (name.empty()) name = default_name;
  return qorv_protocol::LobbyDisplayName::try_new(name);
}

// Finds the lowest free seat from start up to but not including end, and never above 23: a range
// of 20 to 30 tries 20, 21, 22 and 23. Seats of live sessions, of reconnect leases and of the
// local peer all count as taken, so a disconnected player's seat is not given away while its lease
// lasts.
std::optional<std::uint8_t> TrustedLanServerRuntime::available_player_id_in_range(std::uint8_t start,
                                                                                  std::uint8_t end) const {
  for (unsigned id = start; id < end && id <= 23; ++id) {
    // A session without a seat compares unequal to every id and so blocks none.
    const auto held = [&](const TrustedLanSession& s) { return s.seat == id; };
    if (std::any_of(sessions.begin(), sessions.end(), held)) continue;
    if (std::any_of(reconnect_leases.begin(), reconnect_leases.end(),
                    [&](const TrustedLanReconnectLease& l) { return held(l.session); })) {
      continue;
    }
    if (local_peer && local_peer->seat == id) continue;
    return static_cast<std::uint8_t>(id);
  }
  return std::nullopt;
}

// The order of the checks matters: protocol version, build and catalogue, a session already at
// this source, a reconnect token, and only then a fresh admission. A refusal sends a reset and
// leaves sessions and leases as they were.
std::expected<void, TrustedLanServerError> TrustedLanServerRuntime::handle_handshake(
    qorv_host_api::ProductHost& host, const SessionSource& source, const qorv_protocol::TrustedHandshakePacket& handshake) {
  using qorv_protocol::SessionResetReason;
  if (handshake.protocol_version != kLanProtocolVersion) {
    return send_reset(host, source, handshake, SessionResetReason::ProtocolMismatch);
  }
  if (handshake.build_id.as_str() != qorv_protocol::kShippingBuildId ||
      handshake.ship_catalogue != configuration.profile_key) {
    return send_reset(host, source, handshake, SessionResetReason::BuildMismatch);
  }
  // Looking for the source first keeps one session per source: a repeated handshake refreshes the
  // session there instead of taking up another place.
  for (std::size_t index = 0; index < sessions.size(); ++index) {
    if (sessions[index].source == source) return refresh_existing_session(host, index, handshake);
  }
  if (handshake.reconnect_token) {
    const auto lease = std::find_if(reconnect_leases.begin(), reconnect_leases.end(), [&](const TrustedLanReconnectLease& l) {
      return l.session.session_token == *handshake.reconnect_token;
    });
    // A token that matches no lease is refused outright and does not fall through to a fresh
    // admission.
    if (lease == reconnect_leases.end()) {
      return send_reset(host, source, handshake, SessionResetReason::UnknownOrExpiredIdentity);
    }
    // A handshake that is not newer than the lease's last client sequence is dropped without an
    // answer, and the lease stays for a later attempt.
    if (!newer(handshake.sequence, lease->session.last_client_sequence)) return {};
    // The session is moved out before the erase, which destroys the lease that held it.
    TrustedLanSession session = std::move(lease->session);
    reconnect_leases.erase(lease);
    session.handshake_nonce = handshake.nonce;
    session.source = source;
    // All three sequence marks restart at the handshake's number, so input is accepted only if it
    // was sent after this handshake.
    session.last_client_sequence = handshake.sequence;
    session.last_input_sequence = handshake.sequence;
    session.last_control_sequence = handshake.sequence;
    session.seat_generation = veva_varu::next_sequence_nonzero(session.seat_generation);
    session.clear_input_queue();
    // Zero means that no frame has been queued yet, so handle_input takes the client's frame ticks
    // even if they restart at a low number.
    session.newest_queued_frame = 0;
    session.last_input_frame_tick = 0;
    session.last_lobby_command_sequence = 0;
    session.owner_motion_checkpoint.reset();
    session.input_stream_logged = false;
    session.guided_input_logged = false;
    session.strategic_stream_logged = false;
    session.lobby_stream_logged = 0;
    session.silence_seconds = 0.0f;
    session.unseated_seconds = 0.0f;
    session.configuration_age_seconds = 1.0f;
    // The seat is kept but the map admission is not: the client has to be admitted again before
    // handle_input takes its frames.
    session.map_admission = map_admission::kPending;
    session.map_admission_reason = 0;
    session.ready = false;
    // Makes handle_input log the return to control once, with the first input it accepts after the
    // restore.
    session.pending_control_return_log = true;
    sessions.push_back(std::move(session));
    const auto& restored = sessions.back();
    const std::string seat = restored.seat ? std::to_string(*restored.seat) : std::string("pending");
    if (auto logged = write_info(host, "[network] reconnect pending map verification client=" +
                                           std::string(restored.client_id.as_str()) + " player=" + seat);
        !logged) {
      return logged;
    }
    return send_configuration(host, sessions.size() - 1);
  }

  // Leases count towards the limit, so with a maximum of 8, six sessions and two leases are full.
  // A restore never reaches this check and needs no extra place, as it swaps one lease for one
  // session.
  if (!fresh_admission_open || sessions.size() + reconnect_leases.size() >= maximum_sessions) {
    return send_reset(host, source, handshake, SessionResetReason::ServerFull);
  }
  std::array<std::uint8_t, 16> random{};
  // The token is drawn before a client number is taken, so a failed draw uses up no number and
  // adds no session.
  if (auto drawn = host.secure_random(random); !drawn) return network(drawn.error());
  const auto token = qorv_protocol::SessionToken::from_bytes(random);
  const std::uint32_t number = next_client_number;
  // Zero is skipped when the number wraps. The number is spent even if the id or name below is
  // refused.
  next_client_number = veva_varu::next_sequence_nonzero(next_client_number);
  const auto client_id = qorv_protocol::ClientId::try_new("client-" + std::to_string(number));
  const std::string default_name = "Client" + std::to_string(number);
  // The requested session text serves as the display name. Client number 7 gets the id "client-7"
  // and, without a usable request, the name "Client7".
  const auto name = lobby_display_name(
      handshake.requested_session ? handshake.requested_session->as_str() : std::string_view(default_name),
      default_name);
  if (!client_id || !name) return std::unexpected(TrustedLanServerError::configuration());

  TrustedLanSession session;
  session.session_token = token;
  session.client_id = *client_id;
  session.display_name = *name;
  session.seat_generation = take_seat_generation();
  // The journal position is taken at admission, and send_configuration passes it on to the client.
  session.elimination_epoch = elimination_journal.epoch();
  session.elimination_cursor = journal_cursor();
  session.handshake_nonce = handshake.nonce;
  session.preferred_team = handshake.preferred_team;
  session.last_client_sequence = handshake.sequence;
  session.last_input_sequence = handshake.sequence;
  session.last_control_sequence = handshake.sequence;
  session.next_server_sequence = 1;
  session.configuration_age_seconds = 1.0f;
  session.source = source;
  // A copy is stored, so the local session can still be read for the log line below.
  sessions.push_back(session);
  if (auto logged = write_info(host, "[network] handshake accepted client=" + std::string(session.client_id.as_str()) +
                                         " displayName=" + std::string(session.display_name.as_str()) +
                                         " serverPlayersPerTeam=" + std::to_string(configuration.players_per_team));
      !logged) {
    return logged;
  }
  return send_configuration(host, sessions.size() - 1);
}

// Answers a handshake from a source that already has a session. A plain repeat only resends the
// configuration, while a different sequence number restarts the client's stream and needs the
// session token.
std::expected<void, TrustedLanServerError> TrustedLanServerRuntime::refresh_existing_session(
    qorv_host_api::ProductHost& host, std::size_t index, const qorv_protocol::TrustedHandshakePacket& handshake) {
  TrustedLanSession& session = sessions[index];
  const std::uint32_t s = handshake.sequence;
  const std::uint32_t l = session.last_client_sequence;
  const bool token = handshake.reconnect_token && *handshake.reconnect_token == session.session_token;
  // With the same sequence number either the nonce or the token is enough, which covers a client
  // that resends its handshake because the answer was lost. With another number the nonce may be
  // new, so only the token proves that this is the same client.
  const bool accepted = s == l ? (handshake.nonce == session.handshake_nonce || token) : token;
  if (!accepted) {
    // The session itself is left untouched, its silence time included, so a refused handshake does
    // not keep it alive.
    return send_reset(host, session.source, handshake,
                      qorv_protocol::SessionResetReason::UnknownOrExpiredIdentity);
  }
  if (s != l) {
    // A client that reconnects from the same address starts its packets
    // and input frames afresh: its stream is re-based and the seat takes a
    // new generation, so its new frames are not judged against the old ones.
    session.handshake_nonce = handshake.nonce;
    session.last_client_sequence = s;
    session.last_input_sequence = s;
    session.last_control_sequence = s;
    session.last_lobby_command_sequence = 0;
    session.clear_input_queue();
    session.newest_queued_frame = 0;
    session.last_input_frame_tick = 0;
    session.owner_motion_checkpoint.reset();
    session.input_stream_logged = false;
    session.seat_generation = take_seat_generation();
  } else if (newer(s, l)) {
    session.last_client_sequence = s;
  }
  session.silence_seconds = 0.0f;
  return send_configuration(host, index);
}

// Builds, checks, encodes and sends the configuration of the session at this index. The age is
// reset and the server sequence number spent before anything can fail, so a failed send leaves a
// gap in the numbers and never a reused one.
std::expected<void, TrustedLanServerError> TrustedLanServerRuntime::send_configuration(qorv_host_api::ProductHost& host,
                                                                                       std::size_t index) {
  TrustedLanSession& session = sessions[index];
  session.configuration_age_seconds = 0.0f;
  qorv_protocol::ServerConfigFields fields{
      .session_token = session.session_token, .nonce = session.handshake_nonce, .client_id = session.client_id};
  fields.sequence = session.next_server_sequence;
  session.next_server_sequence = veva_varu::next_sequence_nonzero(session.next_server_sequence);
  fields.tick_rate = configuration.tick_rate;
  fields.snapshot_rate = configuration.snapshot_rate;
  fields.players_per_team = configuration.players_per_team;
  fields.server_name = configuration.server_name;
  fields.phase = configuration.phase;
  fields.client_id = session.client_id;
  fields.session_token = session.session_token;
  fields.nonce = session.handshake_nonce;
  fields.assigned_player_id = session.seat;
  fields.map_offer = configuration.map_offer;
  fields.map_admission = static_cast<qorv_protocol::MapAdmission>(session.map_admission);
  fields.map_admission_reason = static_cast<qorv_protocol::MapStatusReason>(session.map_admission_reason);
  // The packet's fields are signed, so larger values are held at INT64_MAX instead of turning
  // negative.
  fields.elimination_epoch = static_cast<std::int64_t>(std::min<std::uint64_t>(session.elimination_epoch, INT64_MAX));
  fields.elimination_cursor = static_cast<std::int64_t>(std::min<std::uint64_t>(session.elimination_cursor, INT64_MAX));
  fields.ship_catalogue = configuration.profile_key;
  const auto config = qorv_protocol::ServerConfig::try_new(fields);
  if (!config) {
    return std::unexpected(
        TrustedLanServerError::of(Kind::ServerConfiguration, std::string(qorv_protocol::message(config.error()))));
  }
  const auto encoded = qorv_protocol::ServerConfigPacketCodec::encode(*config);
  if (!encoded) return std::unexpected(TrustedLanServerError::of(Kind::Protocol, qorv_protocol::message(encoded.error())));
  const auto endpoint = endpoint_of(session.source);
  if (!endpoint) return network({qorv_host_api::HostNetworkError::Kind::InvalidArgument});
  if (auto sent = host.send_datagram(*endpoint, encoded->bytes()); !sent) return network(sent.error());
  return {};
}

// Needs no session: the answer goes to the handshake's source and echoes its nonce, which lets the
// client match it to its request. The sequence number comes from a counter of the runtime, as
// there may be no session to number it. A successful send is also logged.
std::expected<void, TrustedLanServerError> TrustedLanServerRuntime::send_reset(
    qorv_host_api::ProductHost& host, const SessionSource& source, const qorv_protocol::TrustedHandshakePacket& handshake,
    qorv_protocol::SessionResetReason reason) {
  const qorv_protocol::SessionResetPacket reset{
      .sequence = advertisement_sequence, .nonce = handshake.nonce, .reason = reason, .server_proof = {}, .recovery = {}};
  advertisement_sequence = veva_varu::next_sequence_nonzero(advertisement_sequence);
  const auto encoded = qorv_protocol::SessionResetPacketCodec::encode(reset);
  if (!encoded) return std::unexpected(TrustedLanServerError::of(Kind::Protocol, qorv_protocol::message(encoded.error())));
  const auto endpoint = endpoint_of(source);
  if (!endpoint) return network({qorv_host_api::HostNetworkError::Kind::InvalidArgument});
  if (auto sent = host.send_datagram(*endpoint, encoded->bytes()); !sent) return network(sent.error());
  return write_info(host, "[network] session reset sent reason=" + std::string(qorv_protocol::wire_text(reason)));
}

// Checks one input packet and queues its new frames. Packets that fail a check are counted and
// dropped, and the call still succeeds; errors come only from writing the log.
std::expected<void, TrustedLanServerError> TrustedLanServerRuntime::handle_input(
    const SessionSource& source, const qorv_protocol::InputMessage& input, qorv_host_api::ProductHost& host) {
  const auto found = std::find_if(sessions.begin(), sessions.end(), [&](const TrustedLanSession& s) {
    // Source, client id and token must all belong to the same session, so a packet with a valid
    // token from another address is unroutable.
    return s.source == source && s.client_id == input.payload.client_id() && s.session_token == input.session_token;
  });
  if (found == sessions.end()) {
    add(ingress.unroutable);
    return {};
  }
  TrustedLanSession& session = *found;
  // A repeat of the last accepted number is stale too, as newer is false for equal numbers.
  if (!newer(input.sequence, session.last_input_sequence)) {
    add(ingress.stale);
    return {};
  }
  // This check comes before any sequence mark moves, so refused input does not advance the stream.
  // It also guarantees the seat that the log line further down reads.
  if (!session.admitted_and_seated()) {
    add(ingress.unadmitted_input);
    return {};
  }
  add(ingress.accepted);
  session.last_input_sequence = input.sequence;
  // Moves forward only. Later handshakes are compared with this mark, both by
  // refresh_existing_session and by a lease made from this session.
  if (newer(input.sequence, session.last_client_sequence)) session.last_client_sequence = input.sequence;
  session.silence_seconds = 0.0f;
  const auto frames = input.payload.frames();
  if (!session.input_stream_logged) {
    session.input_stream_logged = true;
    if (auto logged = write_info(host, "[network] authoritative input stream active client=" +
                                           std::string(session.client_id.as_str()) +
                                           " tick=" + std::to_string(frames.back().tick) +
                                           " redundantFrames=" + std::to_string(frames.size()));
        !logged) {
      return logged;
    }
  }
  if (session.pending_control_return_log) {
    session.pending_control_return_log = false;
    if (auto logged = write_info(host, "[lobby] " + std::string(session.client_id.as_str()) +
                                           " returned to control playerId=" + std::to_string(*session.seat));
        !logged) {
      return logged;
    }
  }
  for (const auto& frame : frames) {
    // Packets repeat earlier frames to cover losses, and only ticks above the newest queued one
    // are taken: after tick 10, a packet with 9, 10, 11 and 12 adds 11 and 12. Frames must
    // therefore come in rising tick order, or the lower ones are lost.
    if (session.newest_queued_frame != 0 && session.newest_queued_frame >= frame.tick) continue;
    session.newest_queued_frame = frame.tick;
    // A full ring gives up its oldest frame, so the newest input always gets in.
    if (session.input_queue_len == kInputQueueSlots) {
      session.input_queue[session.input_queue_head].reset();
      session.input_queue_head = static_cast<std::uint8_t>((session.input_queue_head + 1) % kInputQueueSlots);
      --session.input_queue_len;
    }
    // The first free slot behind the queued frames, wrapping at the end of the ring. With 8 slots,
    // head 6 and length 3, that is slot 1.
    const std::size_t tail = (session.input_queue_head + session.input_queue_len) % kInputQueueSlots;
    session.input_queue[tail] = frame;
    ++session.input_queue_len;
  }
  return {};
}

}  // namespace qorv_server::trusted_lan
