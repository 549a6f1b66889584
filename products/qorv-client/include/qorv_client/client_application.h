#pragma once
// ClientApplication: the client core of the desktop game. It owns the
// client's own runtime (advanced every frame by at most 1/30 s of frame
// time: what a longer frame owes beyond that is dropped), the map control that admits and acquires the map a server
// offers, the rendered network endpoint, the presentation store, the
// player input runtime with its pilot routing, and the input frame history.
// GameApplication drives it; everything runs on the main thread.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qorv_client/network/network.h"
#include "qorv_client_network/session/map_control.h"
#include "qorv_host_api/host_input_snapshot.h"
#include "qorv_player_input/pilot.h"
#include "qorv_player_input/profile.h"
#include "qorv_presentation/presentation_store.h"
#include "qorv_protocol/input_frame_history.h"
#include "qorv_protocol/server_config.h"
#include "qorv_runtime/qorv_runtime.h"

namespace qorv_client {

// Product error codes of the client core.
namespace client_error {
inline constexpr std::uint32_t kLifecycle = 1;  // runtime not created, or a catalogue already installed
inline constexpr std::uint32_t kTime = 3;       // the host time is not finite
inline constexpr std::uint32_t kInput = 7;      // the host rejected the input read
inline constexpr std::uint32_t kProfile = 8;    // the player input profile did not load
inline constexpr std::uint32_t kHistory = 9;    // the input frame history refused the sample
inline constexpr std::uint32_t kNetwork = 10;   // the network update failed
inline constexpr std::uint32_t kShipRead = 50;  // the ship manifest could not be read
inline constexpr std::uint32_t kShipPrepare = 51;  // the ship manifest was refused
}  // namespace client_error

// The cannon pose of `ship` at `pitch` (radians) for presentation: the
// first plasma muzzle's position and forward direction, then the
// "cannon-pitch" joint's minimum and maximum angle. None without a muzzle or
// that joint, or for a value a float cannot hold.
std::optional<std::array<float, 8>> cannon_presentation_rig(const vevo_daza_dove::PreparedShip& ship, float pitch);

// The code of a runtime update failure: the runtime's kinds in declaration
// order become 1, 2, then 4 to 16 (3 is the time's own).
std::uint32_t runtime_error_code(const qorv_runtime::RuntimeError& error);

// The input override byte when none is set.
inline constexpr std::uint8_t kNoInputOverride = qorv_player_input::kNotBlocked;

class ClientApplication {
 public:
  ClientApplication();
  ClientApplication(const ClientApplication&) = delete;
  ClientApplication& operator=(const ClientApplication&) = delete;

  // Resets the map control, takes `profile` (read from the host's
  // preference store when none is handed in), installs the ship catalogue
  // the host's content source supplies, starts the runtime and gives the
  // input runtime the profile's bindings and controller.
  std::expected<void, std::uint32_t> initialize(qorv_host_api::ProductHost& host,
                                                const qorv_player_input::PlayerInputProfile* profile = nullptr);
  // One frame: time is the host's (seconds), delta the frame time.
  std::expected<void, std::uint32_t> update(qorv_host_api::ProductHost& host, double time, float delta);
  void shutdown(qorv_host_api::ProductHost& host);

  // Resets the map control and sets the endpoint up for modes 0 to 3 with
  // the installed ship's catalogue identity.
  std::expected<void, std::uint32_t> configure_rendered_network(qorv_host_api::ProductHost& host,
                                                                const qorv_client_network::RenderedNetworkConfig& config);
  // Resets the map control, stops talking to any server and clears the
  // event queue.
  void retire_rendered_network(qorv_host_api::ProductHost& host);

  // The map part of a configuration the network forwarded from the server
  // at `server_address`.
  void accept_server_configuration(qorv_host_api::ProductHost& host, const qorv_protocol::ServerConfig& config,
                                   std::string_view server_address, double time);
  // Whether the map active locally is the offered one; when it is, any
  // acquisition stops.
  bool confirm_active_map(qorv_host_api::ProductHost& host, const qorv_protocol::MapOffer& active);

