#pragma once
// ServerApplication: the application object of the dedicated server. The
// native host creates it, initializes it with the launch record, updates it
// once per drive-loop iteration and shuts it down, through the entry table;
// the host's control exports reach it by its handle. It holds one runtime
// for the whole process, the decoded launch, the community configuration
// with its package catalogue and maps, what the server advertises, and its
// operational telemetry. Main thread only.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_community_contract/package_catalogue/types.h"
#include "qorv_community_contract/server_config/codec.h"
#include "qorv_host_api/product_application.h"
#include "qorv_server/acceptance_scenarios.h"
#include "qorv_runtime/deployable_control_world.h"
#include "qorv_server/bot_parity_acceptance.h"
#include "qorv_server/community_maps.h"
#include "qorv_server/headless_operational_telemetry.h"
#include "qorv_server/launch.h"
#include "qorv_server/match_runtime.h"
#include "qorv_server/network_beam_acceptance.h"
#include "qorv_server/network_ramming_acceptance.h"
#include "qorv_server/official_runtime.h"
#include "qorv_server/population_snapshot.h"
#include "qorv_server/power_grid_ai_acceptance.h"
#include "qorv_server/server_admission.h"
#include "qorv_server/trusted_lan/trusted_lan.h"
#include "veva_varu/sha256.h"

namespace qorv_server {

namespace headless_client {
class TrustedHeadlessClient;
class OfficialHeadlessClient;
class HeadlessDiscovery;
class ScriptedPilot;
}  // namespace headless_client

// Start-up codes that more than one step shares are told apart by the reason
// logged before them.
namespace startup_code {
inline constexpr std::uint32_t kLaunchUnreadable = 10;
inline constexpr std::uint32_t kLaunchMissing = 11;
inline constexpr std::uint32_t kLaunchMalformed = 12;
inline constexpr std::uint32_t kLaunchInconsistent = 13;
inline constexpr std::uint32_t kConfigurationRead = 20;
inline constexpr std::uint32_t kConfigurationUnavailable = 21;
inline constexpr std::uint32_t kConfigurationRejected = 22;
inline constexpr std::uint32_t kConfigurationNotShipped = 23;
inline constexpr std::uint32_t kCatalogueRead = 30;
inline constexpr std::uint32_t kCatalogueUnavailable = 31;
inline constexpr std::uint32_t kCatalogueRejected = 32;
inline constexpr std::uint32_t kCatalogueMembership = 33;
inline constexpr std::uint32_t kReportNotLogged = 34;
inline constexpr std::uint32_t kShipMissing = 42;
inline constexpr std::uint32_t kOfficialLane = 45;
inline constexpr std::uint32_t kPartySlots = 46;
inline constexpr std::uint32_t kReceivePump = 47;
inline constexpr std::uint32_t kShipUnreadable = 50;
inline constexpr std::uint32_t kNotPrepared = 51;
inline constexpr std::uint32_t kArenaMissing = 52;
inline constexpr std::uint32_t kPhysicalStartBase = 52;  // plus the start error's ordinal
inline constexpr std::uint32_t kNothingMaterialised = 54;
inline constexpr std::uint32_t kTrustedClient = 57;
inline constexpr std::uint32_t kDiscovery = 58;
inline constexpr std::uint32_t kTrustedClientUpdate = 59;  // a failed update of the trusted headless client
inline constexpr std::uint32_t kTrustedLanLane = 60;
inline constexpr std::uint32_t kDiscoveryUpdate = 60;  // a failed update of the discovery probe
inline constexpr std::uint32_t kOfficialClientUpdate = 61;  // a failed update of the official headless client
inline constexpr std::uint32_t kOfficialClient = 62;
inline constexpr std::uint32_t kShipBodyPlacement = 64;
inline constexpr std::uint32_t kWeaponRotationPilot = 67;
inline constexpr std::uint32_t kAcceptanceLine = 76;
inline constexpr std::uint32_t kWithoutOfficialLane = 77;
inline constexpr std::uint32_t kAcceptanceStaging = 78;
inline constexpr std::uint32_t kNetworkScenario = 79;
inline constexpr std::uint32_t kPowerGridAiScenario = 86;
inline constexpr std::uint32_t kPowerGridAiPublisher = 87;
}  // namespace startup_code

// Update codes of the application itself; the runtime's are
// runtime_error_code's.
namespace update_code {
inline constexpr std::uint32_t kDelta = 2;
inline constexpr std::uint32_t kTime = 3;
}  // namespace update_code

// Statuses of the control exports.
namespace control_status {
inline constexpr std::uint32_t kOk = 0;
inline constexpr std::uint32_t kBadArgument = 1;
inline constexpr std::uint32_t kRefused = 4;
inline constexpr std::uint32_t kFailed = 5;
// A debug input the trusted headless client did not send.
inline constexpr std::uint32_t kInputNotSent = 13;
}  // namespace control_status

// Bounds of the debug commands' texts (bytes).
inline constexpr std::size_t kMaxDebugAddressBytes = 127;
inline constexpr std::size_t kMaxDebugClientTextBytes = 63;  // client name and client id
inline constexpr std::size_t kMaxDebugControlBytes = 255;

// A text of the control exports: `minimum` to `maximum` bytes of UTF-8
// without a character below U+0020 or U+007F.
bool valid_control_text(std::string_view text, std::size_t minimum, std::size_t maximum);

// A failed start: its code and, where the code alone does not tell the
// failure, the failing step's text.
struct StartupFailure {
  std::uint32_t code = 0;
  std::optional<std::string> reason;
};

// A sealed package's catalogue with the fingerprint of the run it identifies.
struct SealedPackageCatalogue {
  qorv_community_contract::package_catalogue::DecodedCommunityPackageCatalogue catalogue;
  veva_varu::sha256::Digest fingerprint{};
};

class ServerApplication : public qorv_host_api::ProductApplication {
 public:
  // Every optional part absent, the transport inactive, and a created
  // runtime from the factory this build links.
  ServerApplication();
  // The same with runtimes from `factory`.
  explicit ServerApplication(std::unique_ptr<MatchRuntimeFactory> factory);
  virtual ~ServerApplication();

