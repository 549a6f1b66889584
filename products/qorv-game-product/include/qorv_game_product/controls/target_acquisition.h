#pragma once
// The local pilot's target and the order of designation candidates.
namespace qorv_game_product::game_controls {}
