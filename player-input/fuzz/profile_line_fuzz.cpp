// Any bytes read as a profile line give a valid input profile: the origin
// and version agree, the selected controller passes the reader's rule, and a
// stored profile written out again reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qorv_player_input/profile.h"

namespace profile = qorv_player_input::profile;
using qorv_player_input::InputProfileOrigin;
using qorv_player_input::PlayerInputProfile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const PlayerInputProfile p = profile::decode_player_input_profile(line);
  if (!p.bindings.validate()) std::abort();
  if (p.selected_controller && !profile::is_controller_id(*p.selected_controller)) std::abort();
  switch (p.origin) {
    case InputProfileOrigin::Stored:
      if (p.version < profile::kOldestVersion || p.version > profile::kNewestVersion) std::abort();
      break;
    case InputProfileOrigin::Rejected:
      if (p.bindings != qorv_player_input::InputBindingProfile::defaults() || p.selected_controller) std::abort();
      if (p.version != 0 && p.version <= profile::kNewestVersion) std::abort();
      return 0;
    default:
      std::abort();
  }
  const std::string again =
      "v11|" + profile::encode_input_fields(p.bindings, p.selected_controller ? std::optional<std::string_view>(
                                                                                   *p.selected_controller)
                                                                             : std::nullopt);
  const PlayerInputProfile back = profile::decode_player_input_profile(again);
  if (back.bindings != p.bindings || back.selected_controller != p.selected_controller) std::abort();
  return 0;
}
