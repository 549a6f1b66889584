// The local pilot's target and the order of designation candidates.
#include "qorv_game_product/controls/target_acquisition.h"
