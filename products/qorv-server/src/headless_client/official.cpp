/*
 * Runs a headless client against one server: handshake, sealed session, replication, lobby
 * scenario and input. try_new reads the secrets and prepares a pending handshake; update then does
 * the work, first taking waiting datagrams, then sending what its timers allow. An opened
 * bootstrap turns the pending handshake into a session, and too long a silence turns the session
 * back into a pending handshake under its replacement key. Control messages and input share one
 * control sequence and one send counter. retire wipes the keys through the host and has to come
 * before destruction.
 */
#include "qorv_server/headless_client/official.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "qorv_client_network/replication/receiver.h"
#include "qorv_host_api/product_host.h"
#include "qorv_host_api/secret_values.h"
#include "qorv_protocol/address_challenge_packet.h"
#include "qorv_protocol/lobby_state.h"
#include "qorv_protocol/map_status.h"
#include "qorv_protocol/session_reset_packet.h"
#include "qorv_protocol/world_frame.h"
#include "qorv_server/community_security.h"
#include "qorv_session/client_input_composer.h"
#include "qorv_session/length_framing.h"
#include "qorv_session/session_identity.h"
#include "veva_varu/int_math.h"

namespace qorv_server::headless_client {

namespace {

namespace qp = qorv_protocol;
namespace qs = qorv_session;
namespace hs = qorv_client_network::session;
namespace rep = qorv_client_network::replication;
using Kind = HeadlessClientErrorKind;
using qorv_host_api::DatagramEndpoint;

constexpr std::size_t kMaxNameBytes = 128;
constexpr std::size_t kPacketKeyTextBytes = 64;

std::unexpected<HeadlessClientError> official(std::string_view step) {
  return std::unexpected(HeadlessClientError::of(Kind::Official, std::string(step)));
}
std::unexpected<HeadlessClientError> network(const qorv_host_api::HostNetworkError& error) {
  return std::unexpected(HeadlessClientError::of(Kind::Network, qorv_host_api::error_text(error)));
}

// A negative or not-a-number frame time counts as none.
float frame_seconds(float dt) { return dt > 0.0f ? dt : 0.0f; }

// Takes lowercase digits only, so "3f" gives 3 and 15 and the key byte 3 * 16 + 15 = 63. An
// uppercase digit gives -1: a key text with one passes the shape check in try_new and is then
// refused as "packet-key hex".
int hex_value(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool is_hex_either_case(std::uint8_t c) { return hex_value(c) >= 0 || (c >= 'A' && c <= 'F'); }

// Decodes each sequence to its code point and checks that, not just the byte pattern. E2 82 AC
// gives 0x20AC and passes, while C0 80 gives 0, below the least value for two bytes, and fails as
// an overlong form. Surrogates and values above 0x10FFFF fail too. Empty input is valid, so
// try_new tests for an empty ticket itself.
bool valid_utf8(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t c = bytes[i];
    std::size_t extra = 0;
    std::uint32_t point = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      extra = 1;
      point = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      point = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      point = c & 0x07;
    } else {
      return false;
    }
    // The lead byte counts in bytes.size() - i, so a two-byte lead at the very end has 1 >= 1 and
    // is refused before the loop would read past the span.
    if (extra >= bytes.size() - i) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      point = (point << 6) | (bytes[i + k] & 0x3F);
    }
    static constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (point < kLeast[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

std::optional<qp::ProtocolText<32>> team_text(std::uint8_t team) {
  if (team != lobby_team::kTeamA && team != lobby_team::kTeamB) return std::nullopt;
  return qp::ProtocolText<32>::try_new(lobby_acceptance::team_name(team));
}

// Compares through the host in constant time. An InvalidArgument answer counts as "not equal";
// another host error sets host_failed, so that the caller can tell broken crypto from a wrong
// token.
bool same_token(qorv_host_api::PacketCrypto& host, const qp::SessionToken& a, const qp::SessionToken& b,
                bool& host_failed) {
  const auto equal = host.constant_time_equal(qs::text_part(a.as_str()), qs::text_part(b.as_str()));
  if (!equal) {
    host_failed = equal.error().kind != qorv_host_api::PacketCryptoError::Kind::InvalidArgument;
    return false;
  }
  return *equal;
}

std::string_view status_text(qp::MapStatusKind kind) { return qp::wire_text(kind); }

}  // namespace

// The newest tick over the world, projectile and strategic streams: 120, 118 and 90 give 120.
// Starting from 0 keeps a negative tick out of the unsigned result, and the strategic tick is
// capped at the signed maximum before its cast. With nothing received yet the result is 0.
std::uint64_t latest_snapshot_tick(const rep::OfficialSnapshotReceiver& receiver) {
  std::int64_t highest = 0;
  if (const auto& frame = receiver.world().published_frame()) highest = std::max(highest, frame->tick());
  if (receiver.projectiles().set_tick() > 0) highest = std::max(highest, receiver.projectiles().set_tick());
  if (const auto& strategic = receiver.strategic_state()) {
    highest = std::max(highest, static_cast<std::int64_t>(
                                    std::min<std::uint64_t>(strategic->tick,
                                                            std::numeric_limits<std::int64_t>::max())));
  }
  return static_cast<std::uint64_t>(highest);
}

OfficialHeadlessClient::OfficialHeadlessClient(const OfficialClientSetup& setup, const DatagramEndpoint& server,
                                               PendingOfficialHandshake pending)
    : setup_(setup),
      server_(server),
      pending_(std::move(pending)),
      receiver_(std::make_unique<rep::OfficialSnapshotReceiver>()),
      received_(std::make_unique<qorv_host_api::ReceivedDatagram>()),
      reconciliation_(setup.pilot_metrics),
      lobby_(setup.lobby_scenario) {}

// The destructor has no host to pass on, so the wiping that needs one is left to retire, which the
// owner calls first.
OfficialHeadlessClient::~OfficialHeadlessClient() = default;

// Each failure after a secret has been read has to wipe what is held at that point: first the
// identity, then the packet key as well, and at the end the pending handshake.
std::expected<std::unique_ptr<OfficialHeadlessClient>, HeadlessClientError> OfficialHeadlessClient::try_new(
    qorv_host_api::ProductHost& host, const OfficialClientSetup& setup) {
  const auto server = DatagramEndpoint::try_new(setup.server_host, setup.server_port);
  // The local map is required here because take_bootstrap and take_configuration dereference it
  // without a check.
  if (!server || setup.server_port == 0 || !setup.local_map || setup.client_name.size() > kMaxNameBytes) {
    return std::unexpected(HeadlessClientError::invalid_configuration());
  }

  // The join ticket: its text lives in the host's secret buffer, wiped when
  // the buffer goes at the end of this block.
  std::optional<qs::OfficialSessionIdentity> identity;
  {
    auto ticket = host.read_secret({kJoinTicketLocator, qorv_host_api::SecretKind::JoinTicket});
    if (!ticket || ticket->empty()) return official("read join ticket");
    if (!valid_utf8(ticket->bytes())) return official("join-ticket utf8");
    auto admitted = qs::OfficialSessionIdentity::try_admission_ticket(ticket->text());
    if (!admitted) return official("join-ticket shape");
    identity.emplace(std::move(*admitted));
  }
  // Only for use while identity still holds the ticket. Once begin has been given the identity,
  // failures return directly.
  const auto fail = [&](std::unexpected<HeadlessClientError> error) {
    identity->retire(host);
    return error;
  };

  std::array<std::uint8_t, qorv_host_api::kCryptoKeyBytes> packet_key{};
  {
    const auto reference = community_security::HostSecretReference::try_new(kPacketKeyLocator);
    if (!reference) return fail(official("packet-key reference"));
    auto key = host.read_secret({reference->as_str(), qorv_host_api::SecretKind::PacketKey});
    if (!key || key->empty()) return fail(official("read packet key"));
    const auto text = key->bytes();
    // Checked before the decoding loop, which reads two characters for each key byte;
    // kPacketKeyTextBytes therefore has to cover twice kCryptoKeyBytes.
    if (text.size() != kPacketKeyTextBytes || !std::ranges::all_of(text, is_hex_either_case)) {
      return fail(official("packet-key shape"));
    }
    for (std::size_t i = 0; i < packet_key.size(); ++i) {
      const int high = hex_value(text[2 * i]);
      const int low = hex_value(text[2 * i + 1]);
      if (high < 0 || low < 0) {
        // Earlier digits are already decoded into packet_key at this point, so even a partial key
        // is wiped.
        host.cleanse_secret(packet_key);
        return fail(official("packet-key hex"));
      }
      packet_key[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
  }

  std::array<std::uint8_t, qp::HandshakeNonce::kBytes> nonce{};
  if (auto drawn = host.secure_random(nonce); !drawn) {
    host.cleanse_secret(packet_key);
    return fail(network(drawn.error()));
  }
  // begin takes the identity over and wipes it on its own failure.
  auto attempt = hs::OfficialClientHandshakeAttempt::begin(host, qp::HandshakeNonce::from_bytes(nonce),
                                                           std::move(*identity), setup.ship_catalogue);
  if (!attempt) {
    host.cleanse_secret(packet_key);
    return official("begin handshake");
  }
  // The key is copied into pending, so the wipe on the next line clears just the local array.
  PendingOfficialHandshake pending{.bootstrap_key = packet_key, .attempt = std::move(*attempt)};
  host.cleanse_secret(packet_key);

  std::unique_ptr<OfficialHeadlessClient> client(new OfficialHeadlessClient(setup, *server, std::move(pending)));
  if (setup.pilot) {
    auto pilot = ScriptedPilot::try_new(host, *setup.pilot);
    if (!pilot) {
      // The client already owns the handshake and its key, and is about to be destroyed without
      // retire having run.
      client->drop_pending(host);
      return std::unexpected(pilot.error());
    }
    client->pilot_.emplace(std::move(*pilot));
  }
  return client;
}

// Control messages and input both take their number here, as does nothing else. A number is used
// up even when the message then fails to encode or send.
std::uint32_t OfficialHeadlessClient::next_control_sequence() {
  control_sequence_ = veva_varu::next_sequence_nonzero(control_sequence_);
  return control_sequence_;
}

// Retires the attempt and wipes the bootstrap key before the optional is emptied. Does nothing
// without a pending handshake, so callers need not check first.
void OfficialHeadlessClient::drop_pending(qorv_host_api::ProductHost& host) {
  if (!pending_) return;
  pending_->attempt.retire(host);
  host.cleanse_secret(pending_->bootstrap_key);
  pending_.reset();
}

void OfficialHeadlessClient::drop_session(qorv_host_api::ProductHost& host) {
  if (!session_) return;
  session_->keys.retire_key_by_key(host);
  session_.reset();
}

// The results of the telemetry and the pilot are ignored on purpose: a failure there must not keep
// the handshake and session keys from being wiped.
void OfficialHeadlessClient::retire(qorv_host_api::ProductHost& host) {
  if (reconciliation_.switched_on()) (void)reconciliation_.report_telemetry(host, "scene-retiring");
  if (pilot_) (void)pilot_->retire(host);
  drop_pending(host);
  drop_session(host);
}

// ---------------------------------------------------------------------------
// The update

HeadlessResult OfficialHeadlessClient::update(qorv_host_api::ProductHost& host, float dt) {
  const float d = frame_seconds(dt);
  hello_timer_ += d;
  // These timers stand still during a handshake, so an unanswered reconnect repeats its hello
  // rather than starting another reconnect. take_bootstrap sets all three again.
  if (session_) {
    silence_timer_ += d;
    heartbeat_timer_ += d;
    lobby_timer_ += d;
  }
  if (auto received = receive(host); !received) return received;
  if (session_ && silence_timer_ >= kSilenceSeconds) {
    if (auto reconnected = reconnect(host); !reconnected) return reconnected;
  }
  if (pending_ && hello_timer_ >= kHelloSeconds) {
    if (auto sent = send_hello(host); !sent) return sent;
  }
  if (!session_) return {};
  if (auto sent = send_map_status(host, d); !sent) return sent;
  if (heartbeat_timer_ >= kHeartbeatSeconds) {
    heartbeat_timer_ = 0.0f;
    if (auto sent = send_control(host, qp::ClientControlPacket::Heartbeat{}, "seal heartbeat"); !sent) return sent;
  }
  if (auto sent = send_lobby_command(host); !sent) return sent;
  return send_input(host, d);
}

HeadlessResult OfficialHeadlessClient::receive(qorv_host_api::ProductHost& host) {
  auto& received = *received_;
  // The bound keeps a steady flow of datagrams from holding up the sends. Skipped datagrams and
  // those from other senders count towards it as well.
  for (std::size_t polls = 0; polls < kPollsPerUpdate; ++polls) {
    const auto polled = host.poll_datagram(received);
    if (!polled) return network(polled.error());
    if (*polled == qorv_host_api::DatagramPoll::NothingWaiting) break;
    if (*polled == qorv_host_api::DatagramPoll::Skipped) continue;  // one odd datagram taken
    if (received.sender_port == 0 || !received.sender_address) continue;
    const auto source = DatagramEndpoint::try_new(*received.sender_address, received.sender_port);
    // Datagrams from a peer that does not resolve to the configured server are dropped here
    // without being counted as rejections.
    if (!source || !host.resolve_equivalent_peer(server_, *source)) continue;
    if (auto taken = take_datagram(host, received.payload()); !taken) return taken;
  }
  return {};
}

// The order decides the handler. With a session, sealed traffic is tried first, so a
// bootstrap-shaped packet goes to take_sealed and does not reach take_bootstrap. What matches none
// of the shapes ends in take_reset, which ignores whatever does not decode.
HeadlessResult OfficialHeadlessClient::take_datagram(qorv_host_api::ProductHost& host,
                                                     std::span<const std::uint8_t> datagram) {
  if (session_ && hs::begins_sealed(datagram)) return take_sealed(host, datagram);
  if (qp::AddressChallengePacketCodec::decode(datagram)) return take_challenge(host, datagram);
  if (hs::bootstrap_shaped(datagram)) return take_bootstrap(host, datagram);
  return take_reset(host, datagram);
}

// A challenge has to match the pending attempt under the bootstrap key. Without an attempt, or if
// it does not authenticate, the update ends with an error.
HeadlessResult OfficialHeadlessClient::take_challenge(qorv_host_api::ProductHost& host,
                                                      std::span<const std::uint8_t> datagram) {
  if (!pending_) return official("challenge without attempt");
  const auto challenge = qp::AddressChallengePacketCodec::decode(datagram);
  if (!challenge || !pending_->attempt.accept_challenge(host, pending_->bootstrap_key, *challenge)) {
    return official("authenticate challenge");
  }
  // The hello with the cookie leaves in this same update.
  hello_timer_ = kHelloSeconds;
  return {};
}

HeadlessResult OfficialHeadlessClient::take_reset(qorv_host_api::ProductHost& host,
                                                  std::span<const std::uint8_t> datagram) {
  if (!pending_) return {};
  const auto reset = qp::SessionResetPacketCodec::decode(datagram);
  if (!reset) return {};
  const auto verdict = pending_->attempt.verify_reset(host, pending_->bootstrap_key, *reset);
  // A reset that does not prove itself, or whose proof the host cannot
  // compute, is dropped.
  if (!verdict || !*verdict) return {};
  // The server's refusal is proven, so the attempt is over. With neither a pending handshake nor a
  // session left, later updates send nothing.
  drop_pending(host);
  return official("server rejected handshake");
}

// The change from handshake to session. Only after the bootstrap has opened is an old session
// replaced, and the pending handshake is dropped once its keys and configuration have been taken.
HeadlessResult OfficialHeadlessClient::take_bootstrap(qorv_host_api::ProductHost& host,
                                                      std::span<const std::uint8_t> datagram) {
  if (!pending_) return official("bootstrap without attempt");
  auto opened = pending_->attempt.open_bootstrap(host, pending_->bootstrap_key, datagram);
  if (!opened) {
    switch (opened.error()) {
      case hs::BootstrapRefusal::NotBootstrap: return official("missing bootstrap key share");
      case hs::BootstrapRefusal::Agreement:
      case hs::BootstrapRefusal::KeySchedule: return official("derive bootstrap");
      // Only this refusal gives up the attempt. After the others pending_ stays, so a later update
      // can send the hello again.
      case hs::BootstrapRefusal::CatalogueMismatch:
        drop_pending(host);
        return official("ship catalogue mismatch");
      case hs::BootstrapRefusal::Envelope:
      case hs::BootstrapRefusal::Configuration:
      case hs::BootstrapRefusal::Nonce: break;
    }
    return official("establish bootstrap");
  }

  drop_session(host);
  session_.emplace(std::move(opened->keys), opened->server_key);
  // Recording the bootstrap's own configuration here, and in the window as well, makes
  // take_configuration refuse a repeat of it: the difference would be 0.
  session_->last_configuration_sequence = opened->config.fields().sequence;
  (void)session_->configuration_window.accept(opened->config.fields().sequence);
  configuration_ = opened->config;
  // The server took the admitting hello's sequence as the last one seen:
  // the first control message after it carries the next.
  control_sequence_ = handshake_sequence_;
  generation_ = veva_varu::saturating_add(generation_, std::uint64_t{1});
  drop_pending(host);

  // Admission starts from nothing for the new session. The configuration goes in before the local
  // map is confirmed, the same order that take_configuration keeps.
  admission_.clear();
  admission_.accept_server_configuration(*configuration_);
  (void)admission_.confirm_active_map(*setup_.local_map);
  reset_replication();
  rejected_ = 0;
  silence_timer_ = 0.0f;
  heartbeat_timer_ = 0.0f;
  // Filled in advance, so the first lobby command does not wait a full interval.
  lobby_timer_ = kLobbyCommandSeconds;
  // Clears the once-only marks, so the connected line and each stream's first line are logged
  // again for the new session.
  connected_logged_ = world_logged_ = projectile_logged_ = strategic_logged_ = lobby_logged_ = false;
  if (auto logged = write_info(host, "[network] replication epoch reset generation=1"); !logged) return logged;
  return announce_connected(host);
}

// Received state, reconciliation and input history are dropped together, since reconciliation
// compares input frames with received state. Runs on a bootstrap, on a change of replication epoch
// and on a reconnect.
void OfficialHeadlessClient::reset_replication() {
  receiver_->reset();
  reconciliation_.reset();
  history_ = qp::InputFrameHistory();
}

HeadlessResult OfficialHeadlessClient::count_rejection(qorv_host_api::ProductHost& host) {
  rejected_ = veva_varu::saturating_add(rejected_, std::uint64_t{1});
  // A count has no bits in common with the count below it only at powers of two, so lines appear
  // at 1, 2, 4, 8 and so on: 4 & 3 is 0, while 6 & 5 is 4 and stays silent. This keeps a flood of
  // bad packets from flooding the log.
  if ((rejected_ & (rejected_ - 1)) != 0) return {};
  return write_info(host, "[network-client-rejection] reason=authentication_failed rejected=" +
                              std::to_string(rejected_) + " packet_security_profile=official-aead-v1");
}

HeadlessResult OfficialHeadlessClient::take_sealed(qorv_host_api::ProductHost& host,
                                                   std::span<const std::uint8_t> datagram) {
  OfficialHeadlessSession& session = *session_;
  // The shape selects what the packet is bound to: the server key from the handshake for a
  // bootstrap, the session token for the rest. Both are opened with the same key and the same
  // inbound state.
  const bool bootstrap = hs::bootstrap_shaped(datagram);
  const qs::OfficialPacketBinding binding =
      bootstrap ? qs::OfficialPacketBinding{qs::OfficialPacketBinding::Bootstrap{session.server_key}}
                : qs::OfficialPacketBinding{
                      qs::OfficialPacketBinding::ServerToClient{configuration_->fields().session_token}};
  auto opened = qs::OfficialPacketEnvelope::open(host, session.keys.server_to_client(), binding, datagram,
                                                 session.inbound);
  if (!opened) {
    // The host's crypto being gone ends the client; a packet that does not
    // open (a tag that fails included: this host reports it as
    // AuthenticationFailed) is a counted rejection.
    if (opened.error().kind == qs::OfficialPacketError::Kind::Crypto &&
        opened.error().crypto.kind == qorv_host_api::PacketCryptoError::Kind::Unavailable) {
      return official("open server packet");
    }
    return count_rejection(host);
  }
  const auto plaintext = opened->bytes();
  const auto is_configuration = qp::ServerConfigPacketCodec::has_message_kind(plaintext);
  // Kept in a variable rather than returned from each branch, so the plaintext is wiped after a
  // failure too. The handlers get a view into that buffer and must not hold on to it.
  HeadlessResult taken;
  if (is_configuration && *is_configuration) {
    taken = take_configuration(host, plaintext);
  } else if (bootstrap) {
    // A packet in bootstrap shape may carry nothing but a configuration, so other contents count
    // as a rejection even though the packet opened.
    taken = count_rejection(host);
  } else {
    taken = take_replication(host, plaintext);
  }
  opened->cleanse(host);
  return taken;
}

// Accepts a later configuration of the same session. A wrong token, another nonce or an old
// sequence is a counted rejection that leaves the held configuration and the silence timer alone.
HeadlessResult OfficialHeadlessClient::take_configuration(qorv_host_api::ProductHost& host,
                                                          std::span<const std::uint8_t> plaintext) {
  OfficialHeadlessSession& session = *session_;
  const auto decoded = qp::ServerConfigPacketCodec::decode(plaintext);
  if (!decoded) return count_rejection(host);
  const auto& held = configuration_->fields();
  const auto& next = decoded->fields();
  bool host_failed = false;
  if (!same_token(host, next.session_token, held.session_token, host_failed)) {
    if (host_failed) return official("open server packet");
    return count_rejection(host);
  }
  // The signed difference decides what is newer: after 10, 12 gives 2 and passes, while 10 gives 0
  // and 9 gives -1. A sequence just past the 32-bit wrap still counts as newer. The window is
  // asked last because accept records the sequence, which a configuration refused by the other
  // tests must not do.
  if (next.nonce.as_str() != held.nonce.as_str() ||
      static_cast<std::int32_t>(next.sequence - session.last_configuration_sequence) <= 0 ||
      !session.configuration_window.accept(next.sequence)) {
    return count_rejection(host);
  }
  // Has to be worked out before the assignment below. After it configuration_ is the new one, and
  // held, a reference into it, shows the new values too.
  const bool same_epoch = decoded->shares_replication_epoch_with(*configuration_);
  configuration_ = *decoded;
  session.last_configuration_sequence = next.sequence;
  // A new epoch makes the replicated state so far useless: the floor rises to this configuration's
  // sequence, in the session and in its window, and the state starts over.
  if (!same_epoch) {
    session.replication_floor = next.sequence;
    session.replication_window.advance_floor(next.sequence);
    reset_replication();
  }
  admission_.accept_server_configuration(*configuration_);
  (void)admission_.confirm_active_map(*setup_.local_map);
  silence_timer_ = 0.0f;
  return announce_connected(host);
}

HeadlessResult OfficialHeadlessClient::take_replication(qorv_host_api::ProductHost& host,
                                                        std::span<const std::uint8_t> plaintext) {
  OfficialHeadlessSession& session = *session_;
  const rep::OfficialReceiveSession receive_session{*configuration_, session.replication_window,
                                                    session.replication_floor};
  const auto accepted = receiver_->accept_opened(receive_session, plaintext);
  // Done before the result is looked at, so the buffers are released on a refusal as well.
  rep::release_forwarded_event_buffers(*receiver_);
  if (!accepted) {
    // A stale sequence is normal on a network that reorders or repeats datagrams. The packet did
    // open under the session key, so it still proves the server alive and resets the silence
    // timer; other refusals end the update with an error.
    if (accepted.error().code != rep::ReplicationRefusal::Code::StaleSequence) return official("accept replication");
    silence_timer_ = 0.0f;
    return {};
  }
  silence_timer_ = 0.0f;
  const bool published = accepted->outcome == rep::outcome::kPublished;
  std::string line;
  // Each stream logs one line per session, at its first published state. The mark is set before
  // the line is written, and event packets log nothing.
  switch (accepted->kind) {
    case rep::AcceptedKind::WorldFrame:
      if (const auto& frame = receiver_->world().published_frame(); published && frame && !world_logged_) {
        world_logged_ = true;
        line = "[network] client world stream active tick=" + std::to_string(frame->tick()) +
               " ships=" + std::to_string(frame->ships().size());
      }
      break;
    case rep::AcceptedKind::ProjectileFrame:
      if (published && !projectile_logged_) {
        projectile_logged_ = true;
        line = "[network] client projectile stream active tick=" + std::to_string(receiver_->projectiles().set_tick()) +
               " projectiles=" + std::to_string(receiver_->projectiles().projectiles().size());
      }
      break;
    case rep::AcceptedKind::StrategicChunk:
      if (const auto& state = receiver_->strategic_state(); published && state && !strategic_logged_) {
        strategic_logged_ = true;
        line = "[network] client strategic stream active tick=" + std::to_string(state->tick);
      }
      break;
    case rep::AcceptedKind::LobbyChunk:
      if (const auto& lobby = receiver_->lobby_state(); published && lobby && !lobby_logged_) {
        lobby_logged_ = true;
        line = "[network] client lobby stream active slots=" + std::to_string(lobby->slots().size());
      }
      break;
    case rep::AcceptedKind::ProjectileEvents:
    case rep::AcceptedKind::EliminationEvents: break;
  }
  if (!line.empty()) {
    if (auto logged = write_info(host, line); !logged) return logged;
  }
  return announce_connected(host);
}

// Called after each accepted bootstrap, configuration and replication packet, because the player
// id may be assigned only later. The line is written once per session.
HeadlessResult OfficialHeadlessClient::announce_connected(qorv_host_api::ProductHost& host) {
  if (!session_ || !configuration_ || connected_logged_) return {};
  const auto& fields = configuration_->fields();
  if (!fields.assigned_player_id) return {};
  connected_logged_ = true;
  return write_info(host, qp::client_connected_line(fields));
}

// Starts a new handshake for the lost session, using its token as identity. The nonce and the
// attempt come first, so if either fails, the old session is still in place and the next update
// tries again.
HeadlessResult OfficialHeadlessClient::reconnect(qorv_host_api::ProductHost& host) {
  const OfficialHeadlessSession& lost = *session_;
  std::array<std::uint8_t, qp::HandshakeNonce::kBytes> nonce{};
  if (auto drawn = host.secure_random(nonce); !drawn) return network(drawn.error());
  auto attempt = hs::OfficialClientHandshakeAttempt::begin(
      host, qp::HandshakeNonce::from_bytes(nonce),
      qs::OfficialSessionIdentity::reconnect_token(configuration_->fields().session_token), setup_.ship_catalogue);
  if (!attempt) return official("begin reconnect");
  // The lost session's replacement bootstrap key authenticates the
  // reconnect, as the server keeps it for that token.
  PendingOfficialHandshake next{.bootstrap_key = {}, .attempt = std::move(*attempt)};
  // lost refers into session_, so the key has to be copied before drop_session below wipes it.
  std::ranges::copy(lost.keys.replacement_bootstrap_key(), next.bootstrap_key.begin());
  // The server saw the lost session's messages up to the last one used.
  handshake_sequence_ = veva_varu::next_sequence_nonzero(control_sequence_);
  drop_session(host);
  drop_pending(host);
  pending_.emplace(std::move(next));
  hello_timer_ = kHelloSeconds;
  reset_replication();
  return write_info(host, "[network] client server timeout; reconnecting");
}

// Sends the first hello and its repeats. handshake_sequence_ does not advance here, so each repeat
// carries the same number, and take_bootstrap can continue from it whichever hello was answered.
HeadlessResult OfficialHeadlessClient::send_hello(qorv_host_api::ProductHost& host) {
  hello_timer_ = 0.0f;
  auto hello = pending_->attempt.hello(host, pending_->bootstrap_key, handshake_sequence_, std::nullopt);
  if (!hello) {
    switch (hello.error().kind) {
      case hs::HelloFailure::Kind::Prepare: return official("prepare hello");
      case hs::HelloFailure::Kind::HandshakeValue: return official("handshake identity");
      case hs::HelloFailure::Kind::Codec:
        return std::unexpected(HeadlessClientError::of(Kind::Protocol, qp::message(hello.error().codec)));
    }
  }
  const auto sent = host.send_datagram(server_, hello->datagram());
  // Wiped before the send result is checked, so a failed send leaves no hello behind.
  hello->wipe(host);
  if (!sent) return network(sent.error());
  return {};
}

// The single way out for sealed traffic. Both control messages and input pass through it and so
// share send_counter; step only names the failing action in the error.
HeadlessResult OfficialHeadlessClient::send_sealed(qorv_host_api::ProductHost& host,
                                                   std::span<const std::uint8_t> plaintext, std::string_view step) {
  OfficialHeadlessSession& session = *session_;
  const qs::OfficialPacketBinding binding{
      qs::OfficialPacketBinding::ClientToServer{configuration_->fields().session_token}};
  const auto sealed =
      qs::OfficialPacketEnvelope::seal(host, session.keys.client_to_server(), session.send_counter, binding, plaintext);
  if (!sealed) return official(step);
  if (auto sent = host.send_datagram(server_, sealed->datagram()); !sent) return network(sent.error());
  return {};
}

HeadlessResult OfficialHeadlessClient::send_control(qorv_host_api::ProductHost& host,
                                                    const qp::ClientControlPacket::Body& body, std::string_view step) {
  const auto& fields = configuration_->fields();
  const qp::ClientControlPacket packet{{next_control_sequence(), fields.client_id, fields.session_token}, body};
  const auto encoded = qp::ClientControlPacketCodec::encode(packet);
  if (!encoded) return official(step);
  return send_sealed(host, encoded->bytes(), step);
}

// Repeats the map report until a configuration says the map is admitted. The timer counts down
// only while there is a report to send.
HeadlessResult OfficialHeadlessClient::send_map_status(qorv_host_api::ProductHost& host, float dt) {
  if (configuration_->fields().map_admission == qp::MapAdmission::Admitted) return {};
  const auto& report = admission_.report();
  if (!report) return {};
  admission_.resend_timer -= dt;
  if (admission_.resend_timer > 0.0f) return {};
  const hs::MapReport sent_report = *report;
  const qp::ClientControlPacket::MapStatus body{sent_report.gameplay_digest, sent_report.artifact_digest,
                                               sent_report.kind, sent_report.reason};
  if (auto sent = send_control(host, body, "seal map status"); !sent) return sent;
  // Set only after the send has worked, so a failed one is tried again at the next update instead
  // of after a full interval.
  admission_.resend_timer = kMapStatusSeconds;
  return write_info(host, "[network] client map status sent client=" +
                              std::string(configuration_->fields().client_id.as_str()) +
                              " status=" + std::string(status_text(sent_report.kind)) +
                              " reason=" + std::string(qp::wire_text(sent_report.reason)) +
                              " artifact=" + std::string(sent_report.artifact_digest.as_str()));
}

HeadlessResult OfficialHeadlessClient::send_lobby_command(qorv_host_api::ProductHost& host) {
  const auto& lobby = receiver_->lobby_state();
  // The scenario acts on the session generation: 1 after the first
  // bootstrap, one more after each reconnect.
  const auto plan = lobby_.prepare(host, generation_, &*configuration_, lobby ? &*lobby : nullptr);
  if (!plan) return std::unexpected(plan.error());
  if (!*plan || lobby_timer_ < kLobbyCommandSeconds) return {};
  lobby_timer_ = 0.0f;
  qp::ClientControlPacket::LobbyCommand body;
  body.ready = (*plan)->ready;
  body.preferred_team = team_text((*plan)->team);
  return send_control(host, body, "seal lobby command");
}

// Nothing is sampled or sent before the server has assigned a player id. Without a pilot the
// controls keep their default values, and input is still sent.
HeadlessResult OfficialHeadlessClient::send_input(qorv_host_api::ProductHost& host, float dt) {
  const auto& fields = configuration_->fields();
  if (!fields.assigned_player_id) return {};
  const std::uint8_t player = *fields.assigned_player_id;
  const auto& strategic = receiver_->strategic_state();

  qp::ControlState controls;
  if (pilot_) {
    // The pilot sees the newest strategic state, or null before the first one, before it decides
    // on this step's controls.
    if (auto observed = pilot_->observe_strategic(host, generation_, player, strategic ? &strategic->state : nullptr);
        !observed) {
      return observed;
    }
    const auto piloted = pilot_->advance(host, host, player, fields.players_per_team, dt);
    if (!piloted) return std::unexpected(piloted.error());
    controls = to_control_state(*piloted);
  }
  const auto sampled = history_.sample(controls, dt);
  if (!sampled) {
    return std::unexpected(HeadlessClientError::of(Kind::InputHistory, std::string(qp::message(sampled.error()))));
  }

  // Built after sampling, since it takes the history's last frame number, and run even when no
  // input is due for sending.
  const ReconciliationInputs inputs =
      reconciliation_inputs(*receiver_, history_.last_frame_number(), controls, player, dt);
  if (auto reconciled = reconciliation_.update(host, inputs); !reconciled) return reconciled;
  // Leaving here, before the composer asks for a control sequence, means that an update without
  // new frames uses up no number.
  if (!*sampled) return {};

  // Input shares the control sequence and the envelope's send counter with
  // the control messages: the server judges every message of the session
  // against one sequence, and two counters under one key would repeat
  // envelope sequences.
  qs::ClientInputComposer composer(fields.session_token, fields.client_id, next_control_sequence());
  const auto prepared = composer.prepare((*sampled)->frames,
                                         static_cast<std::int64_t>(latest_snapshot_tick(*receiver_)));
  if (!prepared) return official("seal input");
  return send_sealed(host, prepared->packet.bytes(), "seal input");
}

}  // namespace qorv_server::headless_client
