#include "qorv_server/session/official_handshake.h"
