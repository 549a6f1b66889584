#include "qorv_game_product/arena_presentation/strategic_audio.h"
