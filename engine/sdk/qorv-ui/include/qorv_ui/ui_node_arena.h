#pragma once
// The retained interface tree: one UiRetainedNode per described node, kept
// in a fixed-capacity, generation-checked UiNodeArena and addressed by
// UiNodeHandle. The dirty flags record which later stages (measure, place,
// paint, input) must look at a node again.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qorv_ui/ui_description.h"
#include "qorv_ui/ui_geometry.h"

namespace qorv_ui {

struct UiNodeHandle {
  std::uint64_t index = 0;
  std::uint32_t generation = 0;
  bool operator==(const UiNodeHandle&) const = default;
};

// Dirty flag bits of a retained node.
namespace ui_dirty {
inline constexpr std::uint8_t kChildren = 1;        // children must be reconciled
inline constexpr std::uint8_t kMeasure = 2;
inline constexpr std::uint8_t kPlace = 4;
inline constexpr std::uint8_t kPaint = 8;
inline constexpr std::uint8_t kInputGeometry = 16;  // hit testing and clipping; never cleared
inline constexpr std::uint8_t kSemantics = 32;      // semantics and focus; never cleared
inline constexpr std::uint8_t kBehaviour = 64;      // interaction elements; never cleared
inline constexpr std::uint8_t kAll = 0x7f;
inline constexpr std::uint8_t kStructure = 63;      // what a changed child list marks on its parent
}  // namespace ui_dirty

enum class UiReconcileErrorKind : std::uint8_t {
  InvalidCapacity = 0,               // an arena of capacity 0
  ArenaExhausted = 1,                // no free slot: `capacity`
  DescriptionMustBeginWithRoot = 2,
  DuplicateSiblingKey = 3,           // `duplicate` under `parent_key`
  StaleHandle = 4,                   // `handle` is out of range, empty or of another generation
  InvalidRetainedContent = 5,        // `handle`'s content does not fit its kind
};

struct UiReconcileError {
  UiReconcileErrorKind kind = UiReconcileErrorKind::StaleHandle;
  std::uint64_t capacity = 0;
  UiNodeHandle handle;
  std::string duplicate;   // DuplicateSiblingKey: the repeated key
  std::string parent_key;  // DuplicateSiblingKey: its parent's key

  static UiReconcileError of(UiReconcileErrorKind kind) { return {kind, 0, {}, {}, {}}; }
  static UiReconcileError exhausted(std::uint64_t capacity) {
    return {UiReconcileErrorKind::ArenaExhausted, capacity, {}, {}, {}};
  }
  static UiReconcileError stale(UiNodeHandle handle) { return {UiReconcileErrorKind::StaleHandle, 0, handle, {}, {}}; }
  static UiReconcileError invalid_content(UiNodeHandle handle) {
    return {UiReconcileErrorKind::InvalidRetainedContent, 0, handle, {}, {}};
  }
  static UiReconcileError duplicate_key(std::string_view duplicate, std::string_view parent_key) {
    return {UiReconcileErrorKind::DuplicateSiblingKey, 0, {}, std::string(duplicate), std::string(parent_key)};
  }
  std::uint8_t code() const { return static_cast<std::uint8_t>(kind); }
  bool operator==(const UiReconcileError&) const = default;
};

// "ArenaExhausted", "StaleHandle", ...
std::string_view name(UiReconcileErrorKind kind);
// The name and its payload: "ArenaExhausted 4", "StaleHandle 3:2",
// "DuplicateSiblingKey \"a\" \"@root\"", "InvalidCapacity".
std::string detail_string(const UiReconcileError& error);

// Six counters, each saturating at the largest u64.
struct UiReconcileStats {
  std::uint64_t visited = 0;   // described nodes walked, the root counting 1
  std::uint64_t created = 0;   // nodes allocated
  std::uint64_t updated = 0;   // nodes whose update raised dirty flags
  std::uint64_t moved = 0;     // kept children whose position among their siblings changed
  std::uint64_t released = 0;  // nodes freed, descendants included
  std::uint64_t replaced = 0;  // kept keys whose kind changed
  bool operator==(const UiReconcileStats&) const = default;
};

inline void ui_count(std::uint64_t& counter) {
  if (counter != UINT64_MAX) ++counter;
}

template <typename M>
struct UiRetainedNode {
  std::optional<UiNodeHandle> parent;  // absent only for the root
  UiModifier modifier;
  std::vector<UiNodeHandle> children;
  std::optional<UiResolvedModifier> resolved;  // emptied whenever the modifier changes
  UiDensity resolved_for;                      // the density `resolved` was made for
  UiNodeContent content;
  std::uint64_t index = 0;
  std::uint32_t generation = 0;
  UiKey key;
  UiSize measured;
  UiRect bounds;
  std::uint64_t measured_pass = UINT64_MAX;  // none yet
  std::optional<M> activation;
  std::optional<M> drag;
  std::optional<M> third;
  bool explicit_key = false;
  bool hovered = false;
  bool pressed = false;
  bool focused = false;
  UiNodeKind kind = UiNodeKind::Box;
  std::uint8_t dirty = ui_dirty::kAll;

