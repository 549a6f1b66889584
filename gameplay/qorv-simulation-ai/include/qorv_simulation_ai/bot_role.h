#pragma once
// The role a bot plays in its team, chosen by the runtime; the team director
// weighs objectives by it.
#include <cstdint>
#include <string_view>

namespace qorv_simulation_ai {

enum class BotRole : std::uint8_t { Builder = 0, Raider = 1, Guardian = 2 };

inline constexpr std::size_t kBotRoles = 3;

// "builder", "raider", "guardian".
std::string_view name(BotRole role);

}  // namespace qorv_simulation_ai
