// The arena launch document's reader on arbitrary bytes: no crash, and an
// accepted document keeps its line rules (absolute paths, a requested path
// whenever the flag asks for one).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qorv_game_product/arena/arena_launch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace al = qorv_game_product::arena_launch;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto launch = al::parse_launch(bytes);
  if (!launch) {
    if (launch.error().kind != al::GameArenaLaunchError::Kind::Invalid) std::abort();
    return 0;
  }
  if (launch->requested > 1 || !al::valid_absolute_path(launch->catalogue_path)) std::abort();
  if (launch->requested == 1 && !launch->requested_path) std::abort();
  if (launch->requested_path && !al::valid_absolute_path(*launch->requested_path)) std::abort();
  return 0;
}
