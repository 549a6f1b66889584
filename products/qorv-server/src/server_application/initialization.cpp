// Creation and start-up of the server application: the launch record, the
// acceptance scenarios, the community configuration with its package and
// maps (or the local arena), the ship, the runtime, what the server
// advertises, the lane and the physical world, in that order.
#include <span>
#include <utility>
#include <vector>

#include "qorv_community_contract/package_catalogue/codec.h"
#include "qorv_host_api/host_log.h"
#include "qorv_host_api/product_host.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_server/battle_result_outbox.h"
#include "qorv_server/battle_result_outbox_runtime.h"
#include "qorv_server/community_config.h"
#include "qorv_server/community_package.h"
#include "qorv_server/community_report.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime/runtime_inputs.h"
#include "qorv_server/initial_arena.h"
#include "qorv_server/server_application.h"
#include "qorv_server/headless_client/discovery.h"
#include "qorv_server/headless_client/scripted_pilot.h"
#include "qorv_server/headless_client/official.h"
#include "qorv_server/headless_client/trusted_client.h"
#include "qorv_server/server_runtime.h"
#include "qorv_server/ship_parking.h"
#include "qorv_server/source_admission.h"
#include "qorv_server/startup_failure.h"
#include "veva_varu/bounded_vec.h"
#include "veva_varu/panic.h"

