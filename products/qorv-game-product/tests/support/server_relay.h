#pragma once
// A relay holding what a followed server sent: its lobby state, newest
// world frame and strategic state, and the player slot it assigned; the
// tests set the records they need.
#include <cstdint>
#include <optional>

#include "qorv_game_product/relay/rendered_presentation_relay.h"
#include "qorv_protocol/lobby_state.h"
#include "qorv_protocol/strategic_state.h"
#include "qorv_protocol/world_frame.h"
#include "null_neighbours.h"

namespace qorv_game_product_testing {

class ServerRelay final : public qorv_game_product_testing::NullRelay {
 public:
  std::optional<qorv_protocol::LobbyState> lobby;
  std::optional<qorv_protocol::WorldFrame> frame;
  std::optional<qorv_protocol::StrategicState> strategic;
  std::optional<std::uint32_t> assigned;

  const qorv_protocol::LobbyState* lobby_state() const override { return lobby ? &*lobby : nullptr; }
  const qorv_protocol::WorldFrame* latest_world_frame() const override { return frame ? &*frame : nullptr; }
  const qorv_protocol::StrategicState* latest_strategic_state() const override {
    return strategic ? &*strategic : nullptr;
  }
  std::optional<std::uint32_t> assigned_local_player() override { return assigned; }
};

}  // namespace qorv_game_product_testing
