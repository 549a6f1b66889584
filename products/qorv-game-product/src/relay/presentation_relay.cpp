/*
 * Turns server packets, remote or from an authority in the same process, into the world state that
 * the game presents. Configurations open or continue a replication epoch, and replication packets
 * then feed the interpolator, projectiles, strategic state and elimination queues. Each frame
 * drains packets first and then samples the world, advances prediction and writes telemetry. The
 * configuration, sequence window and generation counter are shared by these steps: packets are
 * refused until a configuration exists, and the generation decides when once-per-epoch lines are
 * due.
 */
#include "qorv_game_product/relay/presentation_relay.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <utility>

#include "qorv_game_product/authority/rendered_server_authority.h"
#include "qorv_game_product/client/client_application.h"

namespace qorv_game_product::relay {

namespace {

using qorv_client::presentation::world_interpolation::WorldInterpolationPhase;
using qorv_client_network::RenderedNetworkEventKind;
using qorv_client_network::replication::AcceptedKind;
using qorv_client_network::replication::ReplicationRefusal;
namespace outcome = qorv_client_network::replication::outcome;

std::string_view refusal_name(ReplicationRefusal::Code code) {
  switch (code) {
    case ReplicationRefusal::Code::Decoding: return "Decoding";
    case ReplicationRefusal::Code::EliminationConfiguration: return "EliminationConfiguration";
    case ReplicationRefusal::Code::ForeignSession: return "ForeignSession";
    case ReplicationRefusal::Code::StaleSequence: return "StaleSequence";
    case ReplicationRefusal::Code::StrategicTickMismatch: return "StrategicTickMismatch";
  }
  // Reached only by a value outside the listed enumerators.
  return "Unknown";
}

// Gives "None", "Some(7)" for an integer 7, or "Some(1.500000)" for a floating-point 1.5.
template <typename T>
std::string debug_optional(const std::optional<T>& value) {
  if (!value) return "None";
  if constexpr (std::is_floating_point_v<T>) {
    char text[64];
    std::snprintf(text, sizeof text, "Some(%.6f)", static_cast<double>(*value));
    return text;
  } else {
    return "Some(" + std::to_string(*value) + ")";
  }
}

// Used to thin out repeated reports: counts 1, 2, 4 and 8 pass, while 3, 5, 6 and 7 do not.
bool is_power_of_two(std::uint64_t n) { return n != 0 && std::has_single_bit(n); }

bool write_line(qorv_host_api::LogSink& log, std::string_view category, std::string_view line) {
  return qorv_host_api::log(log, 1, category, line).has_value();
}

}  // namespace

std::string_view phase_name(WorldInterpolationPhase phase) {
  switch (phase) {
    case WorldInterpolationPhase::Empty: return "Empty";
    case WorldInterpolationPhase::Priming: return "Priming";
    case WorldInterpolationPhase::Running: return "Running";
    case WorldInterpolationPhase::Underrun: return "Underrun";
  }
  return "Empty";
}

std::string debug_string(const PresentationRelayError& error) {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, relay_error::Audio>) {
          return "Audio";
        } else if constexpr (std::is_same_v<E, relay_error::MissingConfiguration>) {
          return "MissingConfiguration";
        } else if constexpr (std::is_same_v<E, relay_error::Protocol>) {
          return "Protocol";
        } else if constexpr (std::is_same_v<E, relay_error::Snapshot>) {
          // The refusal code is added in brackets, for example "Snapshot(ForeignSession)". The
          // last branch takes whatever alternative remains, so a new error type needs its own
          // branch before it.
          return "Snapshot(" + std::string(refusal_name(e.refusal.code)) + ")";
        } else {
          return "Strategic(" + debug_string(e.error) + ")";
        }
      },
      error);
}

// The client is a plain pointer that is not owned here and may be null; drain then has no remote
// events to take.
PresentationRelay::PresentationRelay(ClientApplication* client)
    : client_(client),
      receiver_(std::make_unique<qorv_client_network::replication::OfficialSnapshotReceiver>()),
      projectiles_(std::make_unique<qorv_client::presentation::projectile_presentation::ProjectilePresentationState>()) {}

