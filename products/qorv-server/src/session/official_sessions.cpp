#include "qorv_server/session/official_sessions.h"

namespace qorv_server::session {}  // namespace qorv_server::session
