/*
 * Gives each bot role its lowercase name, with "unknown" for values outside the enum.
 */
#include "qorv_simulation_ai/bot_role.h"

namespace qorv_simulation_ai {

std::string_view name(BotRole role) {
  switch (role) {
    case BotRole::Builder: return "builder";
    case BotRole::Raider: return "raider";
    case BotRole::Guardian: return "guardian";
  }
  return "unknown";
}

}  // namespace qorv_simulation_ai
