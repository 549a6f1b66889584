#pragma once
// GameNetworkError: why a network mode switch or a command submission failed.
#include <cstdint>
#include <string_view>

namespace qorv_game_product {

enum class GameNetworkError : std::uint8_t { Configuration = 0, Client = 1, Authority = 2, Presentation = 3 };

// The variant name ("Configuration", "Client", "Authority", "Presentation").
std::string_view debug_string(GameNetworkError error);
// What went wrong, one lower-case English clause ("the match authority could
// not start").
std::string_view error_text(GameNetworkError error);

}  // namespace qorv_game_product
