#pragma once
// Runs a parsed world-probe script over the world presentation with the
// scripted relay and host, printing into `out`.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>

#include "output.h"
#include "script.h"

namespace qorv_host_api {
class PhysicsWorld;
}
namespace qorv_game_product {
class WorldPresentation;
namespace world {
struct PublishInput;
}
}  // namespace qorv_game_product

namespace world_probe {

// One probe run: the world presentation, the scripted host and relay, the
// installed ship and the active arena, driven one command at a time. The
// default ship and named arenas are read from `assets` (the runtime asset
// root) when first needed.
class Session {
 public:
  Session(Output& out, std::filesystem::path assets);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // 0 when the command ran; otherwise the exit status that ends the run (a
  // failed update 1, an unreadable or refused asset 2), reported in `out`
  // or on standard error.
  int run(const Command& command);

  // The scripted host's physics calls go to `physics` from now on (the
  // desktop host's, in world-show); without it the host offers none.
  void use_physics(qorv_host_api::PhysicsWorld& physics);

  const qorv_game_product::WorldPresentation& world() const;
  // What the publication reads besides the presentation: the installed
  // ship (when `installed` is on) and the active arena. 2 when the ship
  // cannot be read (reported on standard error).
  std::expected<qorv_game_product::world::PublishInput, int> publish_input();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// 0 when every command ran; the exit status of a run that could not go on
// otherwise (a failed update is reported in `out` and on standard error).
int run_script(std::span<const Command> commands, Output& out, const std::filesystem::path& assets);

}  // namespace world_probe
