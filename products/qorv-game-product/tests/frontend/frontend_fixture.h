#pragma once
// What the frontend tests share: a client whose input of the next frame a
// test scripts (pressed actions, a pointer, typed text, discovered LAN
// servers, held keys and window focus), and a frontend driven one frame at
// a time with it.
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qorv_game_product/client/client_application.h"
#include "qorv_game_product/frontend/game_frontend.h"
#include "qorv_host_api/host_input_snapshot.h"
#include "../support/null_neighbours.h"

namespace frontend_test {

namespace gp = qorv_game_product;
using gp::InputAction;

inline constexpr std::uint8_t kRelease = qorv_host_api::pointer_flag::kPresent | qorv_host_api::pointer_flag::kReleased;
inline constexpr std::uint8_t kPress = qorv_host_api::pointer_flag::kPresent | qorv_host_api::pointer_flag::kPressed;

class ScriptedClient : public qorv_game_product_testing::NullClient {
 public:
  void press(std::initializer_list<InputAction> actions) { pressed = actions; }
  void press(const std::vector<InputAction>& actions) { pressed = {actions.begin(), actions.end()}; }

  bool action_pressed(InputAction action) override { return pressed.contains(action); }
  float action_value(InputAction action) override {
    const auto held = values.find(action);
    return held == values.end() ? 0.0f : held->second;
  }
  std::optional<gp::PointerState> pointer_state() override { return pointer; }
  std::span<const char32_t> typed_text() override { return {typed.data(), typed.size()}; }
  const qorv_host_api::HostInputSnapshot* input_snapshot() override { return &input; }
  std::span<const qorv_host_api::HostController> input_controllers() const override {
    return input.controller_list();
  }
  // Holds or releases the key with GLFW code `key` until changed again.
  void hold(std::uint32_t key, bool down = true) {
    const std::uint64_t bit = std::uint64_t{1} << (key % 64);
    auto& word = input.held_keys[key / 64];
    word = down ? (word | bit) : (word & ~bit);
  }
  void release_keys() { input.held_keys.fill(0); }
  std::vector<gp::DiscoveredLanServer> lan_servers(std::size_t limit) override {
    std::vector<gp::DiscoveredLanServer> out(servers.begin(), servers.begin() + std::min(limit, servers.size()));
    return out;
  }

  std::set<InputAction> pressed;
  // Held action values (0..1), kept from frame to frame until changed.
  std::map<InputAction, float> values;
  std::optional<gp::PointerState> pointer;
  std::u32string typed;
  std::vector<gp::DiscoveredLanServer> servers;
  // Focused, with no key held.
  qorv_host_api::HostInputSnapshot input{.focused = true};
};

struct Frontend {
  // One frame; the pressed keys, the pointer and the typed text are spent.
  std::optional<gp::FrontendAction> frame(float delta = 1.0f / 60.0f) {
    auto action = front.update(client, nullptr, delta);
    client.pressed.clear();
    client.pointer.reset();
    client.typed.clear();
    return action;
  }
  // `count` arenas in the map selector.
  void arenas(std::size_t count) {
    front.state.arenas.clear();
    for (std::size_t i = 0; i < count; ++i) {
      gp::FrontendArenaEntry entry;
      entry.display = "arena-" + std::to_string(i);
      entry.artifact_sha256.fill(static_cast<std::uint8_t>(i));
      front.state.arenas.push_back(entry);
    }
  }

  gp::GameFrontend front;
  ScriptedClient client;
};

}  // namespace frontend_test