// Clears everything derived from the old epoch's packets so that none of it mixes with the new
// one. The configuration, the sequence window and the drop counters are left alone, because
// accept_configuration calls this midway and manages the first two itself.
void PresentationRelay::restart_replication() {
  receiver_->reset();
  interpolator_.clear();
  projectiles_->reset();
  for (auto& queue : eliminations_) queue.clear();
  latest_sampled_.reset();
  presented_snapshot_.reset();
  effects_.clear();
  prediction_.reset();
  // 255 stands for no phase written yet, which makes the next interpolation line due as soon as
  // the phase is not Empty.
  marker_phase_ = 255;
  telemetry_seconds_ = 0.0f;
  // Stops at the maximum instead of wrapping to 0, which the connected and lobby lines read as no
  // epoch yet.
  if (generation_ != UINT64_MAX) ++generation_;
  timeline_.reset();
  accepted_strategic_.reset();
  // A new replication epoch is a new match scene for the audio.
  audio_.rebase(audio_frame_);
}

// Goes further than restart_replication: it also forgets the configuration, window, marker counts
// and music situation, and sets the generation to 0. Replication packets are refused afterwards
// until a new configuration arrives.
void PresentationRelay::reset() {
  configuration_.reset();
  window_ = {};
  receiver_->reset();
  interpolator_.clear();
  projectiles_->reset();
  timeline_.reset();
  accepted_strategic_.reset();
  generation_ = 0;
  for (auto& queue : eliminations_) queue.clear();
  effects_.clear();
  prediction_.reset();
  latest_sampled_.reset();
  presented_snapshot_.reset();
  marker_phase_ = 255;
  marker_underruns_ = 0;
  marker_discontinuities_ = 0;
  telemetry_seconds_ = 0.0f;
  audio_.rebase(audio_frame_);
  music.reset_situation();
}

// Kept apart from reset, which leaves these marks standing. Generations restart from 0 after a
// reset, so the next epoch is 1 again, and an old mark for generation 1 would suppress its lines
// unless cleared here.
void PresentationRelay::clear_connection_marks() {
  connected_key_.reset();
  lobby_line_generation_.reset();
}

std::optional<std::uint32_t> PresentationRelay::assigned_local_player() {
  if (const auto player = assigned_player()) return *player;
  return std::nullopt;
}

std::optional<std::uint8_t> PresentationRelay::assigned_player() const {
  if (!configuration_) return std::nullopt;
  return configuration_->fields().assigned_player_id;
}

// True as soon as the receiver holds a lobby state; the connection itself is not consulted.
bool PresentationRelay::lobby_live() { return receiver_->lobby_state().has_value(); }

std::optional<PresentedShip> PresentationRelay::presented_ship(std::uint32_t player) {
  // The bound is tested before the cast to eight bits, where 256 would turn into player 0.
  if (!latest_sampled_ || player >= qorv_protocol::LobbyState::kMaxSlots) return std::nullopt;
  const auto* ship = latest_sampled_->find(static_cast<std::uint8_t>(player));
  if (ship == nullptr) return std::nullopt;
  // Out of play is eliminated; a materializing ship carries its elapsed
  // ticks (at most 300).
  return PresentedShip{ship->present == 0, ship->materialization_frames, ship->materialization_clock};
}