namespace qorv_server {

namespace server_config = qorv_community_contract::server_config;
namespace package_catalogue = qorv_community_contract::package_catalogue;
namespace code = startup_code;

namespace {

// Content item of the launch record; resource kinds of the two documents.
constexpr std::uint32_t kLaunchRecordItem = 2;
constexpr std::uint32_t kConfigurationResource = 1;
constexpr std::uint32_t kCatalogueResource = 2;

// Launch flag 0x10's line; the official lane's round hand-off reports the
// same 60 playing ticks.
constexpr std::string_view kQuickRotationLine =
    "[rotation-acceptance-v1] phase=enabled owner=application launch=explicit-unsealed readyPolicy=automatic "
    "lane=quick-play playingTicks=60 authority=official";
// The line above spells the tick count out as text, so the build stops if the constant changes and
// the text would no longer match the rotation played.
static_assert(official_runtime::kQuickRotationTicks == 60);

// The seat launch flag 0x1000 installs on the trusted-LAN lane, and how its
// pilot flies.
constexpr std::string_view kWeaponRotationSeat = "WeaponRotationAuthority";
constexpr std::uint32_t kWeaponRotationSeed = 24;
// Handed to the lane's rotation acceptance as its playing ticks, eight times the 60 that
// quick-play rotation uses.
constexpr std::uint32_t kWeaponRotationPlayingTicks = 480;

// Returning std::unexpected instead of a full result lets one helper serve functions whose success
// types differ.
std::unexpected<StartupFailure> fail(std::uint32_t failure_code) {
  return std::unexpected(StartupFailure{failure_code, std::nullopt});
}
std::unexpected<StartupFailure> fail(std::uint32_t failure_code, std::string reason) {
  return std::unexpected(StartupFailure{failure_code, std::move(reason)});
}

// The view borrows the buffer and carries its length, so no terminating zero is needed. The buffer
// has to outlive whatever reads the view.
std::string_view as_text(const veva_varu::BoundedVec<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The path is added only when the error names one; otherwise the text ends after the kind and has
// no dangling colon.
std::string catalogue_error_text(const package_catalogue::CommunityPackageCatalogueError& error) {
  std::string text = "Community package catalogue is " + std::string(package_catalogue::kind_name(error.kind));
  if (!error.path.empty()) text += ": " + std::string(error.path);
  return text;
}

// Ends the physical world and the runtime of a start that fails after the
// world was built, so that no host world outlives it.
void discard_runtime(qorv_host_api::ProductHost& host, MatchRuntime& runtime) {
  // The host's world is destroyed only when the runtime reports that it gave one up, and after it
  // has done so. A runtime without a world is just shut down, so failure paths can call this in
  // every launch mode.
  if (runtime.retire_physical_ship_world()) host.destroy_physics_world();
  runtime.shutdown();
}

// The scripted pilot a client launch asks for.
template <typename Launched>
headless_client::ScriptedPilotConfiguration pilot_configuration(const Launched& pilot) {
  return {.seed = pilot.seed, .weapon_policy = pilot.weapon_policy, .start_id = pilot.start_id};
}

// The lane of a headless client mode: at most one of the three.
struct HeadlessClientModes {
  std::unique_ptr<headless_client::TrustedHeadlessClient> trusted_client;
  std::unique_ptr<headless_client::OfficialHeadlessClient> official_client;
  std::unique_ptr<headless_client::HeadlessDiscovery> discovery;
};

// The trusted client of a client launch without official admission, built
// with the locally prepared map (57 without one, nothing logged); the probe
// of a discover launch (58); the official client of a client launch with
// `--client-admission` (62). A failure to build any of them is logged as a
// headless client error before the code.
std::expected<HeadlessClientModes, StartupFailure> prepare_headless_client_modes(
    qorv_host_api::ProductHost& host, const launch::HeadlessLaunchSpec& launch,
    const qorv_protocol::MapOffer* local_offer,
    const std::optional<qorv_protocol::ShipCatalogueIdentity>& ship_catalogue) {
  namespace flags = launch::flags;
  using launch::HeadlessLaunchMode;
  // All three pointers start null, and a mode that is not a client mode returns them that way as a
  // success.
  HeadlessClientModes modes;
  if (launch.mode == HeadlessLaunchMode::Client) {
    // This branch ends in a return on every path, so one launch cannot build the official and the
    // trusted client together.
    if (launch.has(flags::kClientAdmission)) {
      // The setup below dereferences the offer, so its absence has to be caught first. It gets the
      // same code as a client that cannot be built, but no log line.
      if (local_offer == nullptr) return fail(code::kOfficialClient);
      headless_client::OfficialClientSetup setup{.server_host = launch.client_host,
                                                 .server_port = launch.client_port,
                                                 .client_name = launch.client_name,
                                                 .local_map = *local_offer,
                                                 .ship_catalogue = ship_catalogue,
                                                 .pilot_metrics = launch.has(flags::kNetworkPilotMetrics),
                                                 .pilot = std::nullopt,
                                                 .lobby_scenario = launch.lobby_scenario};
      // The setup starts without a pilot; one is added only if the launch record describes it.
      if (launch.scripted_pilot) setup.pilot = pilot_configuration(*launch.scripted_pilot);
      auto client = headless_client::OfficialHeadlessClient::try_new(host, setup);
      if (!client) {
        headless_client::log_headless_client_error(host, client.error());
        return fail(code::kOfficialClient);
      }
      modes.official_client = std::move(*client);
      return modes;
    }
    if (local_offer == nullptr) return fail(code::kTrustedClient);
    // Takes the same launch fields as the official client and adds the switch for weapon event
    // logs. The local map is handed over as the one expected of the server.
    headless_client::TrustedClientSetup setup{.server_host = launch.client_host,
                                              .server_port = launch.client_port,
                                              .client_name = launch.client_name,
                                              .expected_map = *local_offer,
                                              .ship_catalogue = ship_catalogue,
                                              .pilot_metrics = launch.has(flags::kNetworkPilotMetrics),
                                              .weapon_events = launch.has(flags::kWeaponEventLogs),
                                              .pilot = std::nullopt,
                                              .lobby_scenario = launch.lobby_scenario};
    if (launch.scripted_pilot) setup.pilot = pilot_configuration(*launch.scripted_pilot);
    auto client = headless_client::TrustedHeadlessClient::try_new(host, setup);
    if (!client) {
      headless_client::log_headless_client_error(host, client.error());
      return fail(code::kTrustedClient);
    }
    modes.trusted_client = std::move(*client);
  } else if (launch.mode == HeadlessLaunchMode::Discover) {
    auto probe = headless_client::HeadlessDiscovery::try_new(host);
    if (!probe) {
      headless_client::log_headless_client_error(host, probe.error());
      return fail(code::kDiscovery);
    }
    modes.discovery = std::make_unique<headless_client::HeadlessDiscovery>(*probe);
  }
  return modes;
}

}  // namespace

ServerApplication::ServerApplication() : ServerApplication(default_runtime_factory()) {}

ServerApplication::ServerApplication(std::unique_ptr<MatchRuntimeFactory> factory)
    : runtime_factory(std::move(factory)) {
  // Stops at construction, because the next line and every later start dereference the factory.
  if (!runtime_factory) veva_varu::panic("server application needs a runtime factory");
  // A runtime is requested before any launch inputs exist. The start-up map check dereferences
  // this member before the prepared runtime replaces it, so it must be set from construction on.
  runtime = runtime_factory->create(std::nullopt);
}

ServerApplication::~ServerApplication() = default;

// Every failure of the start leaves through here, so it is written to the host once and in one
// form. The caller receives only the number; the reason text goes no further than the written
// record.
std::expected<void, std::uint32_t> ServerApplication::initialize(qorv_host_api::ProductHost& host) {
  auto started = initialize_runtime(host);
  if (started) return {};
  const StartupFailure& failure = started.error();
  // The optional view points into the string held by the failed result, which lives until this
  // function returns.
  startup_failure::write(host, failure.code,
                         failure.reason ? std::optional<std::string_view>(*failure.reason) : std::nullopt);
  return std::unexpected(failure.code);
}

// Four stages have four codes: the host could not read, there is no document, it does not decode,
// or it decodes but uses a field this server does not ship. The reason texts keep them apart as
// well.
std::expected<server_config::DecodedCommunityServerConfig, StartupFailure> read_community_configuration(
    qorv_host_api::ProductHost& host) {
  // The capacity is the codec's own document limit, so the buffer has room for any document the
  // codec can accept.
  auto buffer = veva_varu::BoundedVec<std::uint8_t>::with_capacity(
      server_config::CommunityServerConfigCodec::kMaxDocumentBytes);
  const auto read = host.read_resource({std::nullopt, kConfigurationResource}, buffer);
  if (!read) return fail(code::kConfigurationRead, "Community configuration host read failed");
  if (*read == qorv_host_api::ResourceRead::Absent) {
    return fail(code::kConfigurationUnavailable, "Community configuration is unavailable");
  }
  auto decoded = server_config::CommunityServerConfigCodec::decode(as_text(buffer));
  if (!decoded) return fail(code::kConfigurationRejected, std::string(server_config::message(decoded.error())));
  // A document can be valid under the contract and still ask for something this server does not
  // offer. It is refused with the path of the field instead of having that field ignored.
  if (const auto shipped = community_config::CommunityServerShippingPolicy::validate(*decoded); !shipped) {
    return fail(code::kConfigurationNotShipped,
                "community server field is not shipped: " + std::string(shipped.error().path));
  }
  return std::move(*decoded);
}

// A missing ship can show up in two ways, as a catalogue error or as a successful read that holds
// nothing, and both give kShipMissing. A host read failure and content that could not be prepared
// have separate codes.
std::expected<vevo_daza_dove::PreparedShip, StartupFailure> read_initial_ship(qorv_host_api::ProductHost& host) {
  auto ship = qorv_runtime::prepare_initial_ship_catalogue(host);
  if (!ship) {
    using Kind = qorv_runtime::InitialShipCatalogueError::Kind;
    using ContentKind = qorv_runtime::InitialShipError::Kind;
    if (ship.error().kind == Kind::Catalogue) return fail(code::kShipMissing);
    return fail(ship.error().content.kind == ContentKind::HostRead ? code::kShipUnreadable : code::kNotPrepared,
                qorv_runtime::message(ship.error()));
  }
  if (!*ship) return fail(code::kShipMissing);
  // The first dereference unwraps the result and the second the optional inside it; both were
  // tested above.
  return std::move(**ship);
}

// The pilot's placement is taken from a default-constructed PilotDeployablePlacement, so a change
// to those defaults changes what the staging has to propose. The yaw has no counterpart there and
// must be 0.
bool proposes_pilot_deployable_placement(const qorv_runtime::DeployablePlacementProposal& proposal) {
  const headless_client::PilotDeployablePlacement pilot;
  // std::cmp_equal compares by value even if the two sides differ in signedness: -1 does not match
  // 4294967295, as it would under ==.
  return std::cmp_equal(proposal.position[0], pilot.x) && std::cmp_equal(proposal.position[1], pilot.y) &&
         std::cmp_equal(proposal.position[2], pilot.z) && proposal.yaw == 0 && proposal.socket == pilot.socket &&
         static_cast<std::uint8_t>(proposal.configuration) == pilot.configuration;
}

// Starts the world, confirms that it exists, parks the ships and then stages the optional harness.
// Each failure discards the runtime before it returns, so callers pass the error on without
// cleaning up themselves.
std::expected<void, StartupFailure> materialize_server_runtime(qorv_host_api::ProductHost& host, MatchRuntime& runtime,
                                                               bool deployable_acceptance) {
  // The reason arrives as a finished string, built from the error while the runtime was still up,
  // so shutting the runtime down first cannot invalidate the text.
  const auto discard = [&](std::uint32_t failure_code, std::string reason) {
    discard_runtime(host, runtime);
    return fail(failure_code, std::move(reason));
  };
  const auto started = runtime.start_physical_ship_world(host);
  if (!started) {
    // The start error's kind is added to a base code: the kind with value 2 reports base + 2.
    // Reordering those enumerators therefore changes the codes that are reported.
    return discard(code::kPhysicalStartBase + static_cast<std::uint32_t>(started.error().kind),
                   std::string(qorv_runtime::message(started.error())));
  }
  // The start can succeed and still report false, meaning there is nothing to play with; that is
  // treated as a failure like a missing world below.
  if (!*started) return discard(code::kNothingMaterialised, "physical ship world materialised no ship");
  auto* world = runtime.physical_ship_world();
  if (world == nullptr) return discard(code::kNothingMaterialised, "physical ship world materialised no ship");
  // Parked, as a halted tick leaves a ship: out of play and at rest until the
  // first active tick brings it back on its pad with both bodies switched
  // on. A ship left in play would keep its hull body out of the host's
  // collisions for the whole match.
  if (auto parked = park_physical_ships(host, *world); !parked) {
    return discard(code::kShipBodyPlacement, "host bodies of ship slot " + std::to_string(parked.error().slot) +
                                                 " could not be placed: " +
                                                 std::string(qorv_host_api::error_text(parked.error().error)));
  }
  // The deployable lifecycle harness: bots held, a relay beside team A's
  // root and a turret place for ship slot 0, which must be the place the
  // harness's scripted pilot asks for.
  if (deployable_acceptance) {
    qorv_runtime::QorvRuntime* authority = runtime.authority();
    if (authority == nullptr) {
      return discard(code::kAcceptanceStaging, "deployable lifecycle acceptance needs the authoritative runtime");
    }
    // Done before staging, so bots are already held when the relay and the turret place are set
    // up.
    authority->set_bots_suspended(true);
    const auto staged = authority->stage_deployable_visual_acceptance(0);
    if (!staged) return discard(code::kAcceptanceStaging, qorv_runtime::message(staged.error()));
    const auto& p = staged->proposal;
    // Checked at start-up because the pilot flies with a placement of its own: a different
    // proposal would otherwise surface only later, as a placement that does not fit. The message
    // lists the proposed values for comparison.
    if (!proposes_pilot_deployable_placement(p)) {
      using std::to_string;
      return discard(code::kAcceptanceStaging,
                     "deployable lifecycle staging proposed x=" + to_string(p.position[0]) + " y=" +
                         to_string(p.position[1]) + " z=" + to_string(p.position[2]) + " yaw=" + to_string(p.yaw) +
                         " socket=" + to_string(p.socket) + " configuration=" +
                         to_string(static_cast<unsigned>(p.configuration)) + ", not the pilot's placement");
    }
  }
  return {};
}

// The lines are all gathered before the first is written, so a report that cannot be resolved logs
// nothing. A write that fails midway leaves the earlier lines in the log and still fails the
// start.
std::expected<void, StartupFailure> write_active_runtime_report(
    qorv_host_api::LogSink& log, const server_config::DecodedCommunityServerConfig& configuration,
    const SealedPackageCatalogue* package, const community_maps::VerifiedCommunityServerMaps& maps) {
  const auto& document = configuration.document;
  // An index outside the list means the verified maps break their own rule, which is a program
  // error and not bad input; the subscript below would read past the end.
  if (maps.initial >= maps.maps.size()) veva_varu::panic("verified maps name their initial map");
  const auto& initial = maps.maps[maps.initial];
  // Null without a sealed package; the activation line then prints none in place of the digest.
  const auto* digest = package != nullptr ? &package->catalogue.digest : nullptr;
  // A sealed package run is admitted under the package's identity, any
  // other under the configuration's.
  const auto& admission_fingerprint = package != nullptr ? package->fingerprint : configuration.fingerprint;
  const auto resolved = community_report::active_report(configuration, maps, digest, admission_fingerprint);
  if (!resolved) return fail(code::kReportNotLogged, std::string(community_report::message(resolved.error())));
  const auto flag = [](bool value) { return value ? std::string("true") : std::string("false"); };
  std::vector<std::string> lines;
  lines.push_back("[community-config-activation] activated sequence=1 owner=application revisionId=" +
                  document.revision_id + " transition=initial-start exactPackage=" + flag(package != nullptr) +
                  " packageCatalogueSha256=" + (digest != nullptr ? digest->to_hex() : std::string("none")));
  lines.push_back("[community-config-resolved] " + *resolved);
  lines.push_back("[server-config] playersPerTeam=" + std::to_string(document.roster.players_per_team) +
                  " maxActiveSessions=" + std::to_string(document.safety.max_active_sessions) +
                  " lanMapTransfer=" + flag(document.safety.lan_map_transfer));
  // The total counts both teams: 5 players per team are reported as 10.
  lines.push_back("[battle-roster] playersPerTeam=" + std::to_string(document.roster.players_per_team) +
                  " totalPlayers=" + std::to_string(2u * document.roster.players_per_team));
  lines.push_back("[rotation] configured arenas=" + std::to_string(maps.maps.size()) + " current=" + initial.id);
  lines.push_back("[arena] loaded " + initial.id + ": gameplaySha256=" + community_report::hex_digest(initial.gameplay_sha256));
  // Without an outbox path neither result line appears, so the season is reported only for a
  // server that has somewhere to keep its results.
  if (!document.results.outbox_path.empty()) {
    lines.push_back("[battle-result-outbox] configured owner=application");
    lines.push_back("[battle-result] configured season=" + document.results.season_id + " owner=application");
  }
  // Written in order, stopping at the first line the log does not take.
  for (const auto& line : lines) {
    if (!community_report::write_info(log, line)) {
      return fail(code::kReportNotLogged, "active runtime report could not be logged");
    }
  }
  return {};
}

std::expected<trusted_lan::TrustedLanServerRuntime, StartupFailure> prepare_trusted_lan_runtime(
    qorv_host_api::ProductHost& host, const launch::HeadlessLaunchSpec& launch,
    const server_config::DecodedCommunityServerConfig* configuration,
    const community_security::CommunityServerSecurity* security,
    const server_admission::ServerConfigurationPolicy& admission) {
  namespace flags = launch::flags;
  // A server with security takes its session limit from there; any other gets the lane's maximum.
  const std::uint8_t capacity = security != nullptr ? security->maximum_sessions() : trusted_lan::kMaxSessions;
  // The maximum itself passes, so in effect this tests the limit that security supplied. Zero
  // would make a lane nobody could join.
  if (capacity == 0 || capacity > trusted_lan::kMaxSessions) {
    return fail(code::kTrustedLanLane, "trusted-LAN capacity must be 1..24 sessions");
  }
  // The configured UDP port wins over the launch record's. A value of 0 from either is replaced by
  // the default join port in the setup below, so the lane has a definite port to advertise and
  // later to bind.
  const std::uint16_t port = configuration ? configuration->document.network.udp_port : launch.listen_port;
  // Rocket smoke acceptance is switched on by its own flag and also by the weapon-rotation flag,
  // so a weapon-rotation run needs only the one.
  auto lane = trusted_lan::TrustedLanServerRuntime::create(
      host, trusted_lan::TrustedLanSetup{.configuration = admission,
                                         .join_port = port == 0 ? trusted_lan::kDefaultJoinPort : port,
                                         .maximum_sessions = capacity,
                                         .rocket_smoke_acceptance = launch.has(flags::kRocketSmoke) ||
                                                                    launch.has(flags::kWeaponRotationAcceptance),
                                         .pilot_metrics = launch.has(flags::kNetworkPilotMetrics),
                                         .weapon_event_logs = launch.has(flags::kWeaponEventLogs)});
  if (!lane) return fail(code::kTrustedLanLane, trusted_lan::message(lane.error()));
  // The two rotation flags are tested separately, and each enables the rotation with its own tick
  // count and labels. A refusal by the lane ends the start.
  if (launch.has(flags::kQuickPlayRotationAcceptance)) {
    if (auto enabled = lane->enable_rotation_acceptance(host, 60, "quick-play", "explicit-quick-play"); !enabled) {
      return fail(code::kTrustedLanLane, trusted_lan::message(enabled.error()));
    }
  }
  if (launch.has(flags::kWeaponRotationAcceptance)) {
    if (auto enabled = lane->enable_rotation_acceptance(host, kWeaponRotationPlayingTicks, "weapon-rotation",
                                                        "explicit-weapon-rotation");
        !enabled) {
      return fail(code::kTrustedLanLane, trusted_lan::message(enabled.error()));
    }
  }
  return std::move(*lane);
}

// A null pilot is the normal success of a start without the weapon-rotation flag. With the flag,
// the lane must exist and its local seat must be free, since the pilot takes that seat.
std::expected<std::unique_ptr<headless_client::ScriptedPilot>, StartupFailure> prepare_weapon_rotation_pilot(
    qorv_host_api::ProductHost& host, const launch::HeadlessLaunchSpec& launch,
    trusted_lan::TrustedLanServerRuntime* lane) {
  if (!launch.has(launch::flags::kWeaponRotationAcceptance)) return nullptr;
  if (lane == nullptr || lane->local_peer) {
    return fail(code::kWeaponRotationPilot, "weapon-rotation acceptance pilot needs a free trusted-LAN local seat");
  }
  // The seat is taken before the pilot is built, so a pilot exists only where there is a seat to
  // fly from.
  if (auto installed = lane->install_rendered_local_peer(host, kWeaponRotationSeat); !installed) {
    return fail(code::kWeaponRotationPilot,
                "weapon-rotation acceptance seat failed: " + trusted_lan::message(installed.error()));
  }
  // Set directly on the seat just installed, so that the seat already counts as ready when this
  // function returns.
  lane->local_peer->ready = true;
  auto pilot = headless_client::ScriptedPilot::try_new(
      host, headless_client::ScriptedPilotConfiguration{
                .seed = kWeaponRotationSeed,
                .weapon_policy = launch::HeadlessScriptedPilotWeaponPolicy::RotationWeapons,
                .start_id = std::nullopt});
  if (!pilot) {
    // Gives the seat back, since a peer marked ready with no pilot behind it would otherwise stay
    // in the lane.
    lane->local_peer.reset();
    headless_client::log_headless_client_error(host, pilot.error());
    return fail(code::kWeaponRotationPilot);
  }
  return std::make_unique<headless_client::ScriptedPilot>(std::move(*pilot));
}

// Builds the party slots, the receive pump, the optional outbox and the result configuration, in
// that order, and joins them in the lane. The pump needs the slots, and the lane takes over both
// the pump and the results.
std::expected<official_runtime::OfficialServerRuntime, StartupFailure> prepare_official_runtime(
    qorv_host_api::ProductHost& host, const launch::HeadlessLaunchSpec& launch,
    const server_config::DecodedCommunityServerConfig& configuration,
    community_security::CommunityServerSecurity& security, const server_admission::ServerConfigurationPolicy& admission,
    const community_maps::VerifiedCommunityServerMaps& maps) {
  namespace flags = launch::flags;
  // Retires the security on every refusal here. The caller's guard retires the same object again
  // on its way out, so retire has to accept a second call.
  const auto refuse = [&](std::uint32_t failure_code, std::string reason) {
    security.retire(host);
    return fail(failure_code, std::move(reason));
  };
  const std::uint8_t players_per_team = admission.players_per_team;
  // Half of the session limit, because both teams share it: 24 sessions allow 12 players per team.
  if (players_per_team == 0 || players_per_team > trusted_lan::kMaxSessions / 2) {
    return refuse(code::kPartySlots, "official players per team must be 1..12");
  }
  auto inventory = session::PartySlotInventory::for_players_per_team(players_per_team);
  if (!inventory) return refuse(code::kPartySlots, "official party slots were refused");
  auto pump = session::OfficialReceivePump::try_with_source_policy(
      source_admission::kSourceAdmissionPolicy, *inventory,
      server_admission::official_configuration_template(admission));
  if (!pump) return refuse(code::kReceivePump, session::message(pump.error()));

  // An outbox the configuration names must be usable: a start that could
  // not keep its battle results refuses, rather than playing rounds whose
  // results are lost.
  const std::string& outbox_path = configuration.document.results.outbox_path;
  // Stays null when the configuration names no outbox, and the result authority is then built
  // without one.
  std::unique_ptr<battle_result_outbox_runtime::BattleResultOutboxRuntime> outbox;
  if (!outbox_path.empty()) {
    // The directory is prepared before the outbox object is made, so an unusable path is reported
    // by name at start-up.
    if (auto prepared = battle_result_outbox::prepare_outbox_directory(outbox_path); !prepared) {
      return refuse(code::kOfficialLane, "battle-result outbox " + outbox_path +
                                             " is unusable: " + battle_result_outbox::failure_text(prepared.error()));
    }
    outbox = std::make_unique<battle_result_outbox_runtime::BattleResultOutboxRuntime>(outbox_path);
  }
  if (maps.initial >= maps.maps.size()) veva_varu::panic("verified maps name their initial map");
  const auto& initial = maps.maps[maps.initial];
  // The results are tied to the initial map's arena id and gameplay hash, which is why the map has
  // to be settled first.
  auto results = battle_result_round::BattleResultConfiguration::build(configuration, initial.arena_id,
                                                                       initial.gameplay_sha256);
  if (!results) return refuse(code::kOfficialLane, battle_result_round::message(results.error()));
  return official_runtime::OfficialServerRuntime(
      std::move(*pump), battle_result_round::OfficialBattleResultAuthority(std::move(*results), std::move(outbox)),
      official_runtime::OfficialRuntimeSetup{.pilot_progress = launch.has(flags::kNetworkPilotMetrics),
                                             .quick_rotation = launch.has(flags::kQuickPlayRotationAcceptance)});
}

// Everything is built in local variables and moved into the members only at the two successful
// ends. A failed start therefore leaves the members of an earlier one in place, and new steps
// should keep to that.
std::expected<void, StartupFailure> ServerApplication::initialize_runtime(qorv_host_api::ProductHost& host) {
  using launch::HeadlessLaunchMode;
  namespace flags = launch::flags;

  // The launch record.
  auto record = veva_varu::BoundedVec<std::uint8_t>::with_capacity(launch::kMaxRecordBytes);
  // A failed read and an absent record are different failures: the first reports
  // kLaunchUnreadable, the second kLaunchMissing.
  const auto record_read = host.read_content(kLaunchRecordItem, record);
  if (!record_read) return fail(code::kLaunchUnreadable);
  if (*record_read == qorv_host_api::ContentRead::Absent) return fail(code::kLaunchMissing);
  auto parsed = launch::HeadlessLaunchSpec::decode(std::span<const std::uint8_t>(record.data(), record.size()));
  if (!parsed) {
    // Bytes that do not form a record are told apart from a record whose fields contradict each
    // other.
    return fail(parsed.error() == launch::LaunchDecodeError::Malformed ? code::kLaunchMalformed
                                                                     : code::kLaunchInconsistent);
  }

  // The power-grid AI soak.
  const auto soak = acceptance_scenarios::read_power_grid_ai_scenario(environment, parsed->mode);
  if (!soak) {
    (void)qorv_host_api::log(host, qorv_host_api::kLogError, "power-grid-ai",
                             "[power-grid-ai] configuration failed: " +
                                 std::string(acceptance_scenarios::power_grid_ai_scenario_error_text(soak.error())));
    // The code carries no reason because the text was logged just above. The result of that log
    // call is dropped, as the start fails either way.
    return fail(code::kPowerGridAiScenario);
  }

  // The network acceptance scenarios.
  const auto network_scenario = acceptance_scenarios::read_network_scenario(environment, *parsed);
  if (!network_scenario) return fail(code::kNetworkScenario);
  // Created here, stored with the rest; the trusted-LAN lane steps them.
  std::optional<network_ramming_acceptance::NetworkRammingAcceptance> ramming_harness;
  std::optional<network_beam_acceptance::NetworkBeamAcceptance> beam_harness;
  // The scenario is a single value, so at most one of the two harnesses is created.
  if (*network_scenario == acceptance_scenarios::NetworkScenario::Ramming) ramming_harness.emplace();
  if (*network_scenario == acceptance_scenarios::NetworkScenario::Beam) beam_harness.emplace();

  // A validate-only start reports why its configuration or maps were refused.
  const bool validate_only = parsed->has(flags::kValidateOnly);
  // The failure it returns holds just the code. The reason goes to the log, and only for a
  // validate-only start, after it has been sanitized for a single report line.
  const auto invalid = [&](std::uint32_t failure_code, std::string_view reason) {
    if (validate_only) {
      (void)qorv_host_api::log(host, qorv_host_api::kLogError, community_report::kCategory,
                               "[community-config] invalid reason=" + community_report::sanitized_reason(reason));
    }
    return fail(failure_code);
  };

  // The community configuration.
  std::optional<server_config::DecodedCommunityServerConfig> config;
  if (parsed->has(flags::kCommunityConfig)) {
    auto read = read_community_configuration(host);
    // A failure may come without a reason, in which case an empty text is passed on to be
    // sanitized.
    if (!read) return invalid(read.error().code, read.error().reason.value_or(""));
    config = std::move(*read);
  }

  // The sealed package's catalogue.
  std::optional<SealedPackageCatalogue> package;
  if (parsed->has(flags::kSealedPackage)) {
    // The membership check and the fingerprint below both dereference the configuration. A package
    // without one breaks a rule of the launch record, so it panics instead of returning a code.
    if (!config) veva_varu::panic("a sealed package start has a configuration");
    auto buffer = veva_varu::BoundedVec<std::uint8_t>::with_capacity(
        package_catalogue::CommunityPackageCatalogueCodec::kMaxDocumentBytes);
    const auto read = host.read_resource({std::nullopt, kCatalogueResource}, buffer);
    if (!read) return fail(code::kCatalogueRead, "Community package catalogue host read failed");
    if (*read == qorv_host_api::ResourceRead::Absent) {
      return fail(code::kCatalogueUnavailable, "Community package catalogue is unavailable");
    }
    auto decoded = package_catalogue::CommunityPackageCatalogueCodec::decode(as_text(buffer));
    if (!decoded) return fail(code::kCatalogueRejected, catalogue_error_text(decoded.error()));
    // The catalogue decodes on its own terms; this ties it to the configuration, so a well-formed
    // catalogue that does not go with it is still refused.
    if (const auto member = community_package::validate_membership(*config, *decoded); !member) {
      return fail(code::kCatalogueMembership, server_config::message(member.error()));
    }
    // Computed before the catalogue is moved into the package, because it reads the digest from
    // there. It covers both the configuration and the catalogue, so a change to either gives
    // another identity.
    const auto fingerprint = community_package::package_fingerprint(config->fingerprint, decoded->digest);
    package = SealedPackageCatalogue{std::move(*decoded), fingerprint};
  }

  // The configured maps.
  std::optional<community_maps::VerifiedCommunityServerMaps> verified_maps;
  if (config) {
    // With a sealed package the maps are admitted against its catalogue; otherwise a null pointer
    // says that there is none.
    auto admitted =
        community_maps::admit_community_maps(host, config->document.gameplay, package ? &package->catalogue : nullptr);
    if (!admitted) {
      return invalid(community_maps::startup_code(admitted.error()), community_maps::message(admitted.error()));
    }
    verified_maps = std::move(*admitted);
  }

  // A validate-only start ends with its report, after the join-ticket key
  // reference was checked as the official lane's admission will check it.
  if (validate_only) {
    // The key reference is checked without admitting any security, so this path has nothing to
    // retire.
    if (const auto refused = community_security::reference_refusal(*config)) {
      return invalid(refused->startup_code(), community_security::message(*refused));
    }
    const auto resolved = community_report::validation_report(*config, *verified_maps);
    if (!resolved) return fail(code::kReportNotLogged, std::string(community_report::message(resolved.error())));
    const std::string valid = "[community-config] valid validationOnly=true schemaVersion=" +
                              std::to_string(config->document.schema_version) +
                              " revisionId=" + config->document.revision_id +
                              " fingerprint=" + community_report::hex_digest(config->fingerprint);
    const std::string report = "[community-config-resolved] " + *resolved;
    // Both lines are tested as host log messages before either is written. A report that cannot be
    // logged therefore does not leave a lone line claiming a valid configuration.
    if (!qorv_host_api::HostLogMessage::try_new(valid) || !qorv_host_api::HostLogMessage::try_new(report) ||
        !community_report::write_info(host, valid) || !community_report::write_info(host, report)) {
      return fail(code::kReportNotLogged, "community validation report could not be logged");
    }
    // Only the launch record, the configuration and the maps are kept. No runtime is prepared and
    // no lane is built, so a validate-only start has nothing to play.
    launch = std::move(*parsed);
    configuration = std::move(config);
    maps = std::move(verified_maps);
    return {};
  }

  // A server that plays its configured maps refuses one that cannot host
  // the configured match, asked as the rotation asks before it plays a map,
  // instead of stopping its lane when that map's turn comes. (Validation
  // alone checks the document and its files, as above.)
  if (verified_maps) {
    // Counts the ships of both teams, for example 24 for 12 players per team. The product is an
    // int, hence the cast to 8 bits.
    const auto ship_count = static_cast<std::uint8_t>(2 * config->document.roster.players_per_team);
    // Asks the runtime member, as the one for this start has not been prepared yet.
    if (auto hosts = community_maps::check_maps_host_matches(*verified_maps, *runtime, ship_count); !hosts) {
      return fail(community_maps::startup_code(hosts.error()), community_maps::message(hosts.error()));
    }
  }

  // The local initial arena of a server without a configuration.
  std::optional<qorv_arena_data::PreparedArena> local_arena;
  std::optional<qorv_protocol::MapOffer> local_offer;
  // Discovery joins no match and so needs no map. A client without a configuration does, and its
  // offer is made here too.
  if (!config && parsed->mode != HeadlessLaunchMode::Discover) {
    auto prepared = initial_arena::prepare_initial_arena(host);
    if (!prepared) return fail(code::kNotPrepared, std::move(prepared.error().text));
    // The preparation can succeed and find nothing, which is reported as missing content and not
    // as a preparation failure.
    if (!*prepared) return fail(code::kArenaMissing, "local initial arena content is missing");
    if (!community_report::write_local_arena_report(host, **prepared)) {
      return fail(code::kReportNotLogged, "local arena report could not be logged");
    }
    // Made while the arena is still here to read; the arena is moved away right after.
    auto offer = community_maps::preinstalled_map_offer(**prepared, (*prepared)->artifact_sha256);
    if (!offer) return fail(community_maps::startup_code(offer.error()));
    local_offer = std::move(*offer);
    local_arena = std::move(*prepared);
  }

  // The ship every player slot flies.
  auto ship = read_initial_ship(host);
  if (!ship) return std::unexpected(std::move(ship.error()));
  // Taken now because the ship itself is moved into the runtime below, while admission and the
  // headless clients still need its identity.
  const std::optional<qorv_protocol::ShipCatalogueIdentity> profile_key = ship->artifact_identity();

  // The runtime. Only an authority plays the local arena; a headless
  // client keeps it as the map it joins with.
  const bool authority = parsed->mode == HeadlessLaunchMode::Listen || parsed->mode == HeadlessLaunchMode::Offline;
  std::optional<qorv_arena_data::PreparedArena> match_arena;
  // The exchange leaves local_arena empty, so one arena is not held twice. The offer was built
  // separately and remains usable.
  if (authority) match_arena = std::exchange(local_arena, std::nullopt);
  auto prepared_runtime = server_runtime::prepare_server_runtime(
      *runtime_factory, config ? &*config : nullptr, verified_maps ? &*verified_maps : nullptr, std::move(match_arena),
      std::move(*ship), *soak, parsed->players_per_team);
  if (!prepared_runtime) {
    const auto& error = prepared_runtime.error();
    // Only a bot world error passes its text on; the other kinds are told apart by their code
    // alone.
    if (error.kind == server_runtime::RuntimePreparationErrorKind::BotWorld) return fail(error.code(), error.text);
    return fail(error.code());
  }
  std::unique_ptr<MatchRuntime> prepared = std::move(*prepared_runtime);

  // What the server advertises, with the security of a configured server.
  auto advertised = server_admission::prepare_server_admission(
      host, *parsed, config ? &*config : nullptr, package ? &package->catalogue : nullptr,
      verified_maps ? &*verified_maps : nullptr, local_offer ? &*local_offer : nullptr, profile_key);
  if (!advertised) return std::unexpected(StartupFailure{advertised.error().code, std::move(advertised.error().reason)});

  // From here every failure retires an admitted official security: its
  // keys are wiped before start-up returns.
  struct RetireOnFailure {
    qorv_host_api::ProductHost& host;
    // Points at the optional itself, so the guard sees what it holds at the moment of return.
    // Setting the pointer to null disarms the guard.
    std::optional<community_security::CommunityServerSecurity>* security;
    // Declared after the admission result, the guard is destroyed before it, so the security still
    // exists when it is retired here.
    ~RetireOnFailure() {
      if (security != nullptr && *security) (*security)->retire(host);
    }
  } retire_on_failure{host, &advertised->security};

  // The official lane of a configuration with official security; the
  // acceptance flags of a configured server.
  std::optional<official_runtime::OfficialServerRuntime> official_lane;
  if (config) {
    // Security that is present but not official leads to the trusted-LAN lane further down, which
    // takes its session limit from it.
    const bool official_security = advertised->security && advertised->security->is_official();
    if (official_security) {
      if (!verified_maps || !advertised->policy) {
        return fail(code::kOfficialLane, "official server lane needs its maps and admission");
      }
      auto built = prepare_official_runtime(host, *parsed, *config, *advertised->security, *advertised->policy,
                                            *verified_maps);
      if (!built) return std::unexpected(std::move(built.error()));
      official_lane = std::move(*built);
    }
    // Teammate-label acceptance and network pilot metrics need the official
    // lane; the harness is armed with its line.
    if (!official_lane &&
        (parsed->has(flags::kTeammateLabelAcceptance) || parsed->has(flags::kNetworkPilotMetrics))) {
      return fail(code::kWithoutOfficialLane);
    }
    if (parsed->has(flags::kTeammateLabelAcceptance)) {
      // The line is written before the harness is switched on, so a harness that runs has been
      // announced in the log.
      const auto written = qorv_host_api::log(host, qorv_host_api::kLogInfo, teammate_label_acceptance::kCategory,
                                              "[teammate-labels] authority acceptance armed");
      if (!written) return fail(code::kAcceptanceLine);
      official_lane->teammate_labels.enabled = true;
    }
    // This block only announces the rotation. The official lane received the flag when it was
    // built, and the trusted-LAN lane reads it in its own preparation.
    if (parsed->has(flags::kQuickPlayRotationAcceptance)) {
      const auto written =
          qorv_host_api::log(host, qorv_host_api::kLogInfo, "rotation-acceptance-v1", kQuickRotationLine);
      if (!written) return fail(code::kAcceptanceLine);
    }
  }
  // The fallback for a listening server: it applies when no official lane was built and there is a
  // policy to advertise. The two server lanes therefore exclude each other.
  const bool trusted_lane = !official_lane && parsed->mode == HeadlessLaunchMode::Listen && advertised->policy;
  const bool deployable_acceptance = parsed->has(flags::kDeployableLifecycleAcceptance);
  if (official_lane) {
    // Tested before the world is built, so this refusal has no host world to end.
    if (prepared->authority() == nullptr) {
      return fail(code::kOfficialLane, "official server lane needs the authoritative runtime");
    }
    if (auto materialized = materialize_server_runtime(host, *prepared, deployable_acceptance); !materialized) {
      return std::unexpected(std::move(materialized.error()));
    }
  }

  // The trusted-LAN lane of a listening server, with its harnesses.
  std::optional<trusted_lan::TrustedLanServerRuntime> lane;
  if (trusted_lane) {
    if (prepared->authority() == nullptr) {
      return fail(code::kTrustedLanLane, "trusted-LAN server lane needs the authoritative runtime");
    }
    // The lane is prepared before the world. A lane that is refused then returns with no world
    // built, and a world that fails cleans up after itself.
    auto built = prepare_trusted_lan_runtime(host, *parsed, config ? &*config : nullptr,
                                             advertised->security ? &*advertised->security : nullptr,
                                             *advertised->policy);
    if (!built) return std::unexpected(std::move(built.error()));
    lane = std::move(*built);
    if (auto materialized = materialize_server_runtime(host, *prepared, deployable_acceptance); !materialized) {
      return std::unexpected(std::move(materialized.error()));
    }
  }
  // The weapon-rotation pilot flies the trusted-LAN lane's local seat.
  auto rotation_pilot = prepare_weapon_rotation_pilot(host, *parsed, lane ? &*lane : nullptr);
  if (!rotation_pilot) {
    // The trusted-LAN lane's world exists by now, so this and the later failure paths that follow
    // a built world have to discard the runtime themselves.
    discard_runtime(host, *prepared);
    return std::unexpected(std::move(rotation_pilot.error()));
  }

  // The headless client modes.
  auto client_modes = prepare_headless_client_modes(host, *parsed, local_offer ? &*local_offer : nullptr, profile_key);
  if (!client_modes) return std::unexpected(std::move(client_modes.error()));

  // The physical world of the offline authority.
  if (parsed->mode == HeadlessLaunchMode::Offline) {
    // The offline authority has no lane to build its world along with, so the world is started
    // here on its own.
    if (auto materialized = materialize_server_runtime(host, *prepared, deployable_acceptance); !materialized) {
      return std::unexpected(std::move(materialized.error()));
    }
  }

  // The power-grid AI soak's publisher, with the runtime's observer.
  std::optional<power_grid_ai_acceptance::PowerGridAiPublisher> publisher;
  if (soak->has_value()) {
    const auto& scenario = **soak;
    // The publisher and the runtime's observer are given the same seed and tick count, so both
    // describe the same run.
    publisher = power_grid_ai_acceptance::PowerGridAiPublisher::headless(scenario.seed, scenario.ticks);
    if (auto installed = prepared->install_power_grid_ai_acceptance(scenario.seed, scenario.ticks); !installed) {
      (void)qorv_host_api::log(host, qorv_host_api::kLogError, power_grid_ai_acceptance::kCategory,
                               "[power-grid-ai] installation failed: " + qorv_runtime::message(installed.error()));
      discard_runtime(host, *prepared);
      return fail(code::kPowerGridAiPublisher);
    }
  }

  // What a configured server runs, in its report.
  if (config && verified_maps) {
    // Reported after the world and the lanes were built, so the log does not call a server
    // activated that failed in those steps.
    if (auto reported = write_active_runtime_report(host, *config, package ? &*package : nullptr, *verified_maps);
        !reported) {
      discard_runtime(host, *prepared);
      return std::unexpected(std::move(reported.error()));
    }
  }

  // Bot parity acceptance: built and advanced once.
  if (parsed->has(flags::kBotParityAcceptance) && prepared->authority() == nullptr) {
    discard_runtime(host, *prepared);
    return fail(code::kAcceptanceStaging, "bot parity acceptance needs the authoritative runtime");
  }
  // Called on every start with the launch flags, and its result is stored below whether or not the
  // acceptance was asked for.
  auto parity = bot_parity_acceptance::prepare_bot_parity_acceptance(host, parsed->flags, prepared->authority());
  if (!parity) {
    discard_runtime(host, *prepared);
    return fail(parity.error());
  }

  // Store what was prepared, dropping what was there.
  runtime = std::move(prepared);
  launch = std::move(*parsed);
  configuration = std::move(config);
  package_catalogue = std::move(package);
  maps = std::move(verified_maps);
  // The security of an earlier start is retired before it is overwritten, since the assignment
  // alone would drop it without that step.
  if (security) security->retire(host);
  security = std::move(advertised->security);
  // Disarmed right after the move: an optional that was moved from still counts as holding a
  // value, so the guard would otherwise retire what is left in it on the successful return.
  retire_on_failure.security = nullptr;
  admission = std::move(advertised->policy);
  power_grid_ai = std::move(publisher);
  bot_parity = std::move(*parity);
  network_ramming = std::move(ramming_harness);
  network_beam = std::move(beam_harness);
  // Lanes that this start did not build are assigned empty, which removes those of an earlier
  // start. The control functions choose their lane by what is set here.
  official = std::move(official_lane);
  trusted_lan = std::move(lane);
  weapon_rotation_pilot = std::move(*rotation_pilot);
  // Null for a server start, so a client kept from an earlier start does not make the application
  // look like one.
  trusted_client = std::move(client_modes->trusted_client);
  official_client = std::move(client_modes->official_client);
  discovery = std::move(client_modes->discovery);
  return {};
}

}  // namespace qorv_server