  // Replaces the input settings: the bindings and the controller identifier
  // (1 to 64 bytes, else none); the action states start again; the profile
  // origin becomes "stored" at the newest version.
  void apply_player_input_settings(const qorv_player_input::InputBindingProfile& bindings,
                                   std::optional<std::string_view> controller);

  // The stored report waits for its resend: one is stored, the server has
  // not admitted the map and the resend timer has run out.
  bool map_resend_due() const;

  // The cannon pose of the installed ship at `pitch` (radians) for
  // presentation: the first plasma muzzle's position and forward direction,
  // then the "cannon-pitch" joint's minimum and maximum angle. None without
  // a ship, a muzzle or that joint, or for a value a float cannot hold.
  std::optional<std::array<float, 8>> cannon_presentation_rig(float pitch) const;

  // The installed ship's catalogue identity, sent in the handshake.
  std::optional<qorv_protocol::ShipCatalogueIdentity> ship_catalogue() const;

  const qorv_runtime::QorvRuntime& runtime() const { return *runtime_; }
  qorv_client_network::session::ClientMapControl& map_control() { return *map_control_; }
  const qorv_client_network::session::ClientMapControl& map_control() const { return *map_control_; }
  network::RenderedClientNetwork& network() { return network_; }
  const qorv_presentation::PresentationStore& presentation() const { return presentation_; }
  const qorv_player_input::InputRuntime& input_runtime() const { return input_runtime_; }
  // How the input settings were obtained, and the profile's version.
  qorv_player_input::InputProfileOrigin input_profile_origin() const { return profile_origin_; }
  std::uint8_t input_profile_version() const { return profile_version_; }
  // The block reason of this frame's pilot controls (255 when they flow).
  std::uint8_t control_owner() const { return control_owner_; }
  std::uint8_t input_override() const { return input_override_; }
  const qorv_host_api::HostInputSnapshot& last_input_snapshot() const { return last_snapshot_; }
  const qorv_protocol::InputFrameHistory& input_history() const { return history_; }
  std::uint64_t last_sampled_input_frames() const { return last_sampled_frames_; }
  // The last update's network update sent a map status report.
  bool map_status_sent() const { return map_status_sent_; }
  // The pilot's controls of the last update, as routed (neutral while a
  // block holds them).
  const qorv_protocol::ControlState& pilot_record() const { return pilot_record_; }
  // The one-frame triggers (kTriggerAcquireTarget, ...) of the updates since
  // the last call; each press is handed out once.
  std::uint8_t take_pilot_triggers() { return std::exchange(pilot_triggers_, std::uint8_t{0}); }
  // Set before every update; kNoInputOverride lets the pilot's input through.
  void set_input_override(std::uint8_t value) { input_override_ = value; }

 private:
  void reset_network_side(qorv_host_api::ProductHost& host);

  std::unique_ptr<qorv_runtime::QorvRuntime> runtime_;
  std::unique_ptr<qorv_client_network::session::ClientMapControl> map_control_;
  network::RenderedClientNetwork network_;
  qorv_presentation::PresentationStore presentation_;
  qorv_player_input::InputRuntime input_runtime_;
  qorv_player_input::PilotInputRouter router_;
  qorv_player_input::PilotControlOwner pilot_;
  qorv_player_input::InputProfileOrigin profile_origin_ = qorv_player_input::InputProfileOrigin::NoPreferenceStore;
  std::uint8_t profile_version_ = 0;
  std::uint8_t input_override_ = 0;
  std::uint8_t control_owner_ = 0;
  qorv_protocol::ControlState pilot_record_{};
  std::uint8_t pilot_triggers_ = 0;
  qorv_host_api::HostInputSnapshot last_snapshot_{};
  qorv_protocol::InputFrameHistory history_;
  std::uint64_t last_sampled_frames_ = 0;
  bool map_status_sent_ = false;
  // The host time of the last update, for the link's wall-clock seconds.
  std::optional<double> last_update_time_;
};

}  // namespace qorv_client