// Sorts a configuration into ignored, same epoch or new epoch. Within one session token, sequences
// must rise: with 7 held, another 7 or a 5 is ignored. Only a new epoch clears the presented
// state.
std::expected<ConfigurationOutcome, PresentationRelayError> PresentationRelay::accept_configuration(
    std::span<const std::uint8_t> payload) {
  auto decoded = qorv_protocol::ServerConfigPacketCodec::decode(payload);
  if (!decoded) return std::unexpected(relay_error::Protocol{});
  const qorv_protocol::ServerConfig& config = *decoded;
  const std::uint32_t sequence = config.fields().sequence;

  const bool same_token = configuration_ && configuration_->fields().session_token == config.fields().session_token;
  if (!same_token) {
    // A different token begins a fresh numbering, so the old window must go; otherwise the new
    // session's low sequences would be judged against the old session's.
    window_ = {};
    window_.accept(sequence);
  } else {
    if (sequence <= configuration_->fields().sequence) return ConfigurationOutcome::Ignored;
    if (!window_.accept(sequence)) return ConfigurationOutcome::Ignored;
  }

  if (configuration_ && config.shares_replication_epoch_with(*configuration_)) {
    // A change of assigned player resets the strategic timeline even though the rest of the
    // epoch's state is kept.
    if (configuration_->fields().assigned_player_id != config.fields().assigned_player_id) timeline_.reset();
    configuration_ = config;
    ++counters_.configurations;
    return ConfigurationOutcome::SharedEpoch;
  }
  // Nothing of the previous epoch is taken from here on.
  window_.advance_floor(sequence);
  // The restart comes before the new configuration is stored, and the generation it raises is what
  // makes the connected line due again.
  restart_replication();
  configuration_ = config;
  ++counters_.configurations;
  return ConfigurationOutcome::NewEpoch;
}

// Passes one packet to the receiver, then hands whatever it published to the matching consumer.
// Outcomes other than published leave the consumers alone and still count as success.
std::expected<void, PresentationRelayError> PresentationRelay::accept_replication(
    std::span<const std::uint8_t> payload) {
  if (!configuration_) return std::unexpected(relay_error::MissingConfiguration{});
  const auto result = receiver_->accept_trusted(*configuration_, window_, payload);
  if (!result) {
    receiver_->release_forwarded_event_buffers();
    // Late or repeated packets are normal on a network, so they are dropped quietly instead of
    // being reported as errors.
    if (result.error().code == ReplicationRefusal::Code::StaleSequence) return {};
    return std::unexpected(relay_error::Snapshot{result.error()});
  }
  // Starts out as success. Branches record an error here instead of returning, so that the buffer
  // release at the end is reached.
  std::expected<void, PresentationRelayError> verdict;
  const auto& accepted = *result;
  switch (accepted.kind) {
    case AcceptedKind::WorldFrame:
      if (accepted.outcome == outcome::kPublished) {
        const auto& frame = receiver_->world().published_frame();
        if (!frame) {
          // A frame the interpolator turns down is not counted, but it is no error either.
          verdict = std::unexpected(relay_error::Protocol{});
        } else if (interpolator_.offer(*frame)) {
          ++counters_.world_frames;
        }
      }
      break;
    case AcceptedKind::ProjectileFrame:
      if (accepted.outcome == outcome::kPublished) {
        const auto tick = receiver_->projectiles().published_tick();
        if (!tick) {
          verdict = std::unexpected(relay_error::Protocol{});
        } else {
          // A negative tick becomes 0 first; cast directly to unsigned it would become a huge
          // tick.
          projectiles_->offer_snapshot(static_cast<std::uint64_t>(std::max<std::int64_t>(*tick, 0)),
                                       receiver_->projectiles().projectiles());
        }
      }
      break;
    case AcceptedKind::StrategicChunk:
      if (accepted.outcome == outcome::kPublished) {
        const auto& latest = receiver_->strategic_state();
        if (!latest) {
          verdict = std::unexpected(relay_error::Protocol{});
        } else {
          const auto& offer = configuration_->fields().map_offer;
          auto strategic = accept_strategic_state(latest->state, latest->pair.frame, offer ? &*offer : nullptr,
                                                  timeline_);
          if (strategic) {
            ++counters_.strategic_accepted;
            // Replaced only on acceptance, so a rejected state leaves the last good one in place.
            accepted_strategic_ = *latest;
          } else {
            ++counters_.strategic_rejected;
            verdict = std::unexpected(relay_error::Strategic{strategic.error()});
          }
        }
      }
      break;
    case AcceptedKind::EliminationEvents: {
      const auto& pending = receiver_->eliminations();
      for (std::size_t i = 0; i < pending.pending_count(); ++i) {
        const auto& event = pending.pending(i).event;
        if (!event) continue;
        // Each queue gets its own copy of the event, so one reader can take events without
        // starving another. A full queue loses its oldest entry to make room.
        for (auto& queue : eliminations_) {
          if (queue.size() == kQueueCapacity) queue.pop_front();
          queue.push_back(*event);
        }
      }
      break;
    }
    case AcceptedKind::ProjectileEvents: accept_projectile_events(); break;
    // Nothing to forward: the lobby state is read from the receiver itself when needed.
    case AcceptedKind::LobbyChunk: break;
  }
  // Must follow the switch, because the elimination events above are read from the receiver's
  // buffers.
  receiver_->release_forwarded_event_buffers();
  return verdict;
}