  // Runs the start-up; a failure logs its reason (when it has one) and
  // "[headless-init-error] code=<code>" under "headless-init" and returns
  // the code. A failed start stores nothing.
  std::expected<void, std::uint32_t> initialize(qorv_host_api::ProductHost& host) override;
  // The start-up sequence itself, from the launch record to storing what it
  // prepared; the first failure ends it and drops what was prepared.
  std::expected<void, StartupFailure> initialize_runtime(qorv_host_api::ProductHost& host);
  // One frame of the process's lane: 3 for a time that is not finite, 2 for
  // a delta that is not finite or below zero (negative zero is accepted),
  // before anything runs; then the lane, a server lane measured into the
  // telemetry. A failed client update is logged as a headless client error
  // and ends with 59 (trusted client) or 60 (discovery probe).
  std::expected<void, std::uint32_t> update(qorv_host_api::ProductHost& host, double time_seconds,
                                            float delta_seconds) override;
  // Retires every part in a fixed order; a second call finds nothing to do.
  void shutdown(qorv_host_api::ProductHost& host) override;

  // --- What the control exports reach ---
  // A lane (a server lane, the trusted headless client or the discovery
  // probe) runs the process, or the process is the offline authority.
  bool owns_runtime() const;
  // The official lane with all it runs on: its runtime, the official
  // security, the maps, what it advertises and the authoritative runtime.
  bool runs_official_lane() const;

  // Opens the host transport for the lane: 0 (also when already open), 4
  // without a lane or when the host refuses. A server lane binds its port;
  // the client and the probe bind no address and port 0.
  std::uint32_t activate_transport(qorv_host_api::ProductHost& host);
  // The official lane's session table, or the trusted-LAN lane, opens or
  // closes to fresh placements (reconnects stay allowed); 4 without either.
  std::uint32_t set_fresh_admission_open(bool open);
  // Suspends the trusted-LAN server lane's network, else the trusted
  // headless client's; 4 without either.
  std::uint32_t set_network_suspended(bool suspended);
  // 4 while the process has no physical ship to destroy.
  std::uint32_t debug_kill_player(std::uint32_t player_id, std::int32_t& destroyed);
  std::uint32_t debug_kill_all(std::int32_t& ship_count);
  // The trusted headless client sends its handshake again: 1 for a text
  // out of bounds or holding a control character, 4 without the client,
  // for another server than the client's or when the send fails, else 0.
  // The name is checked, never sent.
  std::uint32_t debug_request_handshake(qorv_host_api::ProductHost& host, std::string_view address,
                                        std::uint16_t port, std::string_view client_name);
  // The console's "net-input" through the trusted headless client: 0 when
  // an input packet went out, 13 in every other case.
  std::uint32_t debug_submit_client_input(qorv_host_api::ProductHost& host, std::string_view address,
                                          std::uint16_t port, std::string_view client_id, std::string_view control);
  // The population of the server lane: active human sessions (the official
  // session table's sessions without a lease; the trusted-LAN lane's seated
  // admitted sessions and a local player), reconnect leases, bot slots and
  // capacity (twice the players per team), under the configuration's
  // instance id or "local-headless". None without a server lane or an
  // authoritative runtime, or when the counts do not fit the capacity.
  std::optional<population::Population> headless_population_snapshot() const;

