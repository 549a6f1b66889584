// The editor preview's selection: the outside editor writes the stable id
// of its selected module into the selection file; the preview looks the id
// up among the arena's modules and highlights that module.
#include <string_view>

#include "qorv_arena_data/modules.h"
#include "qorv_game_product/match_ui/primitives.h"
#include "qorv_game_product/tooling/game_tooling.h"
#include "qorv_host_api/product_host.h"
#include "veva_varu/utf8.h"

namespace qorv_game_product {
namespace {

// The selection the file names: its UTF-8 text without surrounding white
// space, 1 to 4,095 bytes; none for an absent, unreadable, invalid or
// blank file.
std::optional<std::string_view> read_selection(qorv_host_api::ProductHost& host,
                                               veva_varu::BoundedVec<std::uint8_t>& buffer) {
  if (buffer.capacity() != tooling::kSelectionBytes) {
    buffer = veva_varu::BoundedVec<std::uint8_t>::with_capacity(tooling::kSelectionBytes);
  }
  const auto read = host.read_resource(qorv_host_api::HostResourceRequest{std::nullopt, tooling::kSelectionResource},
                                       buffer);
  if (!read || *read != qorv_host_api::ResourceRead::Read) return std::nullopt;
  const std::string_view bytes(reinterpret_cast<const char*>(buffer.data()), buffer.size());
  if (!veva_varu::utf8::is_valid(bytes)) return std::nullopt;
  const std::string_view text = match_ui::trim_white_space(bytes);
  if (text.empty() || text.size() >= tooling::kSelectionBytes) return std::nullopt;
  return text;
}

}  // namespace

bool GameTooling::poll_editor_selection(qorv_host_api::ProductHost& host,
                                        std::span<const qorv_arena_data::ArenaModule> modules, float delta) {
  if (!selection || mode != ToolingMode::Editor) return false;
  selection_timer += delta;
  if (selection_timer < tooling::kSelectionPeriodSeconds) return false;
  selection_timer = 0.0f;

  const std::optional<std::string_view> text = read_selection(host, selection_buffer);
  if (selection_reported && text.has_value() == selection_text.has_value() && (!text || *text == *selection_text)) {
    return false;
  }
  selection_reported = true;
  selection_matched = false;
  selected_module = 0;
  if (text) {
    for (const qorv_arena_data::ArenaModule& module : modules) {
      if (module.id == *text) {
        selection_matched = true;
        selected_module = module.index;
        break;
      }
    }
    selection_text.emplace(*text);
  } else {
    selection_text.reset();
  }
  tooling::log(host, "[preview] selection stableId=" + std::string(text.value_or("none")) + " moduleIndex=" +
                         (selection_matched ? std::to_string(selected_module) : std::string("-1")));
  return true;
}

}  // namespace qorv_game_product
