#pragma once
// ClientApplication: the client core with its network endpoint, input
// runtime and map control, as the application core drives it. The product's
// implementation is LiveClientApplication (live_client_application.h).
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qorv_client_network/rendered_network_config.h"
#include "qorv_client/network/discovery.h"
#include "qorv_client_network/rendered_network_event_queue.h"
#include "qorv_game_product/controls/live_command.h"
#include "qorv_host_api/product_host.h"
#include "qorv_protocol/control_state.h"

namespace qorv_protocol {
class MapOffer;
class ServerConfig;
}

namespace qorv_player_input {
struct PlayerInputProfile;
enum class ControllerFamily : std::uint8_t;
}

namespace vevo_daza_dove {
class PreparedShip;
}

namespace qorv_arena_data {
struct PreparedArena;
}

namespace qorv_game_product {

namespace arena_owner {
struct GameArenaCandidate;
}
using arena_owner::GameArenaCandidate;
struct PlayerProfile;
struct PlayerSettings;
using qorv_player_input::PlayerInputProfile;

// Actions of the input runtime read by the per-frame order.
enum class InputAction : std::uint8_t {
  MusicPrevious,
  MusicNext,
  MusicReplay,
  MusicNowPlaying,
  ToggleRecording,
  MenuBack,
  UiCancel,
  // The match interface's: the scoreboard (held), the lobby's ready and
  // team keys, and the interface navigation.
  ViewScoreboard,
  LobbyReady,
  ChangeTeam,
  UiUp,
  UiDown,
  UiLeft,
  UiRight,
  UiActivate,
  // The deployable operator's: the kind cycle, the two rotation controls,
  // the placement request, the recall, and the cursor's four directions.
  DeployableNextKind,
  DeployablePreviousKind,
  DeployableRotateLeft,
  DeployableRotateRight,
  DeployableRequest,
  DeployableRecall,
  CursorForward,
  CursorBack,
  CursorLeft,
  CursorRight,
  // Text editing: removes the last typed character.
  UiDelete,
  // The camera's: the view cycle (V), the previous and next followed ship
  // ([ and ]) and target focus (held Z).
  CameraCycle,
  CameraPreviousSubject,
  CameraNextSubject,
  CameraTargetFocus,
  // The systems archive's: the product state cycle (R), and the orbit and
  // zoom of its camera (values 0..1).
  ArchiveCycleState,
  ArchiveOrbitLeft,
  ArchiveOrbitRight,
  ArchiveOrbitUp,
  ArchiveOrbitDown,
  ArchiveZoomIn,
  ArchiveZoomOut,
};

// A LAN server the client heard in discovery, as the LAN directory lists
// it: the advertised name, human and maximum players and match phase, and
// where to join.
struct DiscoveredLanServer {
  std::string name;
  std::uint8_t human_players = 0;
  std::uint8_t max_players = 0;
  std::string phase;
  std::string address;
  std::uint16_t port = 0;
};

// An official link's figures: the attempt number its configuration carries,
// the failure its recovery recorded once the attempt budget was spent, and
// the recovery's counters.
struct OfficialLinkFigures {
  std::uint64_t attempt = 0;
  std::optional<std::string> failure_code;  // "secure-bootstrap-timeout", ...
  std::uint64_t retries = 0;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  std::uint64_t elapsed_milliseconds = 0;
  std::uint64_t silence_milliseconds = 0;
  friend bool operator==(const OfficialLinkFigures&, const OfficialLinkFigures&) = default;
};

// The endpoint's link as the interface shows it.
struct LinkHealth {
  // 0 connecting, 1 connected, 2 degraded (quiet), 3 reconnecting, 4
  // preparing (the map is not admitted yet).
  std::uint8_t state = 0;
  bool official = false;
  // The session-reset or join-rejection reason that ended or refused the
  // session ("BUILD_MISMATCH", ...).
  std::optional<std::string> reason;
  friend bool operator==(const LinkHealth&, const LinkHealth&) = default;
};

// A press of the pointer's primary button this frame, at (x, y) of a
// framebuffer of width x height pixels.
struct PointerPress {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PointerPress&, const PointerPress&) = default;
};

// The pointer of this frame while it is over the window, at (x, y) of a
// framebuffer of width x height pixels (neither 0), with the host's
// pointer_flag bits.
struct PointerState {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t buttons = 0;
  friend bool operator==(const PointerState&, const PointerState&) = default;
};

// The input route byte: 255 lets pilot controls through; 1 no live player,
// 2 local ship held back, 3 map pending, 4 operator panel, 5 view blocked.
inline constexpr std::uint8_t kRouteOpen = 255;

class ClientApplication {
 public:
  virtual ~ClientApplication() = default;

  // Brings the client core up with the profile initialization read; success
  // or a code initialization returns unchanged.
  virtual std::expected<void, std::uint32_t> initialize(qorv_host_api::ProductHost&, const PlayerProfile&) = 0;
  // Replaces the input runtime's settings and clears its held input.
  virtual void apply_player_input_settings(const PlayerSettings&, const PlayerInputProfile&) = 0;

  virtual std::expected<void, std::uint32_t> update(qorv_host_api::ProductHost&, double, float) = 0;
  // Sets the endpoint up for modes 0 to 3; false when it refuses.
  virtual bool configure_rendered_network(qorv_host_api::ProductHost&,
                                          const qorv_client_network::RenderedNetworkConfig&) = 0;
  // Stops talking to any server, clears the event queue, drops a prepared map.
  virtual void retire_rendered_network(qorv_host_api::ProductHost&) = 0;
  virtual void shutdown() = 0;

