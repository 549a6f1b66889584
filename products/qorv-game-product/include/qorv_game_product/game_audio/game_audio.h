#pragma once
// The game's audio scene: pending cues, one-shot voices and semantic slots.
namespace qorv_game_product::game_audio {}
