#pragma once
// The canonical members that the authority and motion modules contribute to a
// family's encoding.
#include <string>

#include "zeva_rivoz_erazivedi/catalogue_document.h"

namespace zeva_rivoz_erazivedi::progressive {

// `"authority":{...}` with "kind" first and, for a ship, its four texts.
void write_authority_member(std::string& out, const RuntimeLodAuthority& authority);

// `"motion":{...}` with format, carriers and transitions in declared order.
void write_motion_member(std::string& out, const MotionRecord& motion);

}  // namespace zeva_rivoz_erazivedi::progressive