  UiNodeHandle handle() const { return {index, generation}; }

  // The modifier resolved for `density`, from the cache when it was made for
  // exactly this pair.
  const UiResolvedModifier& resolved_modifier(UiDensity density) {
    if (!resolved || !(resolved_for == density)) {
      resolved = modifier.resolve(density);
      resolved_for = density;
    }
    return *resolved;
  }
  // Resolves afresh and refreshes the cache.
  const UiResolvedModifier& resolve_again(UiDensity density) {
    resolved = modifier.resolve(density);
    resolved_for = density;
    return *resolved;
  }
};

template <typename M>
class UiNodeArena {
 public:
  // InvalidCapacity for 0 slots.
  static std::expected<UiNodeArena, UiReconcileError> create(std::uint64_t capacity) {
    if (capacity == 0) return std::unexpected(UiReconcileError::of(UiReconcileErrorKind::InvalidCapacity));
    return UiNodeArena(capacity);
  }

  // A new node made from `description` (its children are not looked at):
  // the most recently freed slot first, else the lowest never used;
  // ArenaExhausted when neither is left. The slot's generation grows by 1.
  std::expected<UiNodeHandle, UiReconcileError> allocate(std::optional<UiNodeHandle> parent,
                                                         const UiDescription<M>& description) {
    std::uint64_t index = 0;
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
    } else if (next_fresh_ < nodes_.size()) {
      index = next_fresh_++;
    } else {
      return std::unexpected(UiReconcileError::exhausted(nodes_.size()));
    }
    const std::uint32_t generation = ++generations_[index];
    nodes_[index].emplace(UiRetainedNode<M>{parent, description.modifier, {}, std::nullopt, UiDensity{},
                                            description.content, index, generation, description.key, UiSize{},
                                            UiRect{}, UINT64_MAX, description.activation, description.drag,
                                            description.third, description.explicit_key, false, false, false,
                                            description.kind, ui_dirty::kAll});
    ui_count(live_nodes_);
    return UiNodeHandle{index, generation};
  }

  // Empties a live node's slot and makes it the next one reused; its
  // generation stays, so old handles turn stale. The node's children are not
  // looked at.
  std::expected<void, UiReconcileError> free(UiNodeHandle handle) {
    if (!live(handle)) return std::unexpected(UiReconcileError::stale(handle));
    nodes_[handle.index].reset();
    free_.push_back(handle.index);
    if (live_nodes_ > 0) --live_nodes_;
    return {};
  }

  bool live(UiNodeHandle handle) const {
    return handle.index < nodes_.size() && nodes_[handle.index] && nodes_[handle.index]->generation == handle.generation;
  }
  // The live node `handle` names, or null.
  UiRetainedNode<M>* get(UiNodeHandle handle) { return live(handle) ? &*nodes_[handle.index] : nullptr; }
  const UiRetainedNode<M>* get(UiNodeHandle handle) const {
    return live(handle) ? &*nodes_[handle.index] : nullptr;
  }
  // The live node `handle` names, or StaleHandle.
  std::expected<UiRetainedNode<M>*, UiReconcileError> node(UiNodeHandle handle) {
    if (UiRetainedNode<M>* n = get(handle)) return n;
    return std::unexpected(UiReconcileError::stale(handle));
  }

  std::uint64_t capacity() const { return nodes_.size(); }
  std::uint64_t live_nodes() const { return live_nodes_; }
  std::uint64_t next_fresh() const { return next_fresh_; }
  std::uint32_t generation_of(std::uint64_t index) const { return index < generations_.size() ? generations_[index] : 0; }

 private:
  explicit UiNodeArena(std::uint64_t capacity) : nodes_(capacity), generations_(capacity, 0) {
    free_.reserve(capacity);
  }

  std::vector<std::optional<UiRetainedNode<M>>> nodes_;
  std::vector<std::uint32_t> generations_;
  std::vector<std::uint64_t> free_;
  std::uint64_t next_fresh_ = 0;
  std::uint64_t live_nodes_ = 0;
};

}  // namespace qorv_ui