// Counts configuration and replication drops separately and logs at drops 1, 2, 4, 8 and so on, so
// a steady stream of bad packets cannot flood the log.
void PresentationRelay::report_dropped(qorv_host_api::LogSink& log, RenderedNetworkEventKind kind, std::size_t bytes,
                                       const PresentationRelayError& error) {
  const bool configuration = kind == RenderedNetworkEventKind::Configuration;
  const std::uint64_t count = ++counters_.dropped[configuration ? 0 : 1];
  if (!is_power_of_two(count)) return;
  const std::string line = "[presentation-relay] phase=accept kind=" +
                           std::string(configuration ? "Configuration" : "Replication") +
                           " bytes=" + std::to_string(bytes) + " error=" + debug_string(error);
  // The line is diagnostic only: a refused write changes nothing.
  (void)qorv_host_api::log(log, 3, "presentation-relay", line);
}

// Writes one line per pair of client id and generation. True also covers having nothing to write;
// false means the log refused the line.
bool PresentationRelay::write_connected_line(qorv_host_api::LogSink& log) {
  if (!configuration_ || generation_ == 0) return true;
  const auto& fields = configuration_->fields();
  if (!fields.assigned_player_id) return true;
  std::string id(fields.client_id.as_str());
  if (connected_key_ && connected_key_->first == id && connected_key_->second == generation_) return true;
  const std::string line = qorv_protocol::client_connected_line(fields);
  if (!write_line(log, "network", line)) return false;
  // Marked only after a successful write, so a refused line remains due.
  connected_key_ = {std::move(id), generation_};
  return true;
}

// An authority in the same process takes precedence over the network client. Bad packets are
// reported and skipped, while a configuration the client refuses or a refused connected line ends
// the drain with an error code.
std::expected<void, std::uint32_t> PresentationRelay::drain(qorv_host_api::ProductHost& host,
                                                            qorv_host_api::LogSink& log, double time) {
  if (authority_ != nullptr) return drain_authority(log);
  if (client_ == nullptr) return {};
  while (auto event = client_->take_network_event()) {
    const std::span<const std::uint8_t> payload = event->payload;
    if (event->kind != RenderedNetworkEventKind::Configuration) {
      if (auto r = accept_replication(payload); !r) report_dropped(log, event->kind, payload.size(), r.error());
      continue;
    }
    // Decoded here for the client and again inside accept_configuration, which works from the raw
    // bytes.
    const auto decoded = qorv_protocol::ServerConfigPacketCodec::decode(payload);
    if (!decoded) {
      report_dropped(log, event->kind, payload.size(), relay_error::Protocol{});
      continue;
    }
    // The client sees the configuration before the relay does, so on failure the relay's state is
    // still the previous one.
    if (!client_->accept_server_configuration(host, *decoded, time)) return std::unexpected(kMissingRemoteAddress);
    if (auto r = accept_configuration(payload); !r) {
      report_dropped(log, event->kind, payload.size(), r.error());
      continue;
    }
    if (!write_connected_line(log)) return std::unexpected(kRelayLineRefused);
  }
  return {};
}

