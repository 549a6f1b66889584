// The in-client authority's life: preparation from the client's
// `RenderedServerSetup` and the environment, reconfiguration, shutdown, the arena
// read and its map offer, the initial world, and the map acquisition update
// that changes how LAN peers fetch the map.
#include <string>

#include "qorv_host_api/product_host.h"
#include "qorv_runtime/physical_ship_world/start_error.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime/runtime_inputs.h"
#include "qorv_server/community_maps.h"
#include "qorv_server/power_grid_match_hash.h"
#include "qorv_server/ship_parking.h"
#include "qorv_server/rendered_authority/authority_acceptance.h"
#include "qorv_server/rendered_authority/rendered_server_authority.h"
#include "veva_varu/bounded_vec.h"
#include "veva_varu/int_math.h"

namespace qorv_server::rendered_authority {

namespace {

using Kind = RenderedServerAuthorityErrorKind;
using Error = RenderedServerAuthorityError;

// The largest runtime arena document read.
constexpr std::size_t kMaxArenaBytes = 33'554'432;
constexpr std::uint32_t kGameArenaResource = 12;

// Suits only the kinds with a fixed text in the error table. A kind that carries another error's
// text panics here and needs the overload below.
std::unexpected<Error> fail(Kind kind) { return std::unexpected(Error::of(kind)); }
std::unexpected<Error> fail(Kind kind, std::string text) { return std::unexpected(Error::of(kind, std::move(text))); }

std::optional<std::string> read(const EnvironmentLookup& environment, const char* name) {
  return power_grid_ai_acceptance::read_environment(environment, name);
}

// Whether the variables ask for the full-match performance mode; nothing
// when they form no valid request.
std::optional<bool> full_match_mode(const EnvironmentLookup& environment, const RenderedServerSetup& setup) {
  const auto full = read(environment, "QORV_FULL_MATCH_PERFORMANCE");
  const auto bot_only = read(environment, "QORV_BOT_ONLY");
  const auto candidate = read(environment, "TESSIVAR_CANDIDATE");
  const auto stress = read(environment, "QORV_COMBAT_STRESS");
  const auto frontend = read(environment, "QORV_FRONTEND_SCENARIO");
  // Unset and "0" both mean off, and then the other variables are not looked at.
  if (!full || *full == "0") return false;
  // An unset variable compares unequal to "1", so bot-only and candidate must both be present with
  // exactly that value. Stress and frontend must be unset; even "0" in either of them refuses the
  // request.
  if (*full == "1" && bot_only == "1" && candidate == "1" && !stress && setup.players_per_team == 6 && !frontend &&
      !setup.lan_host) {
    return true;
  }
  // Reached by any other value, and by "1" with an unmet condition, such as twelve players per
  // team. `prepare` turns this into a Configuration error instead of starting without the mode
  // that was asked for.
  return std::nullopt;
}

// The HostResourceError's debug form names no variant of its own text.
std::string resource_failure(const qorv_host_api::HostResourceError& error) {
  return "rendered Arena host read failed: " + qorv_host_api::debug_string(error);
}

// Keeps the later cast to `MapTransferPolicy` within range: 0, 1 and 2 pass, 3 and above are
// refused.
std::expected<std::uint8_t, Error> policy_of(std::uint8_t policy) {
  if (policy > 2) return fail(Kind::MapAdmission);
  return policy;
}

// Every LAN session and reconnect lease confirms the map again.
void require_map_confirmation(trusted_lan::TrustedLanSession& session) {
  // Admission and readiness fall together, so that no session counts as ready on a map it has not
  // confirmed. The unseated time starts again from zero, and inputs queued before the change are
  // dropped.
  session.map_admission = trusted_lan::map_admission::kPending;
  session.map_admission_reason = 0;
  session.ready = false;
  session.unseated_seconds = 0.0f;
  session.clear_input_queue();
}

}  // namespace

// --- Environment ---

BotLivenessTelemetry BotLivenessTelemetry::from_environment(const EnvironmentLookup& environment) {
  const auto stress = read(environment, "QORV_COMBAT_STRESS");
  const auto logs = read(environment, "QORV_POWER_GRID_EVENT_LOGS");
  BotLivenessTelemetry telemetry;
  // An explicit "1" or "0" decides alone, whatever the stress variable holds.
  if (logs == "1") {
    telemetry.enabled = true;
  } else if (logs == "0") {
    telemetry.enabled = false;
  } else {
    // With the log variable unset or holding something else, telemetry is on unless the stress
    // variable names the power-grid AI scenario. An unset stress variable compares unequal to it
    // and so leaves telemetry on.
    telemetry.enabled = stress != power_grid_ai_acceptance::kScenario;
  }
  return telemetry;
}

// --- The arena and its offer ---

std::expected<qorv_arena_data::PreparedArena, Error> read_rendered_arena(qorv_host_api::ProductHost& host,
                                                                        std::string_view locator) {
  // The locator is checked before the host is asked for anything, so a malformed one is reported
  // as such and not as a failed read.
  const auto checked = qorv_host_api::HostResourceLocator::try_new(locator);
  if (!checked) return fail(Kind::ResourceLocator);
  auto buffer = veva_varu::BoundedVec<std::uint8_t>::with_capacity(kMaxArenaBytes);
  const auto read = host.read_resource({*checked, kGameArenaResource}, buffer);
  if (!read) return fail(Kind::Resource, resource_failure(read.error()));
  // Absent is a read that worked and found nothing, so it gets its own kind with a fixed text. A
  // read that failed carries the host's error above.
  if (*read == qorv_host_api::ResourceRead::Absent) return fail(Kind::ArenaUnavailable);
  // Borrows the buffer's bytes without copying them or adding a terminator, so the view is good
  // only while `buffer` lives.
  const std::string_view text(reinterpret_cast<const char*>(buffer.data()), buffer.size());
  auto arena = qorv_arena_data::arena::prepare(text);
  if (!arena) return fail(Kind::Arena, std::string(arena.error().message));
  return std::move(*arena);
}

// Rebuilds an offer from its own fields with just the transfer terms replaced; everything else is
// carried over from `offer`. That lets the same code serve both the first offer in `prepare` and a
// later change of terms on a running server.
std::expected<qorv_protocol::MapOffer, Error> offer_with_terms(const qorv_protocol::MapOffer& offer,
                                                              const MapTransferTerms& terms) {
  const auto policy = policy_of(terms.transfer_policy);
  if (!policy) return std::unexpected(policy.error());
  qorv_protocol::MapOfferFields fields = offer.fields();
  fields.package_bytes = terms.package_bytes;
  fields.content_port = terms.content_port;
  fields.transfer_policy = static_cast<qorv_protocol::MapTransferPolicy>(*policy);
  // Cleared first, so that terms without a digest do not inherit the one in the old offer.
  fields.package_digest.reset();
  if (terms.package_sha256) {
    const auto digest = qorv_protocol::Sha256Digest::try_new(*terms.package_sha256);
    if (!digest) return fail(Kind::MapAdmission);
    fields.package_digest = *digest;
  }
  // Each field has been set by now, but `try_new` has the last word on whether they go together. A
  // refusal is reported like a bad policy or digest, as MapAdmission.
  auto built = qorv_protocol::MapOffer::try_new(fields);
  if (!built) return fail(Kind::MapAdmission);
  return *built;
}

// The base offer is derived from the arena itself and its artifact hash; the setup's terms
// contribute only how the map is transferred.
std::expected<qorv_protocol::MapOffer, Error> rendered_map_offer(const qorv_arena_data::PreparedArena& arena,
                                                                const MapTransferTerms& terms) {
  const auto preinstalled = community_maps::preinstalled_map_offer(arena, arena.artifact_sha256);
  if (!preinstalled) return fail(Kind::MapAdmission);
  return offer_with_terms(*preinstalled, terms);
}

// --- The initial world ---

std::expected<void, Error> stage_initial_world(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime) {
  // The world must be started before ships can be parked in it. A failure in here leaves whatever
  // was started in place; `prepare` takes it down through its `discard`.
  if (auto started = runtime.start_physical_ship_world(host); !started) {
    return fail(Kind::Physical, std::string(qorv_runtime::message(started.error())));
  }
  // Checked apart from the start's own result, because the next step dereferences the pointer.
  if (runtime.physical_world() == nullptr) return fail(Kind::MissingPhysicalWorld);
  // The parking error is wrapped as a start error, so both failures take their text from the same
  // message function.
  if (auto parked = park_physical_ships(host, *runtime.physical_world()); !parked) {
    return fail(Kind::Physical, std::string(qorv_runtime::message(
                                    qorv_runtime::PhysicalShipWorldStartError::of(parked.error().error))));
  }
  return {};
}

// --- Preparation ---

RenderedServerAuthority::RenderedServerAuthority()
    : scenarios_(std::make_unique<authority_acceptance::ScenarioStates>()) {}
RenderedServerAuthority::~RenderedServerAuthority() = default;

// Builds the authority in stages and hands ownership to the caller only when all have passed.
// Requests are checked before the host is used. Until the physical world is staged, a failure
// simply returns and the partly built object is freed; after that, each failure must also release
// what the host holds.
std::expected<std::unique_ptr<RenderedServerAuthority>, Error> RenderedServerAuthority::prepare(
    qorv_host_api::ProductHost& host, const RenderedServerSetup& setup, const EnvironmentLookup& environment) {
  // 1. The client's request, before any variable is read.
  if (!valid(setup)) return fail(Kind::Configuration);
  // 2. Full-match performance mode.
  const auto full_match = full_match_mode(environment, setup);
  // Tests whether the request was valid, not whether the mode is on; the latter is `*full_match`.
  if (!full_match) return fail(Kind::Configuration);
  // 3. The power-grid AI soak.
  const auto soak = power_grid_ai_acceptance::parse_scenario(environment);
  // Two layers again: the outer result says whether the variables could be parsed, the inner
  // optional whether a soak was asked for.
  if (!soak) return fail(Kind::PowerGridAiConfiguration);
  // The soak needs twelve players per team while the full-match mode needs six, so the two can not
  // be on together.
  if (*soak && (setup.players_per_team != 12 || setup.lan_host)) return fail(Kind::PowerGridAiConfiguration);
  // 4-5. The arena and its offer.
  auto arena = read_rendered_arena(host, setup.arena_locator);
  if (!arena) return std::unexpected(arena.error());
  // Built here because step 7 moves the arena into the runtime, after which it can no longer be
  // read.
  const auto offer = rendered_map_offer(*arena, setup.map_transfer);
  if (!offer) return std::unexpected(offer.error());
  // 6. The ship every slot flies.
  auto ship = qorv_runtime::prepare_initial_ship_catalogue(host);
  if (!ship) {
    const auto& error = ship.error();
    return fail(Kind::InitialShipCatalogue,
                error.kind == qorv_runtime::InitialShipCatalogueError::Kind::Catalogue
                    ? std::string("ship catalogue contains an unsupported frame")
                    : std::string(qorv_runtime::kRosterShipId) + ": " + qorv_runtime::message(error.content));
  }
  // The catalogue was read without error but yielded no ship, which is a different failure from
  // the one above.
  if (!*ship) return fail(Kind::MissingShip);

  std::unique_ptr<RenderedServerAuthority> authority(new RenderedServerAuthority());
  RenderedServerAuthority& a = *authority;
  // 7. The runtime.
  auto runtime = server_runtime::prepare_rendered_server_runtime(
      std::move(*arena), setup.players_per_team, std::move(**ship),
      *soak ? std::optional<std::uint64_t>((*soak)->seed) : std::nullopt);
  if (!runtime) return fail(Kind::Runtime);
  a.runtime_ = std::move(*runtime);
  // 8. What the local server advertises.
  auto policy =
      server_admission::ServerConfigurationPolicy::try_local(setup.server_name, setup.players_per_team, *offer);
  if (!policy) return fail(Kind::ServerConfiguration, std::string(server_admission::message(policy.error())));
  // The profile key comes from the ship the runtime really holds, so this has to follow step 7,
  // and it must precede the lane, which is built from this policy.
  if (const auto* initial = a.runtime_.runtime->initial_ship()) policy->profile_key = initial->artifact_identity();
  // 9-10. The lane and its local peer.
  auto lane =
      trusted_lan::TrustedLanServerRuntime::try_new(host, *policy, setup.lan_host ? setup.udp_port : kLocalLanePort);
  if (!lane) return fail(Kind::Trusted);
  a.lane_.emplace(std::move(*lane));
  if (auto installed = a.lane_->install_rendered_local_peer(host, setup.player_name); !installed) {
    return fail(Kind::Trusted);
  }
  // 11. Every seat flown by bots.
  if (*soak || *full_match) {
    // Both bot modes want this, and both exclude a LAN host: the soak by the check in step 3, the
    // full match in `full_match_mode`.
    if (auto enabled = a.lane_->enable_rendered_bot_only_acceptance(host); !enabled) return fail(Kind::Trusted);
  }
  // 12-13.
  a.lane_->network_suspended = !setup.lan_host;
  // The baseline for `publish_round_configuration_if_changed`. Taken once the lane is set up, it
  // keeps the first comparison from seeing a change; the first configuration goes out in step 20
  // instead.
  a.observed_round_ = a.lane_round();
  // 14. From here on a failure also takes the host's physics world down
  // again, so that nothing of this authority outlives it.
  const auto discard = [&](Error error) {
    // The runtime lets go of its side first, and the host's world is destroyed only when the
    // runtime reports that it retired one. `shutdown` uses the same pair in the same order.
    if (a.runtime_.runtime->retire_physical_ship_world()) host.destroy_physics_world();
    return std::unexpected(std::move(error));
  };
  if (auto staged = stage_initial_world(host, *a.runtime_.runtime); !staged) return discard(staged.error());
  // 15. The soak's publisher and observer.
  if (*soak) {
    // The publisher here and the observer installed in the runtime get the same seed and tick
    // count, and step 7 prepared the runtime with that seed too. They must stay equal for the rows
    // to describe the run.
    a.power_grid_ai_ = power_grid_ai_acceptance::PowerGridAiPublisher::rendered((*soak)->seed, (*soak)->ticks);
    if (auto installed = a.runtime_.runtime->install_power_grid_ai_acceptance((*soak)->seed, (*soak)->ticks);
        !installed) {
      return discard(Error::of(Kind::PowerGridAi));
    }
  }
  // 16.
  if (*full_match && !a.runtime_.full_match_performance) {
    // Fills in a record only where there is none, so one made while the runtime was prepared is
    // kept.
    a.runtime_.full_match_performance = server_runtime::FullMatchPerformanceRecord{};
  }
  // 17-18. The runtime's combat census goes with the bots' liveness
  // telemetry, and feeds the full-match record.
  a.liveness_ = BotLivenessTelemetry::from_environment(environment);
  a.runtime_.runtime->set_combat_census_enabled(a.liveness_.enabled || *full_match);
  a.publication_ = std::make_unique<trusted_lan::RuntimePublicationSource>();
  a.clear_publication_state();
  a.setup_ = setup;
  a.full_match_ = *full_match;
  a.lan_host_ = setup.lan_host;
  // `shutdown` reads this flag to decide whether there is a transport to close, so it must stay
  // false until opening has succeeded.
  a.transport_initialized_ = false;
  // 19. A LAN host's transport.
  if (setup.lan_host) {
    // The address is dereferenced as it stands, so a LAN host's setup must carry one by now. The
    // view borrows the string inside `setup`.
    const qorv_host_api::TransportConfiguration transport{.bind_address = std::string_view(*setup.bind_address),
                                                         .bind_port = setup.udp_port};
    if (auto opened = host.initialize_transport(transport); !opened) {
      // The flag is still false, so this takes down the world, the match and the runtime but does
      // not close a transport that did not open.
      a.shutdown(host);
      return fail(Kind::Network, qorv_host_api::error_text(opened.error()));
    }
    a.transport_initialized_ = true;
  }
  // 20.
  if (auto published = a.publish_configuration(); !published) {
    // `discard` deals only with the physics world, so an open transport has to be closed here
    // first.
    if (a.transport_initialized_) host.shutdown_transport();
    return discard(published.error());
  }
  return authority;
}

// --- Reconfiguration ---

std::expected<std::uint8_t, Error> RenderedServerAuthority::reconfigure(qorv_host_api::ProductHost& host,
                                                                       const RenderedServerSetup& setup) {
  // The result tells how much changed: 0 nothing, 1 only the map's transfer terms, 2 a new arena
  // and with it a new match.
  if (!valid(setup)) return fail(Kind::Configuration);
  if (setup == setup_) return std::uint8_t{0};
  // These fields are fixed for the authority's life, so a new server name, for instance, is
  // refused here. A soak or a full-match run accepts no change at all, not even of the transfer
  // terms.
  if (power_grid_ai_ || full_match_ || setup.lan_host != setup_.lan_host || setup.bind_address != setup_.bind_address ||
      setup.players_per_team != setup_.players_per_team || setup.udp_port != setup_.udp_port ||
      setup.player_name != setup_.player_name || setup.server_name != setup_.server_name) {
    return fail(Kind::Reconfiguration);
  }
  // With the same arena the match runs on, and only the way peers fetch the map is updated.
  if (setup.arena_locator == setup_.arena_locator) {
    if (auto updated = update_map_acquisition(host, setup.map_transfer); !updated) {
      return std::unexpected(updated.error());
    }
    return std::uint8_t{1};
  }
  // The new arena is read and its offer built before anything running is touched, so a bad locator
  // or bad terms leave the current match as it was.
  auto arena = read_rendered_arena(host, setup.arena_locator);
  if (!arena) return std::unexpected(arena.error());
  const auto offer = rendered_map_offer(*arena, setup.map_transfer);
  if (!offer) return std::unexpected(offer.error());
  // Kept only for comparison: after a refusal, a different retained match shows that the old one
  // is already gone.
  const auto running = runtime_.runtime->retained_match();
  if (auto activated = lane_->activate_rendered_arena(host, *runtime_.runtime, std::move(*arena), *offer);
      !activated) {
    // Refused in the lobby's own check, the old match still runs. Refused
    // after the old match was retired, no whole match is left to run (none,
    // or a new one without its physical world): the authority stops.
    if (runtime_.runtime->retained_match() != running || runtime_.runtime->physical_world() == nullptr) {
      shutdown(host);
    }
    return fail(Kind::Trusted);
  }
  // Scenario states, queued packets and projectile events all belong to the match just replaced.
  // Emptying the queue before publishing also makes the new configuration the first packet in it.
  scenarios_->clear();
  events_.clear();
  clear_publication_state();
  // Stored only after the activation succeeded. Set earlier, a refused setup would equal `setup_`
  // on the next attempt and be answered with 0.
  setup_ = setup;
  if (auto published = publish_configuration(); !published) return std::unexpected(published.error());
  return std::uint8_t{2};
}

// --- Shutdown ---

void RenderedServerAuthority::shutdown(qorv_host_api::ProductHost& host) {
  // 1. The soak's published rows, oldest first.
  if (power_grid_ai_) {
    auto& lines = power_grid_ai_->published_rows();
    std::size_t written = 0;
    // Stops at the first row the host refuses, so the log holds an unbroken run from the oldest
    // row on.
    for (; written < lines.size(); ++written) {
      if (auto logged = qorv_host_api::log(host, qorv_host_api::kLogInfo, power_grid_ai_acceptance::kCategory,
                                           lines[written]);
          !logged) {
        (void)qorv_host_api::log(host, qorv_host_api::kLogError, power_grid_ai_acceptance::kCategory,
                                 "[power-grid-ai] row publication failed: " +
                                     qorv_host_api::error_text(logged.error()));
        break;
      }
    }
    // Removes just the rows that were logged. With five rows and a failure on the third, `written`
    // is 2 and three rows stay until the publisher itself is dropped below.
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(written));
  }
  auto* runtime = runtime_.runtime.get();
  if (runtime != nullptr) {
    // 2. The match digest.
    if (const auto digest = power_grid_match_hash::power_grid_match_sha256(*runtime)) {
      const std::uint64_t tick = runtime->match() != nullptr ? runtime->match()->tick() : 0;
      (void)qorv_host_api::log(host, qorv_host_api::kLogInfo, "rendered-authority",
                               "[rendered-authority] checkpoint schema=strategic-state-v1 tick=" + std::to_string(tick) +
                                   " playersPerTeam=" + std::to_string(setup_.players_per_team) +
                                   " stateSha256=" + *digest);
    }
    // 3-4. The physical world, the match and the runtime.
    if (runtime->retire_physical_ship_world()) host.destroy_physics_world();
    (void)runtime->retire_power_grid_match();
    // Comes last for the runtime, after its physical world and its match have been retired.
    runtime->shutdown();
  }
  // 5. Every scenario state and the soak's publisher.
  scenarios_->clear();
  power_grid_ai_.reset();
  // 6.
  if (transport_initialized_) {
    host.shutdown_transport();
    // Cleared so that a second `shutdown` does not close the transport again.
    transport_initialized_ = false;
  }
  // 7.
  events_.clear();
  stopped_ = true;
}

