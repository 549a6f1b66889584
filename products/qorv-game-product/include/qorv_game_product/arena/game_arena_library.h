#pragma once
// GameArenaLibrary: the arena library's workers as the application core
// polls them. This null runs nothing and answers nothing.
#include <memory>
#include <optional>

#include "qorv_game_product/arena/game_model_residency.h"

namespace qorv_game_product {

// The library's answer to a retirement poll: nothing yet, a status (success
// or failure) or a prepared retirement (the manifest to retire down to), each
// for the request it was given.
struct RetirementAnswer {
  enum class Kind : std::uint8_t { Nothing, Status, Prepared };
  Kind kind = Kind::Nothing;
  bool success = false;
  std::shared_ptr<const qorv_residency::ResourceManifest> target;
  std::optional<RetirementRequest> request;
};

class GameArenaLibrary {
 public:
  virtual ~GameArenaLibrary() = default;
  // Runs or holds a launch, a preparation, a rebase or a pending result.
  virtual bool busy() const { return false; }
  // Starts (with a request) or polls the retirement worker.
  virtual RetirementAnswer poll_retirement(const std::optional<RetirementRequest>&) { return {}; }
};

}  // namespace qorv_game_product