std::expected<void, std::uint32_t> PresentationRelay::drain_authority(qorv_host_api::LogSink& log) {
  // The same-process authority's packets take the remote path without the
  // client network: nothing to fetch, no remote address. Each event's bytes
  // are handled before it is popped.
  while (const auto event = authority_->next_event()) {
    const std::span<const std::uint8_t> payload = event->bytes;
    if (event->kind != authority_event::kConfiguration) {
      if (auto r = accept_replication(payload); !r) {
        report_dropped(log, RenderedNetworkEventKind::Replication, payload.size(), r.error());
      }
      authority_->pop_event();
      continue;
    }
    const auto accepted = accept_configuration(payload);
    // Popped before the result is checked, so that no path below meets this event again. After
    // this, only the span's length may be used, not its bytes.
    authority_->pop_event();
    if (!accepted) {
      report_dropped(log, RenderedNetworkEventKind::Configuration, payload.size(), accepted.error());
      continue;
    }
    if (!write_connected_line(log)) return std::unexpected(kRelayLineRefused);
  }
  return {};
}

// Advances projectiles, interpolation and prediction by one frame, in that order. Without
// admission the world is still sampled, but prediction is reset and telemetry time stands still.
void PresentationRelay::sample_world(bool admission_ready, double, float delta) {
  projectiles_->update(delta);
  // A frame adds at most 0.25 s, so the ten-second line needs at least 40 frames.
  if (std::isfinite(delta) && admission_ready) telemetry_seconds_ += std::clamp(delta, 0.0f, 0.25f);
  std::optional<qorv_client::presentation::world_interpolation::InterpolatedWorldFrame> presented;
  // Until the clock runs, presented stays empty and latest_sampled_ keeps the last sampled world.
  if (interpolator_.clock_running()) presented = interpolator_.sample(delta);

  if (admission_ready) {
    const auto assigned = assigned_player();
    const auto& authority = receiver_->world().published_frame();
    // Prediction gets both the newest server frame and the interpolated one; either pointer is
    // null when there is none.
    prediction_.advance(assigned, authority ? &*authority : nullptr, presented ? &*presented : nullptr, delta);
    if (assigned && presented) {
      if (const auto* ship = presented->find(*assigned)) {
        rebase_local_launches_between_poses(*assigned, ship->position, ship->rotation);
      }
    }
  } else {
    prediction_.reset();
  }

  // The move comes last because prediction and the launch rebase above still read from presented.
  if (presented) {
    latest_sampled_ = std::move(presented);
    note_presented(interpolator_.presented_tick());
  }
}

// Stores the tick together with the elimination epoch. Without a configuration or a tick the
// previous pair stays.
void PresentationRelay::note_presented(std::optional<std::uint64_t> tick) {
  if (!configuration_ || !tick) return;
  const std::int64_t epoch = configuration_->fields().elimination_epoch;
  // Capped before the cast, since a larger unsigned tick would turn negative.
  presented_snapshot_ = std::pair{epoch, static_cast<std::int64_t>(std::min<std::uint64_t>(*tick, INT64_MAX))};
}

// Writes when the phase, the underrun count or the discontinuity count changes, and otherwise
// after ten seconds of counted time. An Empty phase writes nothing.
bool PresentationRelay::write_interpolation_line(qorv_host_api::LogSink& log) {
  const auto telemetry = interpolator_.telemetry();
  if (telemetry.phase == WorldInterpolationPhase::Empty) return true;
  const auto phase = static_cast<std::uint8_t>(telemetry.phase);
  const bool due = marker_phase_ == 255 || marker_phase_ != phase || marker_underruns_ != telemetry.underruns ||
                   marker_discontinuities_ != telemetry.resynchronisations || telemetry_seconds_ >= 10.0f;
  if (!due) return true;
  // The marks are taken before the write, so a refused line is not due again until something
  // changes or the time runs out.
  marker_phase_ = phase;
  marker_underruns_ = telemetry.underruns;
  marker_discontinuities_ = telemetry.resynchronisations;
  telemetry_seconds_ = 0.0f;
  std::optional<std::uint64_t> render_tick;
  // Raised to 0 first, because converting a negative double to an unsigned integer is undefined.
  if (telemetry.clock_running) render_tick = static_cast<std::uint64_t>(std::max(telemetry.playout_tick, 0.0));
  std::optional<std::uint64_t> buffered;
  // The span of ticks held: oldest 112 and newest 120 give Some(8).
  if (telemetry.oldest_tick && telemetry.newest_tick) buffered = *telemetry.newest_tick - *telemetry.oldest_tick;
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.6f", telemetry.playout_speed);
  const std::string line = "[network] interpolation phase=" + std::string(phase_name(telemetry.phase)) +
                           " retainedFrames=" + std::to_string(telemetry.count) +
                           " oldestTick=" + debug_optional(telemetry.oldest_tick) +
                           " latestTick=" + debug_optional(telemetry.newest_tick) +
                           " renderTick=" + debug_optional(render_tick) +
                           " bufferedTicks=" + debug_optional(buffered) +
                           " underruns=" + std::to_string(telemetry.underruns) +
                           " discontinuities=" + std::to_string(telemetry.resynchronisations) +
                           " playbackRate=" + rate + " filteredBufferedTicks=" + debug_optional(telemetry.smoothed_lag);
  return write_line(log, "network", line);
}