// --- Map acquisition ---

std::expected<void, Error> RenderedServerAuthority::update_map_acquisition(qorv_host_api::ProductHost& host,
                                                                          const MapTransferTerms& terms) {
  // A reference into the lane's configuration, not a copy: once the offer is assigned below, it
  // reads as the new one. Both comparisons therefore have to come before the assignment.
  const auto& current = lane_->configuration.map_offer;
  const auto candidate = offer_with_terms(current, terms);
  if (!candidate) return std::unexpected(candidate.error());
  // New terms may change how the map is fetched, not which map it is; another map has to go
  // through `reconfigure` with a new locator.
  if (!candidate->same_map_as(current)) return fail(Kind::Trusted);
  // An equal offer skips this whole block, so sessions that have already confirmed the map keep
  // their admission.
  if (!(*candidate == current)) {
    lane_->configuration.map_offer = *candidate;
    for (auto& session : lane_->sessions) require_map_confirmation(session);
    for (auto& lease : lane_->reconnect_leases) require_map_confirmation(lease.session);
    // One peer's refused datagram is counted; the others still get theirs.
    for (std::size_t index = 0; index < lane_->sessions.size(); ++index) lane_->send_configuration_counted(host, index);
  }
  setup_.map_transfer = terms;
  // Runs even when the offer did not change, so the local player gets a configuration packet for
  // each accepted update.
  return publish_configuration();
}

}  // namespace qorv_server::rendered_authority