  // --- The record ---
  std::unique_ptr<MatchRuntimeFactory> runtime_factory;
  std::unique_ptr<MatchRuntime> runtime;  // always present
  std::optional<launch::HeadlessLaunchSpec> launch;
  std::optional<SealedPackageCatalogue> package_catalogue;
  std::optional<community_maps::VerifiedCommunityServerMaps> maps;
  std::optional<qorv_community_contract::server_config::DecodedCommunityServerConfig> configuration;
  std::optional<server_admission::ServerConfigurationPolicy> admission;
  // The lane's security; shutdown retires it.
  std::optional<community_security::CommunityServerSecurity> security;
  // The official lane of an "invited-alpha" configuration: it runs on the
  // official form of `security` with `maps` and `admission`.
  std::optional<official_runtime::OfficialServerRuntime> official;
  // The trusted-LAN lane of a listening server without official security.
  std::optional<trusted_lan::TrustedLanServerRuntime> trusted_lan;
  // The trusted headless client of `--client` without official admission.
  std::unique_ptr<headless_client::TrustedHeadlessClient> trusted_client;
  // The official headless client of `--client` with `--client-admission`.
  std::unique_ptr<headless_client::OfficialHeadlessClient> official_client;
  // The LAN discovery probe of `--discover`.
  std::unique_ptr<headless_client::HeadlessDiscovery> discovery;
  // The pilot of the trusted-LAN lane's local seat under launch flag 0x1000
  // (weapon-rotation acceptance); each lane update flies the seat with it.
  std::unique_ptr<headless_client::ScriptedPilot> weapon_rotation_pilot;
  HeadlessOperationalTelemetry telemetry;
  // The power-grid AI soak's publisher; it runs the offline lane's ticks.
  std::optional<power_grid_ai_acceptance::PowerGridAiPublisher> power_grid_ai;
  // The bot parity harness of launch flag 0x2000; the offline lane advances
  // it after every fixed tick.
  std::optional<bot_parity_acceptance::BotParityAcceptance> bot_parity;
  // The network ramming and beam harnesses of QORV_NETWORK_RAMMING_SCENARIO
  // and QORV_NETWORK_BEAM_SCENARIO (at most one); the trusted-LAN lane steps
  // them before its own work while its round runs.
  std::optional<network_ramming_acceptance::NetworkRammingAcceptance> network_ramming;
  std::optional<network_beam_acceptance::NetworkBeamAcceptance> network_beam;
  bool transport_active = false;
  // Where start-up reads its acceptance scenarios.
  acceptance_scenarios::EnvironmentLookup environment = acceptance_scenarios::process_environment;