// Jumps the presented world to the newest server frame, discarding the buffered ones. False means
// there was no frame or the interpolator refused it; in the second case its buffer is already
// empty, while latest_sampled_ is unchanged.
bool PresentationRelay::rebase_world_to_latest_authority() {
  const auto& frame = receiver_->world().published_frame();
  if (!frame) return false;
  const qorv_protocol::WorldFrame copy = *frame;
  interpolator_.clear();
  if (!interpolator_.offer(copy)) return false;
  // A zero delta samples the pose without passing any time.
  latest_sampled_ = interpolator_.sample(0.0f);
  note_presented(static_cast<std::uint64_t>(std::max<std::int64_t>(copy.tick(), 0)));
  return true;
}

// Writes the assigned player's display name once per generation, in official mode only. Missing
// pieces return true without setting the mark, so later calls try again until the lobby carries
// the name.
bool PresentationRelay::write_lobby_line(qorv_host_api::LogSink& log, std::uint8_t network_mode) {
  if (generation_ == 0 || lobby_line_generation_ == generation_) return true;
  if (network_mode != qorv_client_network::mode::kOfficial || !configuration_) return true;
  const auto& player = configuration_->fields().assigned_player_id;
  const auto& lobby = receiver_->lobby_state();
  if (!player || !lobby) return true;
  for (const qorv_protocol::LobbySlot& slot : lobby->slots()) {
    if (slot.player_id != *player) continue;
    // An empty name leaves the mark unset, so the line can still follow once the name is filled
    // in.
    if (slot.display_name.empty()) return true;
    const std::string line = "[network-lobby] authenticated-handle applied playerId=" + std::to_string(*player) +
                             " displayName=" + std::string(slot.display_name.as_str());
    if (!write_line(log, "network-lobby", line)) return false;
    lobby_line_generation_ = generation_;
    return true;
  }
  return true;
}

// The first half of a split frame: it drains packets before trying the lobby line, which may
// depend on a lobby state that has just arrived.
std::expected<void, std::uint32_t> PresentationRelay::receive(qorv_host_api::ProductHost& host, double time,
                                                              std::uint8_t network_mode) {
  if (auto r = drain(host, host, time); !r) return r;
  if (!write_lobby_line(host, network_mode)) return std::unexpected(kRelayLineRefused);
  return {};
}

// The second half of a split frame. Sampling precedes both lines so that they describe this frame,
// and the caller decides whether admission is ready.
std::expected<void, std::uint32_t> PresentationRelay::present(qorv_host_api::ProductHost& host, bool admission_ready,
                                                              double time, float delta) {
  sample_world(admission_ready, time, delta);
  if (!write_interpolation_line(host)) return std::unexpected(kRelayLineRefused);
  if (!write_owner_presentation_line(host)) return std::unexpected(kRelayLineRefused);
  return {};
}

std::expected<void, std::uint32_t> PresentationRelay::pump(qorv_host_api::ProductHost& host, double time,
                                                           float delta) {
  if (auto r = drain(host, host, time); !r) return r;
  // Here admission is inferred from having a client and a configuration. Driven by a local
  // authority with no client, this path therefore keeps prediction reset. Unlike receive, it
  // writes no lobby line.
  const bool remote = client_ != nullptr && configuration_.has_value();
  return present(host, remote, time, delta);
}

}  // namespace qorv_game_product::relay
