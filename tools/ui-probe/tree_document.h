#pragma once
// TREE.json, ui-probe's input: a viewport, a density, the document's limits
// and the root's described children, turned into UiDescription values through
// UiScope as an application's describe step would (docs/ui-probe.md).
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qorv_ui/ui_build_error.h"
#include "qorv_ui/ui_description.h"

namespace ui_probe {

using Description = qorv_ui::UiDescription<qorv_ui::UiNoMessage>;

// The limits a document is made with; the official screen's by default.
struct TreeLimits {
  std::uint64_t arena = 256;  // node slots of the retained tree
  std::uint64_t nodes = 256;  // nodes of one description, the root counting as the first
  std::uint64_t depth = 16;   // nested scopes of one description
  std::uint64_t paint = 512;  // paint commands of one paint
};

// The most node slots a tree may ask for: the arena keeps every slot.
inline constexpr std::uint64_t kMaxArena = 65'536;
// The largest viewport side: an unbounded constraint starts one above it.
inline constexpr std::int32_t kMaxViewport = 999'999'999;

struct TreeDocument {
  std::int32_t width = 0;   // viewport pixels, 1 to kMaxViewport
  std::int32_t height = 0;
  qorv_ui::UiDensity density;
  TreeLimits limits;
  std::vector<Description> children;  // the root's
};

// Why a TREE.json gave no description: the file is not a tree (a sentence
// naming the field), or the builder refused what it describes.
using TreeError = std::variant<std::string, qorv_ui::UiBuildError>;

// Reads `json` and describes its children through a root scope that has
// counted the root, with the tree's node and depth limits. The first problem
// in document order ends it.
std::expected<TreeDocument, TreeError> read_tree(std::string_view json);

}  // namespace ui_probe
