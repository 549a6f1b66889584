#include "qorv_game_product/world/effect_builders.h"
