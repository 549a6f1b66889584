#include "qorv_server/admission/ticket_wire.h"
