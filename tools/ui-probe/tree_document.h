#pragma once
// TREE.json, ui-probe's input: a viewport, a density, the document's limits
// and the root's described children, turned into UiDescription values through
// UiScope as an application's describe step would (docs/ui-probe.md).
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qorv_ui/ui_build_error.h"
#include "qorv_json/document.h"
#include "qorv_ui/ui_description.h"
#include "qorv_ui/ui_scope.h"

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

// ---- forms, the interactive trees of `ui-probe doc` ----

// The message a form's node sends: the name its "activate" or "drag" field
// gives it.
struct ProbeMessage {
  std::string name;
  bool operator==(const ProbeMessage&) const = default;
};

// The most characters a form's text field may be given as its limit.
inline constexpr std::uint64_t kMaxFieldChars = 4096;

// A text field of a form: its key and character limit (`max`, 64 by default).
struct FormField {
  std::string key;
  std::uint64_t max_chars = 64;
};

// The edit state of the field with this key, or null for an empty field.
using FieldStates = std::function<const qorv_ui::UiTextEditState*(std::string_view key)>;

// A tree as for `layout` (its viewport, density and limits are not read)
// whose nodes may carry "activate" and "drag" names, and text fields.
class Form {
 public:
  // Describes the form's children into `scope`, each text field from its
  // edit state, as an application describes its interface every frame.
  std::expected<void, TreeError> describe(qorv_ui::UiScope<ProbeMessage>& scope, const FieldStates& states) const;
  // The text fields, in document order.
  const std::vector<FormField>& fields() const { return fields_; }

 private:
  friend std::expected<Form, TreeError> read_form(std::string_view json);

  std::unique_ptr<std::string> text_;  // the bytes the parsed values point into
  qorv_json::Document parsed_;
  std::vector<FormField> fields_;
};

// Reads a form and describes it once with empty fields (the official
// screen's limits, 256 nodes and depth 16) to find its problems early.
std::expected<Form, TreeError> read_form(std::string_view json);

}  // namespace ui_probe
