#include <stdexcept>

#include "qorv_game_product/frontend/systems_archive.h"

namespace qorv_game_product {
namespace frontend::archive {

std::span<const Subject> subjects() { return {}; }
const Subject& subject(std::size_t) { throw std::logic_error("no archive catalogue"); }
std::string_view category_name(std::uint8_t) { return {}; }
std::string_view category_description(std::uint8_t) { return {}; }
std::size_t category_first(std::uint8_t) { return 0; }
std::size_t category_size(std::uint8_t) { return 0; }
std::string product_identity(std::size_t, const qorv_arena_data::PreparedArena*, const vevo_daza_dove::PreparedShip*) {
  return {};
}
std::optional<CannonResource> cannon_resource(const vevo_daza_dove::PreparedShip&) { return std::nullopt; }

}  // namespace frontend::archive

void SystemsArchive::cycle_state() {}
void SystemsArchive::reset_subject_view() {}
std::size_t SystemsArchive::preferred_focus_index(std::size_t, std::size_t) { return 0; }

}  // namespace qorv_game_product
