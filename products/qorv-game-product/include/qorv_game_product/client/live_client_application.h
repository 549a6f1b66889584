#pragma once
// LiveClientApplication: the client core (qorv_client::ClientApplication)
// behind the interface the application core drives. It answers the map
// questions of the per-frame order from the core's map control and passes
// the input route on as the core's input override.
#include <memory>
#include <optional>
#include <string>

#include "qorv_game_product/client/client_application.h"

namespace qorv_client {
class ClientApplication;
}

namespace qorv_game_product {

class LiveClientApplication final : public ClientApplication {
 public:
  LiveClientApplication();
  ~LiveClientApplication() override;

  // The game's profile carries no input bindings yet, so the core reads the
  // stored profile itself.
  std::expected<void, std::uint32_t> initialize(qorv_host_api::ProductHost& host, const PlayerProfile&) override;
  // Replaces the selected controller, keeping the bindings the core holds.
  void apply_player_input_settings(const PlayerSettings&, const PlayerInputProfile& input) override;
  // Nothing until initialized (launches that leave the client core out
  // still run their frames) and after shutdown.
  std::expected<void, std::uint32_t> update(qorv_host_api::ProductHost& host, double time, float delta) override;
  bool configure_rendered_network(qorv_host_api::ProductHost& host,
                                  const qorv_client_network::RenderedNetworkConfig& config) override;
  void retire_rendered_network(qorv_host_api::ProductHost& host) override;
  void shutdown() override;

  bool action_pressed(InputAction action) override;
  bool action_held(InputAction action) override;
  float action_value(InputAction action) override;
  // From the input snapshot of the core's last update.
  std::optional<PointerPress> pointer_press() override;
  std::optional<PointerState> pointer_state() override;
  const qorv_host_api::HostInputSnapshot* input_snapshot() override;
  std::span<const char32_t> typed_text() override;
  std::span<const qorv_host_api::HostController> input_controllers() const override;
  std::optional<qorv_player_input::ControllerFamily> active_controller() const override;
  std::vector<DiscoveredLanServer> lan_servers(std::size_t limit) override;
  std::uint8_t connection_state() override;
  LinkHealth link_health() override;
  std::optional<OfficialLinkFigures> official_link_figures() override;
  // With an offer: the map phase as the code, confirmed once the map is
  // verified or admitted.
  std::optional<MapStatus> map_status() override;
  const qorv_protocol::MapOffer* offered_map() override;
  bool map_resend_due() override;
  // The core's endpoint never holds its sends back.
  bool endpoint_suspended() override { return false; }
  // Hands the core's stored report to the endpoint's next send when the
  // command asks for the map status, and the command's lobby requests.
  void store_outgoing_command(const LiveCommand& command) override;
  // Stores the report on the offered map with the offer's digests; ignored
  // without an offer, and for a kind or reason the map admission refuses.
  void submit_map_report(const MapAdmissionReport& report) override;
  bool preinstalled_map_matches_arena(const GameArenaCandidate& candidate, const MapStatus&) override;
  bool downloaded_map_matches_arena(const GameArenaCandidate& candidate, const MapStatus&) override;
  // The prepared package of a Ready acquisition of the offered map.
  const qorv_arena_data::PreparedArena* ready_downloaded_map() override;
  bool confirm_active_map(qorv_host_api::ProductHost& host, const qorv_protocol::MapOffer& active) override;

  std::optional<qorv_client_network::RenderedNetworkEvent> take_network_event() override;
  bool accept_server_configuration(qorv_host_api::ProductHost& host, const qorv_protocol::ServerConfig& config,
                                   double time) override;
  // The newest frame of the trusted session's input history, handed once.
  std::uint64_t take_local_input_frame() override;
  std::optional<qorv_protocol::ControlState> local_control() override;
  PilotInput take_pilot_input() override;
  // Nothing the client network receives asks for a sonic boom.
  bool sonic_boom_request() override { return false; }
  // The core runtime's ship, installed by initialization.
  const vevo_daza_dove::PreparedShip* installed_ship() const override;

  qorv_client::ClientApplication& core() { return *core_; }

 private:
  std::unique_ptr<qorv_client::ClientApplication> core_;
  // The host of the last call that had one; shutdown reaches the host
  // through it.
  qorv_host_api::ProductHost* host_ = nullptr;
  bool running_ = false;
  // The host text of the configured remote server, in remote modes.
  std::optional<std::string> remote_address_;
  // The input frame number the last take handed out.
  std::uint64_t handed_input_frame_ = 0;
};

}  // namespace qorv_game_product
