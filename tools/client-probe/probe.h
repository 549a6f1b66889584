#pragma once
// What client-probe's commands share: the output lines with their time
// stamps, the frame clock, and the presentation side's own replication
// receiver over the events the endpoint forwards.
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "qorv_client/network/network.h"
#include "qorv_client_network/replication/receiver.h"
#include "qorv_protocol/server_config.h"

namespace client_probe {

namespace qp = qorv_protocol;
namespace cn = qorv_client_network;
namespace net = qorv_client::network;
namespace rep = qorv_client_network::replication;

constexpr std::string_view kTool = "client-probe";
constexpr std::string_view kDefaultManifest = "assets/models/ship/re-d2-erozivadev/ship.runtime.json";
constexpr std::size_t kMaxArenaBytes = 64u << 20;
constexpr std::size_t kMaxManifestBytes = 16u << 20;
constexpr double kUpdateSeconds = 1.0 / 60.0;
using Clock = std::chrono::steady_clock;

// The command line of `app`.
struct AppOptions {
  std::string host;
  std::uint16_t port = 0;
  std::string map;
  std::optional<std::string> manifest;
  std::string content_root;
  std::optional<std::string> profile_file;
  double seconds = 5.0;
  bool ready = false;
  std::optional<std::string> inputs;
  // `relay`: the presentation relay over the forwarded events as well.
  bool relay = false;
};

// `app`: the client core on the native host's services (app.cpp).
int run_app(const AppOptions& options);

// What an official session of the endpoint is told each frame: the arenas
// whose offers it verifies, readiness and the held controls.
struct SessionPlay {
  std::vector<std::string> maps;
  bool ready = false;
  std::optional<std::string> inputs;
};

// The command line of `official`.
struct OfficialOptions {
  std::string host;
  std::uint16_t port = 0;
  std::string ticket;
  std::string packet_key;  // 64 lower-case hex digits
  // Set by --sc: the identity, or none for "none".
  std::optional<std::optional<qp::ShipCatalogueIdentity>> ship_catalogue;
  double seconds = 5.0;
  SessionPlay play;
};

// One step of `community`, with its code for `link` and `join-party`.
struct CommunityStep {
  std::string name;
  std::optional<std::string> code;
};

// The command line of `community`.
struct CommunityOptions {
  std::string origin;
  std::vector<CommunityStep> steps;
  double seconds = 5.0;
  SessionPlay play;
};

// `official` and `community` (official.cpp, community.cpp).
int run_official(const OfficialOptions& options);
int run_community(const CommunityOptions& options);

inline void print(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Seconds since the start, to the millisecond.
class Timeline {
 public:
  double now() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }
  std::string stamp() const {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", now());
    return text;
  }
  // Sleeps until the next update is due and returns the frame time.
  float next_frame() {
    next_ += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kUpdateSeconds));
    std::this_thread::sleep_until(next_);
    const auto now = Clock::now();
    const float delta = std::chrono::duration<float>(now - last_).count();
    last_ = now;
    return delta;
  }

 private:
  Clock::time_point start_ = Clock::now();
  Clock::time_point next_ = start_;
  Clock::time_point last_ = start_;
};


struct Tally {
  std::uint64_t configurations = 0;
  std::uint64_t replication = 0;
  std::uint64_t world_frames = 0;
  std::uint64_t projectile_frames = 0;
  std::uint64_t strategic_states = 0;
  std::uint64_t lobby_states = 0;
  std::uint64_t elimination_events = 0;
};

// What the presentation side does with the forwarded events: its own
// receiver over them, reset whenever the session changes.
class Relay {
 public:
  // `official`: the replication payloads are opened plaintexts of sealed
  // server packets.
  Relay(Tally& tally, bool print_world, const Timeline& timeline, bool official = false)
      : tally_(tally), print_world_(print_world), official_(official), timeline_(timeline) {}

  void configuration(std::span<const std::uint8_t> payload) {
    const auto config = qp::ServerConfigPacketCodec::decode(payload);
    if (!config) return;
    ++tally_.configurations;
    const auto& f = config->fields();
    print("config sequence=" + std::to_string(f.sequence) + " clientId=" + std::string(f.client_id.as_str()) +
          " token=" + std::string(f.session_token.as_str()) +
          " player=" + (f.assigned_player_id ? std::to_string(*f.assigned_player_id) : std::string("none")) +
          " phase=" + std::string(f.phase.as_str()) +
          " mapAdmission=" + std::to_string(static_cast<int>(f.map_admission)) +
          " reason=" + std::to_string(static_cast<int>(f.map_admission_reason)) + " t=" + timeline_.stamp());
    if (!config_ || !config->shares_replication_epoch_with(*config_)) {
      receiver_->reset();
      window_ = {};
      window_.advance_floor(f.sequence);
      epoch_floor_ = f.sequence;
    }
    config_ = *config;
  }

