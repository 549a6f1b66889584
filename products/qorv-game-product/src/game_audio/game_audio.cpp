// The game's audio scene: pending cues, one-shot voices and semantic slots.
#include "qorv_game_product/game_audio/game_audio.h"
