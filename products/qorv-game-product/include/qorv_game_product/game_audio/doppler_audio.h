#pragma once
// Doppler fly-by voices.
namespace qorv_game_product::doppler_audio {}
