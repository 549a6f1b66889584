#include "qorv_game_product/world/world_meshes.h"