  // The route the pilot input router applies before this frame's sampling.
  virtual void set_input_route(std::uint8_t route) { input_route_ = route; }
  std::uint8_t input_route() const { return input_route_; }
  virtual bool action_pressed(InputAction) = 0;
  virtual bool action_held(InputAction) = 0;
  virtual std::optional<PointerPress> pointer_press() = 0;
  // The action's value this frame, 0..1 (analogue controls in between).
  virtual float action_value(InputAction) = 0;
  virtual std::optional<PointerState> pointer_state() = 0;
  // The host's input of the last update (window focus, held keys); none
  // before the first one.
  virtual const qorv_host_api::HostInputSnapshot* input_snapshot() = 0;
  // The code points typed this frame (at most 32), in order.
  virtual std::span<const char32_t> typed_text() = 0;
  // The controllers of the host's input of the last update, in the host's
  // order; none before the first one.
  virtual std::span<const qorv_host_api::HostController> input_controllers() const = 0;
  // The family of the controller while it is the input runtime's active
  // device (the one the player used last); none while the keyboard is.
  virtual std::optional<qorv_player_input::ControllerFamily> active_controller() const = 0;
  // The first `limit` servers of LAN discovery in order of discovery; none
  // when the client is not discovering.
  virtual std::vector<DiscoveredLanServer> lan_servers(std::size_t /*limit*/) = 0;

  // Link health: 0 not connected, 1 connected, 2 connected but quiet.
  virtual std::uint8_t connection_state() = 0;
  // The endpoint's link in full; a connecting link without a session.
  virtual LinkHealth link_health() = 0;
  // In official play, the link's figures; none in the other modes.
  virtual std::optional<OfficialLinkFigures> official_link_figures() = 0;
  virtual std::optional<MapStatus> map_status() = 0;
  // The map the followed server offers, while the map control holds one.
  virtual const qorv_protocol::MapOffer* offered_map() = 0;
  // The endpoint holds its sends back; the map status is not resent
  // meanwhile.
  virtual bool endpoint_suspended() = 0;
  // The map status resend timer has run out (not above 0.0).
  virtual bool map_resend_due() = 0;
  virtual void submit_map_report(const MapAdmissionReport&) = 0;
  // Holds the command until the endpoint's next update sends it.
  virtual void store_outgoing_command(const LiveCommand&) = 0;
  // Whether `candidate` is the preinstalled map offered. Asks only.
  virtual bool preinstalled_map_matches_arena(const GameArenaCandidate&, const MapStatus&) = 0;
  // Whether `candidate` is the offered map of a package to download or to
  // take from the content store. Asks only.
  virtual bool downloaded_map_matches_arena(const GameArenaCandidate&, const MapStatus&) = 0;
  // Whether `candidate` is the offered map, whichever way it came.
  bool offered_map_matches_arena(const GameArenaCandidate& candidate, const MapStatus& status) {
    return preinstalled_map_matches_arena(candidate, status) || downloaded_map_matches_arena(candidate, status);
  }
  // The arena of the offered map's package once the map control has proved
  // and committed it (its acquisition is ready); null otherwise. Valid until
  // the client's next update or map call.
  virtual const qorv_arena_data::PreparedArena* ready_downloaded_map() = 0;
  // Tells the map control that `active`, the offer of the arena the client
  // presents, is in place (it then reports the map verified); false when
  // `active` is not the offered map.
  virtual bool confirm_active_map(qorv_host_api::ProductHost&, const qorv_protocol::MapOffer&) = 0;

  // The oldest configuration or replication packet the endpoint forwarded
  // from the server, taken out; none when nothing waits.
  virtual std::optional<qorv_client_network::RenderedNetworkEvent> take_network_event() = 0;
  // Hands a forwarded configuration's map part to the map control; false in
  // remote play without the server's address.
  virtual bool accept_server_configuration(qorv_host_api::ProductHost&, const qorv_protocol::ServerConfig&,
                                           double) = 0;

  // The number of the newest input frame the endpoint started for the
  // server since the last take, taken; 0 when none is new or no session
  // sends input frames.
  virtual std::uint64_t take_local_input_frame() = 0;
  // The pilot's controls of this frame as the core sampled them, while a
  // session sends input frames; none otherwise.
  virtual std::optional<qorv_protocol::ControlState> local_control() = 0;
  // The pilot's routed controls of the last update, and the one-frame
  // triggers pressed since the last take (bit 0 new target, bit 1
  // designation, bit 2 deployable operator), which are taken.
  struct PilotInput {
    qorv_protocol::ControlState record{};
    std::uint8_t triggers = 0;
  };
  virtual PilotInput take_pilot_input() = 0;
  // The network asks for the own ship's sonic boom this frame. Nothing the
  // client network receives carries such a request (no server message,
  // replicated ship field or event names one), so the live endpoint never
  // raises it; the relay still plays the boom when it is set. The
  // sonic booms a player hears come from the relay's own cues: the armour
  // watch and the impact facts of the world presentation.
  virtual bool sonic_boom_request() = 0;

  // The default frame of the ship product the client installed; none before
  // one is installed.
  virtual const vevo_daza_dove::PreparedShip* installed_ship() const = 0;

 private:
  std::uint8_t input_route_ = kRouteOpen;
};

}  // namespace qorv_game_product