 private:
  std::expected<void, std::uint32_t> update_offline_lane(qorv_host_api::ProductHost& host, float delta_seconds);
  std::expected<void, std::uint32_t> update_trusted_lan(qorv_host_api::ProductHost& host, float delta_seconds);
  std::expected<void, std::uint32_t> update_official_lane(qorv_host_api::ProductHost& host, float delta_seconds);
  // One step of the weapon-rotation pilot applied as the lane's local
  // command: 67 without an admission or a seat, or when the pilot fails
  // (logged as a headless client error); 60 when the lane refuses the
  // command (logged as a trusted-LAN error).
  std::expected<void, std::uint32_t> fly_weapon_rotation_seat(qorv_host_api::ProductHost& host,
                                                              qorv_runtime::QorvRuntime& authority,
                                                              float delta_seconds);
  // The telemetry of a lane update that began at `started` (the monotonic
  // reading) with the runtime's report `before`.
  void record_lane_update(qorv_host_api::ProductHost& host, const RuntimeLastUpdate& before, std::uint64_t started);
};

// The community configuration of the host's resource 1, decoded and checked
// against what this build ships: 20 when the host cannot read it, 21 when it
// is absent, 22 for a document the codec refuses, 23 for a field that is not
// shipped; each with the reason validation logs.
std::expected<qorv_community_contract::server_config::DecodedCommunityServerConfig, StartupFailure>
read_community_configuration(qorv_host_api::ProductHost& host);

// The ship every player slot flies, from the host's ship manifest: 42 without
// one, 50 when the host cannot read it, 51 when it cannot be prepared (these
// two with the reason).
std::expected<vevo_daza_dove::PreparedShip, StartupFailure> read_initial_ship(qorv_host_api::ProductHost& host);

// Starts the physical world of the prepared match on `runtime`: the start's
// error is 52 plus its ordinal, a start that materialised nothing 54; then
// both host bodies of every ship are placed at its transform and switched
// off, slot by slot, a refusal being 64, and the ship is marked parked, so
// that the first active tick brings it back with both bodies switched on. On
// failure the physical world is discarded with the host's physics world and
// the runtime shut down.
// With `deployable_acceptance` (launch flag 0x4000) the authority's bots are
// then held and the deployable staging runs for ship slot 0
// (QorvRuntime::stage_deployable_visual_acceptance); a refusal, a runtime
// that is no authority, or a proposal other than the scripted pilot's fixed
// placement is 78, with the same discarding.
std::expected<void, StartupFailure> materialize_server_runtime(qorv_host_api::ProductHost& host, MatchRuntime& runtime,
                                                               bool deployable_acceptance = false);

// Whether the deployable staging proposed the place the deployable-lifecycle
// pilot asks for (headless_client::PilotDeployablePlacement, yaw 0): x, y, z,
// yaw, socket and configuration, in that order, all equal.
bool proposes_pilot_deployable_placement(const qorv_runtime::DeployablePlacementProposal& proposal);

// The report of a configured server that started its lane, under
// "community-config" at level 1: the activation line, the resolved report
// (with the admission fingerprint: the package's with a sealed package, else
// the configuration's), the roster and session limit, the rotation with the
// initial map and its gameplay digest, and the battle-result outbox with its
// season when the configuration names an outbox. The first line the log
// refuses ends it with 34.
std::expected<void, StartupFailure> write_active_runtime_report(
    qorv_host_api::LogSink& log,
    const qorv_community_contract::server_config::DecodedCommunityServerConfig& configuration,
    const SealedPackageCatalogue* package, const community_maps::VerifiedCommunityServerMaps& maps);

// The trusted-LAN lane of a listening server: capacity from the disabled
// security of a "private-lan" configuration (`security`), else 24 (60
// outside 1..24);
// the configuration's UDP port, else the launch's listen port, 47070 for 0;
// rocket smoke with launch flag 0x100, pilot metrics with 0x4, weapon-event
// lines with 0x200; quick-play rotation acceptance with 0x10, weapon-rotation
// acceptance (480 playing ticks, lane "weapon-rotation") with 0x1000, which
// also turns rocket smoke on (a refused line is 60).
std::expected<trusted_lan::TrustedLanServerRuntime, StartupFailure> prepare_trusted_lan_runtime(
    qorv_host_api::ProductHost& host, const launch::HeadlessLaunchSpec& launch,
    const qorv_community_contract::server_config::DecodedCommunityServerConfig* configuration,
    const community_security::CommunityServerSecurity* security,
    const server_admission::ServerConfigurationPolicy& admission);

// The pilot of launch flag 0x1000: the lane's local seat installed as
// "WeaponRotationAuthority" (session token and handshake nonce from the
// host's secure random source), ready, flown by a scripted pilot of seed 24
// and policy "rotation-weapons" without a start gate. Nothing without the
// flag; 67 without a lane, with its local seat taken, or when the seat or
// the pilot cannot be prepared (a pilot failure is logged as a headless
// client error first).
std::expected<std::unique_ptr<headless_client::ScriptedPilot>, StartupFailure> prepare_weapon_rotation_pilot(
    qorv_host_api::ProductHost& host, const launch::HeadlessLaunchSpec& launch,
    trusted_lan::TrustedLanServerRuntime* lane);

// The official lane of a configuration whose security is official, with
// `admission` as what it advertises: party slots for the players per team
// (46 outside 1..12 or when refused), the receive pump with the compiled
// source policy and the advertised configuration (47), the battle-result
// outbox of a non-empty results.outboxPath (prepared, created without
// parents when missing; an unusable directory is 45 with its reason), the
// battle-result configuration of the initial map (45 with its field), and
// the runtime with pilot progress for launch flag 0x4 and quick-play
// rotation acceptance for 0x10, whose "[rotation-acceptance-v1]
// phase=enabled ..." line a refusing log turns into 76. Every failure
// retires `security`.
std::expected<official_runtime::OfficialServerRuntime, StartupFailure> prepare_official_runtime(
    qorv_host_api::ProductHost& host, const launch::HeadlessLaunchSpec& launch,
    const qorv_community_contract::server_config::DecodedCommunityServerConfig& configuration,
    community_security::CommunityServerSecurity& security, const server_admission::ServerConfigurationPolicy& admission,
    const community_maps::VerifiedCommunityServerMaps& maps);

// "[trusted-lan-error] <text>" under "trusted-lan" at level 3; a message
// the host would refuse is not written.
void log_trusted_runtime_error(qorv_host_api::ProductHost& host, const trusted_lan::TrustedLanServerError& error);

}  // namespace qorv_server
