/*
 * Runs the client's link in one of four states held in a single variant: offline, LAN discovery, a
 * trusted session or an official session. configure tears down the old state and transport before
 * it builds the new one, and update hands the pending commands to whichever state is active. The
 * trusted path lives here: datagrams are checked against the server and session, accepted ones are
 * queued raw in events_, and then the due packets are sent. The official client does its own work
 * and reports back through its result.
 */
#include "qorv_client/network/network.h"

#include <array>
#include <cmath>
#include <cstring>

#include "qorv_protocol/discovery_packet.h"
#include "qorv_protocol/session_reset_packet.h"
#include "qorv_protocol/shipping_build.h"
#include "qorv_protocol/trusted_handshake_packet.h"
#include "veva_varu/int_math.h"

namespace qorv_client::network {

namespace {

namespace qp = qorv_protocol;
namespace cn = qorv_client_network;
using qorv_host_api::DatagramEndpoint;
using qorv_host_api::DatagramPoll;
using qorv_host_api::NetworkAddress;

// These two limits bound the datagrams taken in one update, so a flood cannot hold up the frame;
// the rest wait for the next one.
constexpr std::size_t kTrustedPolls = 256;
constexpr std::size_t kDiscoveryPolls = 64;
constexpr float kAdmittedSilenceSeconds = 5.0f;
constexpr float kLobbySilenceSeconds = 30.0f;

std::unexpected<std::uint32_t> fail(std::uint32_t code) { return std::unexpected(code); }

// A NaN or negative frame time counts as none.
float frame_seconds(float delta) { return delta > 0.0f ? delta : 0.0f; }

// The requested session the hello carries: the configuration's own, or the
// player's name.
std::optional<qp::RequestedSession> requested_session_of(const cn::RenderedNetworkConfig& config) {
  if (config.requested_session()) return config.requested_session();
  if (config.player_name().as_str().empty()) return std::nullopt;
  return qp::RequestedSession::try_new(config.player_name().as_str());
}

// Two absent identities match, while one absent and one present do not.
bool same_catalogue(const std::optional<qp::ShipCatalogueIdentity>& a,
                    const std::optional<qp::ShipCatalogueIdentity>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

// An admitted map gets 5 seconds whatever the phase. Otherwise the lobby, deploying and gameover
// phases allow 30 seconds, and any other phase falls back to 5.
float silence_threshold(const qp::ServerConfig& config) {
  const auto& fields = config.fields();
  if (fields.map_admission == qp::MapAdmission::Admitted) return kAdmittedSilenceSeconds;
  const std::string_view phase = fields.phase.as_str();
  if (phase == "lobby" || phase == "deploying" || phase == "gameover") return kLobbySilenceSeconds;
  return kAdmittedSilenceSeconds;
}

}  // namespace

// Negative codes travel as wrapped unsigned values, so -1 arrives as 4294967295. A host rejection
// passes the host's own status through and can therefore equal one of the fixed codes. Kinds
// without a case of their own end as -3.
std::uint32_t transport_error_code(const qorv_host_api::HostNetworkError& error) {
  using K = qorv_host_api::HostNetworkError::Kind;
  switch (error.kind) {
    case K::Unavailable: return 1;
    case K::NotInitialized: return static_cast<std::uint32_t>(-1);
    case K::InvalidArgument: return static_cast<std::uint32_t>(-2);
    case K::AuthenticationFailed: return static_cast<std::uint32_t>(-4);
    case K::AddressMismatch: return 2;
    case K::HostRejected: return static_cast<std::uint32_t>(error.status);
    case K::Capacity:
    case K::InvalidHostResponse: break;
  }
  return static_cast<std::uint32_t>(-3);
}

// The official client counts its own errors, so the total adds them to the ones counted here; the
// sum saturates and does not wrap.
std::uint64_t RenderedClientNetwork::transport_errors() const {
  const OfficialRenderedClient* client = official();
  return veva_varu::saturating_add(transport_errors_, client ? client->transport_errors() : std::uint64_t{0});
}

std::uint8_t RenderedClientNetwork::mode() const {
  // The indexes follow the order of the variant's alternatives, and update relies on the same
  // numbers, so a reordered variant needs both switches changed.
  switch (state_.index()) {
    case 1: return cn::mode::kLanDiscovery;
    case 2: return cn::mode::kTrusted;
    case 3: return cn::mode::kOfficial;
    default: return cn::mode::kOffline;
  }
}

// The official client gets the host for its own clean-up before the assignment destroys it, and
// configure calls this before it shuts the transport.
void RenderedClientNetwork::retire_state(qorv_host_api::ProductHost& host) {
  if (auto* official = std::get_if<std::unique_ptr<OfficialRenderedClient>>(&state_); official && *official) {
    (*official)->retire_state(host);
  }
  state_ = std::monostate{};
}

// The teardown comes first and is not undone, so a configuration that is refused leaves the client
// offline. Every failure path after the transport has been opened shuts it again and keeps
// transport_open_ in step with it.
std::expected<void, std::uint32_t> RenderedClientNetwork::configure(
    qorv_host_api::ProductHost& host, const cn::RenderedNetworkConfig& config,
    std::optional<qp::ShipCatalogueIdentity> ship_catalogue) {
  retire_state(host);
  if (transport_open_) {
    host.shutdown_transport();
    transport_open_ = false;
  }
  events_.clear();
  pending_ = RenderedNetworkCommands{};
  last_input_frames_ = 0;

  switch (config.mode()) {
    case cn::mode::kOffline: return {};
    case cn::mode::kLanDiscovery: {
      const auto opened = host.initialize_transport({std::nullopt, 0});
      const auto broadcast = DatagramEndpoint::try_new("255.255.255.255", qp::kDiscoveryPort);
      const auto loopback = DatagramEndpoint::try_new("127.0.0.1", qp::kDiscoveryPort);
      if (!opened || !broadcast || !loopback) {
        host.shutdown_transport();
        return fail(error_code::kDiscovery);
      }
      transport_open_ = true;
      // query_seconds starts at a full second, so the first update sends a query at once.
      LanDiscovery discovery{.nonces = {}, .nonce_count = 0, .servers = {}, .next_query_sequence = 1,
                             .query_seconds = 1.0f, .broadcast = *broadcast, .loopback = *loopback};
      discovery.servers.reserve(LanDiscovery::kMaxServers);
      state_ = std::move(discovery);
      return {};
    }
    case cn::mode::kTrusted:
    case cn::mode::kOfficial: break;
    default: return fail(error_code::kConfiguration);
  }

  // Official hellos are keyed with the configuration's packet key; one
  // without a key would be sealed with zeros and dropped by the server.
  if (config.mode() == cn::mode::kOfficial && (!config.packet_key() || !config.join_ticket())) {
    return fail(error_code::kConfiguration);
  }
  const auto requested = requested_session_of(config);
  // These checks come before the transport is opened, so a refusal here has nothing to close.
  if (config.port() == 0 || !config.address() || !requested) return fail(error_code::kConfiguration);
  const auto server = DatagramEndpoint::try_new(*config.address(), config.port());
  if (!server) return fail(error_code::kConfiguration);
  if (const auto opened = host.initialize_transport({std::nullopt, 0}); !opened) {
    return fail(transport_error_code(opened.error()));
  }
  transport_open_ = true;
  if (config.mode() == cn::mode::kTrusted) {
    auto client = TrustedRenderedClient::try_new(host, *server, requested, ship_catalogue);
    if (!client) {
      host.shutdown_transport();
      transport_open_ = false;
      return fail(error_code::kTrusted);
    }
    state_ = std::move(*client);
    return {};
  }
  // The configuration carries no values for the link figures yet: both 0.
  auto client = OfficialRenderedClient::try_new(host, *server, requested, *config.join_ticket(), *config.packet_key(),
                                                0, 0, ship_catalogue);
  if (!client) {
    host.shutdown_transport();
    transport_open_ = false;
    return fail(error_code::kOfficial);
  }
  state_ = std::move(*client);
  return {};
}

// Returns whether a map status was sent in this update; ClientApplication uses that to restart its
// resend timer.
std::expected<bool, std::uint32_t> RenderedClientNetwork::update(qorv_host_api::ProductHost& host, float delta,
                                                                float link_seconds) {
  // Commands last for one update. They are cleared before the dispatch, so they are gone even if
  // the update fails, and offline or discovery drops them.
  const RenderedNetworkCommands commands = pending_;
  pending_ = RenderedNetworkCommands{};
  switch (state_.index()) {
    case 1: return update_discovery(host, link_seconds);
    case 2: return update_trusted(host, *std::get<2>(state_), commands, delta, link_seconds);
    case 3: {
      const auto result = std::get<3>(state_)->update(host, events_, commands, delta, link_seconds);
      if (!result) return fail(error_code::kOfficial);
      last_input_frames_ = result->input_frames;
      return result->map_status_sent;
    }
    default: last_input_frames_ = 0; return false;
  }
}

// Ageing runs before receiving, so a server that answers in this update ends it with age 0. The
// map status result is always false here.
std::expected<bool, std::uint32_t> RenderedClientNetwork::update_discovery(qorv_host_api::ProductHost& host,
                                                                          float delta) {
  LanDiscovery& discovery = std::get<LanDiscovery>(state_);
  if (!std::isfinite(delta)) return fail(error_code::kDiscovery);
  const float d = delta > 0.0f ? delta : 0.0f;

  for (auto& server : discovery.servers) {
    // The age stops exactly at the lifetime, which the removal below accepts as expired.
    server.age = std::min(server.age + d, LanDiscovery::kServerLifetimeSeconds);
  }
  // Going backwards means an erase shifts only entries that were already checked.
  for (std::size_t i = discovery.servers.size(); i-- > 0;) {
    if (discovery.servers[i].age >= LanDiscovery::kServerLifetimeSeconds) {
      discovery.servers.erase(discovery.servers.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }

  discovery.query_seconds += d;
  if (discovery.query_seconds >= 1.0f) {
    // Keeps the remainder, so the rhythm does not drift: 1.25 s leaves 0.25 s. After 3.5 s a
    // single query goes out and 0.5 s remains; missed ones are not made up.
    discovery.query_seconds = std::fmod(discovery.query_seconds, 1.0f);
    std::array<std::uint8_t, 4> nonce_bytes{};
    if (!host.secure_random(nonce_bytes)) return fail(error_code::kDiscovery);
    std::uint32_t nonce = 0;
    std::memcpy(&nonce, nonce_bytes.data(), sizeof nonce);
    // Stored before the sends, so an answer read in the loop below already finds its nonce.
    discovery.remember_nonce(nonce);
    qp::DiscoveryQuery query;
    query.sequence = discovery.next_query_sequence;
    query.nonce = nonce;
    discovery.next_query_sequence = veva_varu::next_sequence_nonzero(discovery.next_query_sequence);
    const auto encoded = qp::DiscoveryPacketCodec::encode_query(query);
    if (!encoded) return fail(error_code::kDiscovery);
    // Either send may fail (no broadcast route, say); the other still counts.
    (void)host.send_datagram(discovery.broadcast, encoded->bytes());
    (void)host.send_datagram(discovery.loopback, encoded->bytes());
  }

  auto& received = *received_;
  for (std::size_t polls = 0; polls < kDiscoveryPolls; ++polls) {
    const auto polled = host.poll_datagram(received);
    // A receive error just ends the polling here; it neither fails the update nor counts as a
    // transport error.
    if (!polled || *polled == DatagramPoll::NothingWaiting) break;
    if (*polled == DatagramPoll::Skipped) continue;  // one odd datagram taken
    if (received.sender_port == 0 || !received.sender_address) continue;
    const auto advertisement = qp::DiscoveryPacketCodec::decode_advertisement(received.payload());
    // An advertisement has to repeat the nonce of a recent query; others are ignored.
    if (!advertisement || !discovery.recent_nonce(advertisement->nonce)) continue;
    // The join address is the datagram's sender combined with the advertised port.
    const auto join = DatagramEndpoint::try_new(*received.sender_address, advertisement->join_port);
    if (!join) continue;
    // Servers are matched by id and not by address, so one that answers both the broadcast and the
    // loopback query is listed once.
    auto listed = std::find_if(discovery.servers.begin(), discovery.servers.end(), [&](const RenderedLanServer& s) {
      return s.advertisement.server_id.as_str() == advertisement->server_id.as_str();
    });
    if (listed != discovery.servers.end()) {
      listed->age = 0.0f;
      // A loopback answer does not replace an entry with a non-loopback address, though it still
      // resets the age. The reverse does replace it, so the order in which the two answers arrive
      // does not matter.
      const bool keep_lan_address = !is_loopback_address(listed->join.address().as_str()) &&
                                    is_loopback_address(received.sender_address->as_str());
      if (!keep_lan_address) {
        listed->advertisement = *advertisement;
        listed->join = *join;
      }
    } else if (discovery.servers.size() < LanDiscovery::kMaxServers) {
      // When the list is full, a new server is left out until an older one expires.
      discovery.servers.push_back(RenderedLanServer{0.0f, *advertisement, *join});
    }
  }
  last_input_frames_ = 0;
  return false;
}

// A transport failure is counted and the update goes on, so one lost send does not stop the later
// ones. Any other kind of failure ends the update with kTrusted.
template <typename T>
std::expected<void, std::uint32_t> RenderedClientNetwork::tolerate(
    const std::expected<T, TrustedClientFailure>& result) {
  if (result) return {};
  if (result.error().kind != TrustedClientFailure::Kind::Transport) return fail(error_code::kTrusted);
  transport_errors_ = veva_varu::saturating_add(transport_errors_, std::uint64_t{1});
  return {};
}

// A configuration that does not decode or carries another nonce is ignored without an error. A new
// session token starts a session, and the current token updates the running one. In both cases the
// raw datagram is then queued as an event.
std::expected<void, std::uint32_t> RenderedClientNetwork::take_trusted_configuration(
    TrustedRenderedClient& client, std::span<const std::uint8_t> datagram) {
  const auto config = qp::ServerConfigPacketCodec::decode(datagram);
  if (!config) return {};
  const auto& fields = config->fields();
  if (fields.nonce.as_str() != client.token_.as_str()) return {};
  // A differing ship catalogue stops the client only before a session exists, by setting
  // reset_reason_. A running session ignores the packet.
  if (!same_catalogue(fields.ship_catalogue, client.ship_catalogue_)) {
    if (!client.session_) {
      client.reset_reason_ = qp::SessionResetReason::BuildMismatch;
      client.reconnect_token_.reset();
    }
    return {};
  }
  // For a new session the sequence window starts at this packet and the receiver forgets the old
  // session's data. The token is kept so that a later hello can ask for the same session.
  if (!client.session_ || !(fields.session_token == client.session_->config.fields().session_token)) {
    qorv_session::InboundSequenceWindow window;
    window.advance_floor(fields.sequence);
    client.reconnect_token_ = fields.session_token;
    client.established_sessions_ = veva_varu::saturating_add(client.established_sessions_, std::uint64_t{1});
    client.receiver_->reset();
    client.session_.emplace(TrustedSession{*config, window, {}, 0.0f, 0.0f, 0.5f, std::nullopt, std::nullopt, 2});
    client.elimination_taken_ = false;
    client.acknowledged_pair_sent_.reset();
  } else {
    TrustedSession& session = *client.session_;
    // The signed difference survives a wrapped counter: 1 after 4294967295 gives 2 and counts as
    // newer. Duplicates and older packets give less than 1 and are dropped without clearing the
    // silence.
    const auto ahead = static_cast<std::int32_t>(fields.sequence - session.config.fields().sequence);
    if (ahead < 1 || !session.window.accept(fields.sequence)) return {};
    // This must run before session.config is overwritten, because it compares the old epoch with
    // the new one.
    if (!config->shares_replication_epoch_with(session.config)) {
      client.receiver_->reset();
      session.window.advance_floor(fields.sequence);
    }
    session.config = *config;
    session.silence_seconds = 0.0f;
  }
  if (events_.push(cn::RenderedNetworkEventKind::Configuration, datagram) != cn::EventPushResult::Queued) {
    return fail(error_code::kTrusted);
  }
  return {};
}

// A protocol or build mismatch is final when there is no session and is ignored when there is one.
// Any other reason drops the session and its reconnect token and starts a new handshake.
std::expected<void, std::uint32_t> RenderedClientNetwork::take_trusted_reset(qorv_host_api::ProductHost& host,
                                                                             TrustedRenderedClient& client,
                                                                             std::span<const std::uint8_t> datagram) {
  const auto reset = qp::SessionResetPacketCodec::decode(datagram);
  if (!reset || reset->nonce.as_str() != client.token_.as_str()) return {};
  if (reset->reason == qp::SessionResetReason::ProtocolMismatch ||
      reset->reason == qp::SessionResetReason::BuildMismatch) {
    if (!client.session_) {
      client.reset_reason_ = reset->reason;
      client.reconnect_token_.reset();
    }
    return {};
  }
  client.reconnect_token_.reset();
  client.session_.reset();
  if (!client.begin_handshake_with_host(host)) return fail(error_code::kTrusted);
  return {};
}

// Receives first, then judges the silence, then sends. The link clock drives the silence,
// heartbeat, lobby and handshake timers, while the frame's delta is used only for sending input.
std::expected<bool, std::uint32_t> RenderedClientNetwork::update_trusted(qorv_host_api::ProductHost& host,
                                                                        TrustedRenderedClient& client,
                                                                        const RenderedNetworkCommands& commands,
                                                                        float delta, float link_seconds) {
  last_input_frames_ = 0;
  // With a reset reason set, the client neither polls nor sends, so it stops trying a server it
  // does not match.
  if (client.reset_reason_) return false;
  const float d = frame_seconds(delta);
  const float link = frame_seconds(link_seconds);
  client.handshake_seconds_ += link;
  if (client.session_) {
    client.session_->silence_seconds += link;
    client.session_->heartbeat_seconds += link;
    client.session_->lobby_seconds += link;
  }

  auto& received = *received_;
  for (std::size_t polls = 0; polls < kTrustedPolls; ++polls) {
    // A datagram queues at most one event, so one free slot is enough to go on. When the queue is
    // full the datagram is left unread instead of being taken and lost.
    if (events_.size() > cn::RenderedNetworkEventQueue::kCapacity - 1) break;
    const auto polled = host.poll_datagram(received);
    if (!polled) {
      // A socket error (ENOBUFS, an unreachable network) ends this frame's
      // receiving; the link's silence rule judges the server.
      transport_errors_ = veva_varu::saturating_add(transport_errors_, std::uint64_t{1});
      break;
    }
    if (*polled == DatagramPoll::NothingWaiting) break;
    if (*polled == DatagramPoll::Skipped) continue;  // one odd datagram taken
    if (received.sender_port == 0 || !received.sender_address) continue;
    const auto source = DatagramEndpoint::try_new(*received.sender_address, received.sender_port);
    // Datagrams from any peer the host does not resolve to the configured server are dropped
    // before they are decoded.
    if (!source || !host.resolve_equivalent_peer(client.server_, *source)) continue;
    // The reason can be set by an earlier datagram in this same loop; the remaining ones are
    // drained without effect.
    if (client.reset_reason_) continue;
    const auto datagram = received.payload();
    // Tested by message kind, so a configuration that fails to decode still ends here and is not
    // tried as replication data.
    if (const auto is_config = qp::ServerConfigPacketCodec::has_message_kind(datagram); is_config && *is_config) {
      if (auto taken = take_trusted_configuration(client, datagram); !taken) return std::unexpected(taken.error());
      continue;
    }
    if (qp::SessionResetPacketCodec::decode(datagram)) {
      if (auto taken = take_trusted_reset(host, client, datagram); !taken) return std::unexpected(taken.error());
      continue;
    }
    if (!client.session_) continue;
    // Fetched again for each datagram, because a configuration or reset taken earlier in the loop
    // can replace or remove the session.
    TrustedSession& session = *client.session_;
    const auto accepted = client.receiver_->accept_trusted(session.config, session.window, datagram);
    if (!accepted) continue;
    // Only accepted datagrams clear the silence; rejected ones do not keep the link alive.
    session.silence_seconds = 0.0f;
    if (accepted->kind == qorv_client_network::replication::AcceptedKind::EliminationEvents &&
        accepted->elimination) {
      client.elimination_taken_ = true;
    }
    if (events_.push(cn::RenderedNetworkEventKind::Replication, datagram) != cn::EventPushResult::Queued) {
      return fail(error_code::kTrusted);
    }
    qorv_client_network::replication::release_forwarded_event_buffers(*client.receiver_);
  }
  if (client.reset_reason_) return false;

  // Checked after receiving, so packets that were waiting during a long frame count before the
  // session is given up. Unlike a server reset, this keeps reconnect_token_ on this path, and the
  // next hello can carry it.
  if (client.session_ && client.session_->silence_seconds >= silence_threshold(client.session_->config)) {
    client.session_.reset();
    if (!client.begin_handshake_with_host(host)) return fail(error_code::kTrusted);
  }

  // Without a session a hello is due once a second. The timer is cleared before the send, so a
  // failed send is counted and tried again a second later.
  if (!client.session_ && client.handshake_seconds_ >= 1.0f) {
    client.handshake_seconds_ = 0.0f;
    qp::TrustedHandshakePacket hello{.sequence = client.handshake_sequence_,
                                     .build_id = *qp::ProtocolText<64>::try_new(qp::kShippingBuildId),
                                     .nonce = client.token_};
    hello.ship_catalogue = client.ship_catalogue_;
    hello.requested_session = client.requested_session_;
    hello.protocol_version = qp::kProtocolVersion;
    hello.reconnect_token = client.reconnect_token_;
    const auto encoded = qp::TrustedHandshakePacketCodec::encode(hello);
    if (!encoded) return fail(error_code::kTrusted);
    if (!host.send_datagram(client.server_, encoded->bytes())) {
      transport_errors_ = veva_varu::saturating_add(transport_errors_, std::uint64_t{1});
    }
  }

  bool heartbeat_due = false;
  if (client.session_ && client.session_->heartbeat_seconds >= 1.0f) {
    // Cleared whether or not the send succeeds, so a lost heartbeat waits for the next second.
    // heartbeat_due is also passed on to the elimination acknowledgement below.
    client.session_->heartbeat_seconds = 0.0f;
    heartbeat_due = true;
    if (auto r = tolerate(client.send_control(host, qp::ClientControlPacket::Heartbeat{})); !r) {
      return std::unexpected(r.error());
    }
  }

  // The result is kept because it becomes the return value; a tolerated transport failure returns
  // false, which leaves the resend timer of ClientApplication running.
  const auto map_status = client.send_map_status(host, commands);
  if (auto r = tolerate(map_status); !r) return std::unexpected(r.error());
  if (auto r = tolerate(client.send_lobby_command(host, commands)); !r) return std::unexpected(r.error());
  if (auto r = tolerate(client.send_elimination_acknowledgement(host, heartbeat_due)); !r) {
    return std::unexpected(r.error());
  }
  const auto input = client.send_input(host, commands, d);
  if (auto r = tolerate(input); !r) return std::unexpected(r.error());
  // A tolerated failure counts as no input frames sent.
  last_input_frames_ = input ? *input : 0;
  return map_status ? *map_status : false;
}

// Offline and discovery report the default health, and the official client reports its own. For a
// trusted client the reset reason is tested first, since it is set while there is no session and
// would otherwise look like an ordinary connection attempt.
RenderedNetworkHealth RenderedClientNetwork::health() const {
  RenderedNetworkHealth health;
  if (const auto* official = std::get_if<std::unique_ptr<OfficialRenderedClient>>(&state_)) {
    return (*official)->health();
  }
  const TrustedRenderedClient* client = trusted();
  if (!client) return health;
  if (client->reset_reason_) {
    health.reset_reason = qp::wire_text(*client->reset_reason_);
    health.link_state = link_state::kReconnecting;
  } else if (!client->session_) {
    // An earlier session makes the difference between reconnecting and a first connection.
    health.link_state = client->established_sessions_ > 0 ? link_state::kReconnecting : link_state::kConnecting;
  } else if (client->established_sessions_ == 0) {
    health.link_state = link_state::kConnecting;
  } else if (client->session_->config.fields().map_admission == qp::MapAdmission::Admitted) {
    // This reads the same silence counter that ends the session in update_trusted. A session whose
    // map is not admitted shows as preparing, however long it has been silent.
    health.link_state =
        client->session_->silence_seconds < kDegradedAfterSeconds ? link_state::kConnected : link_state::kDegraded;
  } else {
    health.link_state = link_state::kPreparing;
  }
  return health;
}

}  // namespace qorv_client::network
