#pragma once
// What a joined probe does in a session besides updating the endpoint: it
// verifies the offered map when it holds that arena, declares ready once
// seated and holds its controls. Also the readers of the arenas and of the
// ship-catalogue identity the hello carries.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "probe.h"

namespace qorv_arena_data {
struct PreparedArena;
}

namespace client_probe {

// The arenas at `paths`, prepared; on failure the exit status, its line
// already written (2 unreadable, 1 refused).
std::expected<std::vector<qorv_arena_data::PreparedArena>, int> read_arenas(const std::vector<std::string>& paths);

// The "sc" of the hello: `given` when set (an identity or none), else the
// artifact identity of `manifest` (default: the shipped ship). On failure the
// exit status, its line already written.
std::expected<std::optional<qp::ShipCatalogueIdentity>, int> ship_catalogue_of(
    const std::optional<std::optional<qp::ShipCatalogueIdentity>>& given, const std::optional<std::string>& manifest);

// The controls --inputs names (none without the flag); on an unknown token
// the exit status, its line already written.
std::expected<std::optional<qp::ControlState>, int> inputs_of(const std::optional<std::string>& list);

class SessionPilot {
 public:
  static constexpr double kMapStatusSeconds = 0.5;

  // `inputs`: the controls to hold once seated, none to send no controls.
  SessionPilot(std::vector<qorv_arena_data::PreparedArena> arenas, bool ready,
               std::optional<qp::ControlState> inputs);
  SessionPilot(SessionPilot&&) noexcept;
  ~SessionPilot();

  // The commands of the next update after `latest` at `now` seconds: the
  // map verified every 0.5 s while its admission is pending and the offer
  // names a held arena; ready once and the controls while seated.
  void command(net::RenderedNetworkCommands& commands, const std::optional<qp::ServerConfig>& latest, double now);

 private:
  std::vector<qorv_arena_data::PreparedArena> arenas_;
  bool ready_;
  std::optional<qp::ControlState> inputs_;
  bool ready_sent_ = false;
  double map_status_due_ = 0.0;
};

}  // namespace client_probe