  void replication(std::span<const std::uint8_t> payload) {
    ++tally_.replication;
    if (!config_) return;
    const auto result = official_ ? receiver_->accept_opened({*config_, window_, epoch_floor_}, payload)
                                  : receiver_->accept_trusted(*config_, window_, payload);
    if (!result) return;
    const bool published = result->outcome == rep::outcome::kPublished;
    switch (result->kind) {
      case rep::AcceptedKind::WorldFrame:
        if (published) {
          ++tally_.world_frames;
          if (print_world_ && receiver_->world().published_frame()) {
            const auto& frame = *receiver_->world().published_frame();
            print("world tick=" + std::to_string(frame.tick()) + " ships=" + std::to_string(frame.ships().size()));
          }
        }
        break;
      case rep::AcceptedKind::ProjectileFrame:
        if (published) {
          ++tally_.projectile_frames;
          if (print_world_) {
            print("projectiles tick=" + std::to_string(receiver_->projectiles().set_tick()) +
                  " count=" + std::to_string(receiver_->projectiles().projectiles().size()));
          }
        }
        break;
      case rep::AcceptedKind::StrategicChunk:
        if (published) ++tally_.strategic_states;
        break;
      case rep::AcceptedKind::LobbyChunk:
        if (published) ++tally_.lobby_states;
        break;
      case rep::AcceptedKind::EliminationEvents:
        if (result->elimination) tally_.elimination_events += result->elimination->new_events;
        break;
      case rep::AcceptedKind::ProjectileEvents: break;
    }
    rep::release_forwarded_event_buffers(*receiver_);
  }

  const std::optional<qp::ServerConfig>& config() const { return config_; }

 private:
  Tally& tally_;
  bool print_world_;
  bool official_;
  const Timeline& timeline_;
  std::unique_ptr<rep::OfficialSnapshotReceiver> receiver_ = std::make_unique<rep::OfficialSnapshotReceiver>();
  qorv_session::InboundSequenceWindow window_;
  std::uint32_t epoch_floor_ = 0;
  std::optional<qp::ServerConfig> config_;
};


// The session lines every join prints after each update: a handshake when
// one starts, the forwarded configurations, the link health when it changes,
// and the summary at the end.
class SessionLines {
 public:
  SessionLines(Relay& relay, const Timeline& timeline) : relay_(relay), timeline_(timeline) {}

  // Reports the update's handshake and health and hands the forwarded
  // events to the relay; each configuration also goes to `on_configuration`.
  template <typename OnConfiguration>
  void after_update(net::RenderedClientNetwork& network, OnConfiguration&& on_configuration) {
    if (const auto* client = network.trusted(); client && !client->established() && !client->reset_reason()) {
      handshake(client->handshake_sequence(), client->session_token().as_str(),
                client->reconnect_token() ? std::optional(client->reconnect_token()->as_str()) : std::nullopt);
    } else if (const auto* official = network.official(); official && official->pending()) {
      // A reconnect presents the token of the lost session's configurations.
      const auto& attempt = official->pending()->attempt;
      std::optional<std::string_view> reconnect;
      if (attempt.identity_kind() == qorv_session::OfficialSessionIdentity::Kind::ReconnectToken && relay_.config()) {
        reconnect = relay_.config()->fields().session_token.as_str();
      }
      handshake(official->hello_sequence(), attempt.nonce().as_str(), reconnect);
    }
    while (auto event = network.events().pop_front()) {
      if (event->kind == cn::RenderedNetworkEventKind::Configuration) {
        relay_.configuration(event->payload);
        if (relay_.config()) on_configuration(*relay_.config());
      } else {
        relay_.replication(event->payload);
      }
    }
    const auto now = network.health();
    if (!health_ || health_->first != now.link_state || health_->second != now.reset_reason) {
      health_ = std::pair(now.link_state, now.reset_reason);
      print("health state=" + std::to_string(now.link_state) +
            " reason=" + std::string(now.reset_reason.value_or("none")) + " t=" + timeline_.stamp());
    }
  }
  void after_update(net::RenderedClientNetwork& network) {
    after_update(network, [](const qp::ServerConfig&) {});
  }

  void summary(const net::RenderedClientNetwork& network, const Tally& tally) const {
    const auto* client = network.trusted();
    const auto* official = network.official();
    const std::uint64_t established =
        client ? client->established_sessions() : official ? official->established_sessions() : 0;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", timeline_.now());
    print(std::string("summary seconds=") + seconds + " configurations=" + std::to_string(tally.configurations) +
          " replication=" + std::to_string(tally.replication) + " worldFrames=" + std::to_string(tally.world_frames) +
          " projectileFrames=" + std::to_string(tally.projectile_frames) +
          " strategicStates=" + std::to_string(tally.strategic_states) +
          " lobbyStates=" + std::to_string(tally.lobby_states) +
          " eliminationEvents=" + std::to_string(tally.elimination_events) +
          " established=" + std::to_string(established));
  }

 private:
  // A handshake line whenever a handshake with another nonce is under way.
  void handshake(std::uint32_t sequence, std::string_view nonce, std::optional<std::string_view> reconnect) {
    if (handshake_nonce_ == nonce) return;
    handshake_nonce_ = std::string(nonce);
    print("handshake sequence=" + std::to_string(sequence) + " nonce=" + std::string(nonce) +
          " reconnect=" + std::string(reconnect.value_or("none")) + " t=" + timeline_.stamp());
  }

  Relay& relay_;
  const Timeline& timeline_;
  std::optional<std::string> handshake_nonce_;
  std::optional<std::pair<std::uint8_t, std::optional<std::string_view>>> health_;
};

}  // namespace client_probe
