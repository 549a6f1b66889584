#include "qorv_game_product/world/strategic_fx.h"
