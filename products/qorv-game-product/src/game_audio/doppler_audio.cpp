// Doppler fly-by voices.
#include "qorv_game_product/game_audio/doppler_audio.h"
