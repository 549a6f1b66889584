#pragma once
// UiScope<M>: the builder that collects the described children of one node
// and enforces the description's node and depth limits while it does so.
// Every refusal drops what the failed call was given.
#include <concepts>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "qorv_ui/ui_description.h"
#include "qorv_ui/ui_text_field.h"

namespace qorv_ui {

// The key "@<kind name>:<n>" of the n-th child (from 0) added without one;
// Capacity (128) when longer than a key holds.
std::expected<UiKey, UiBuildError> ui_generated_key(UiNodeKind kind, std::uint64_t n);

template <typename M>
class UiScope {
 public:
  // The scope of the root's children. `nodes` is the description's node
  // counter, shared by every nested scope; a root counts itself before its
  // scope is made. InvalidLimits when `node_limit` is 0 or below the count.
  static std::expected<UiScope, UiBuildError> root(std::uint64_t& nodes, std::uint64_t node_limit,
                                                   std::uint64_t depth_limit) {
    if (node_limit == 0 || nodes > node_limit) return std::unexpected(UiBuildError::of(UiBuildErrorKind::InvalidLimits));
    return UiScope(nodes, node_limit, depth_limit, 0);
  }

  // Appends one description: NodeCapacity when the description already holds
  // `node_limit` nodes; the key is the setup's or the generated one.
  std::expected<void, UiBuildError> add(UiNodeSetup<M> setup, UiNodeKind kind, UiNodeContent content,
                                        std::vector<UiDescription<M>> children = {}) {
    if (*nodes_ >= node_limit_) return std::unexpected(UiBuildError::of(UiBuildErrorKind::NodeCapacity, node_limit_));
    ++*nodes_;
    const std::uint64_t n = next_auto_;
    if (next_auto_ != UINT64_MAX) ++next_auto_;
    const bool explicit_key = setup.key.has_value();
    auto key = explicit_key ? std::expected<UiKey, UiBuildError>(*setup.key) : ui_generated_key(kind, n);
    if (!key) return std::unexpected(key.error());
    children_.push_back(UiDescription<M>{std::move(setup.modifier), std::move(children), std::move(content), *key,
                                         std::move(setup.activation), std::move(setup.drag), std::move(setup.third),
                                         explicit_key, kind});
    return {};
  }

  // A text node (kind 7): InvalidTextLines when `options` allow fewer than 1 line.
  std::expected<void, UiBuildError> text(UiNodeSetup<M> setup, std::string_view text, const UiTextOptions& options) {
    auto content = ui_text_content(text, options);
    if (!content) return std::unexpected(content.error());
    return add(std::move(setup), UiNodeKind::Text, std::move(*content));
  }

  // A lines node (kind 10): InvalidLine unless 1 to 256 segments and a
  // positive thickness.
  std::expected<void, UiBuildError> lines(UiNodeSetup<M> setup, std::span<const UiLineSegment> segments,
                                          std::uint32_t colour, float thickness) {
    auto content = ui_lines_content(segments, colour, thickness);
    if (!content) return std::unexpected(content.error());
    return add(std::move(setup), UiNodeKind::Lines, std::move(*content));
  }

  // A box (kind 1) whose children `build` describes in a scope one level
  // deeper (sharing the node counter and limits, numbering its own children
  // from 0). Depth when this scope is already at the depth limit. `build`
  // returns void or std::expected<void, UiBuildError>; its refusal is
  // returned and the box is not added.
  template <typename Build>
    requires std::invocable<Build&, UiScope&>
  std::expected<void, UiBuildError> container(UiNodeSetup<M> setup, UiNodeContent content, Build&& build) {
    if (depth_ >= depth_limit_) return std::unexpected(UiBuildError::of(UiBuildErrorKind::Depth, depth_limit_));
    UiScope nested(*nodes_, node_limit_, depth_limit_, depth_ + 1);
    using Result = std::invoke_result_t<Build&, UiScope&>;
    if constexpr (std::is_void_v<Result>) {
      build(nested);
    } else {
      if (auto built = build(nested); !built) return std::unexpected(built.error());
    }
    return add(std::move(setup), UiNodeKind::Box, std::move(content), std::move(nested.children_));
  }

  // Text entry.
  // An editable text node (kind 7): `text`, with `placeholder` shown while it
  // is empty, the selection and caret, `options`' style and `colours`.
  // InvalidTextSelection unless start <= end <= text length, caret <= text
  // length, each on a character boundary.
  std::expected<void, UiBuildError> editable_text(UiNodeSetup<M> setup, std::string_view text,
                                                  std::string_view placeholder, UiTextSelection selection,
                                                  const UiTextOptions& options, UiEditableTextColours colours = {}) {
    auto content = ui_editable_text_node_content(text, placeholder, selection, options, colours);
    if (!content) return std::unexpected(content.error());
    return add(std::move(setup), UiNodeKind::Text, std::move(*content));
  }

  // A text field: a column keyed "<key>.field" carrying the request's modifier,
  // holding "<key>.label" (the label), "<key>.textbox" (the framed, focusable
  // editable text) and, when there is an error or helper text to show,
  // "<key>.helper". Refusals: a key that cannot be formed, a selection
  // outside the value, Depth at the depth limit, NodeCapacity.
  std::expected<void, UiBuildError> text_field(UiTextFieldSpec request) {
    auto parts = ui_text_field_parts(request);
    if (!parts) return std::unexpected(parts.error());
    if (depth_ >= depth_limit_) return std::unexpected(UiBuildError::of(UiBuildErrorKind::Depth, depth_limit_));
    UiScope nested(*nodes_, node_limit_, depth_limit_, depth_ + 1);
    UiNodeSetup<M> label;
    label.key = parts->label_key;
    if (auto added = nested.add(std::move(label), UiNodeKind::Text, std::move(parts->label)); !added) return added;
    UiNodeSetup<M> textbox;
    textbox.key = parts->textbox_key;
    textbox.modifier = std::move(parts->textbox_modifier);
    if (auto added = nested.add(std::move(textbox), UiNodeKind::Text, std::move(parts->textbox)); !added) return added;
    if (parts->helper) {
      UiNodeSetup<M> helper;
      helper.key = parts->helper_key;
      helper.modifier = std::move(parts->helper_modifier);
      if (auto added = nested.add(std::move(helper), UiNodeKind::Text, std::move(*parts->helper)); !added) return added;
    }
    UiNodeSetup<M> field;
    field.key = parts->field_key;
    field.modifier = std::move(request.modifier);
    return add(std::move(field), UiNodeKind::Column, std::move(parts->column), std::move(nested.children_));
  }

  const std::vector<UiDescription<M>>& children() const { return children_; }
  // Hands the collected descriptions over, leaving this scope empty.
  std::vector<UiDescription<M>> take_children() { return std::move(children_); }
  std::uint64_t node_limit() const { return node_limit_; }
  std::uint64_t depth_limit() const { return depth_limit_; }
  std::uint64_t depth() const { return depth_; }
  // Nodes counted so far in the whole description, the root included.
  std::uint64_t node_count() const { return *nodes_; }

 private:
  UiScope(std::uint64_t& nodes, std::uint64_t node_limit, std::uint64_t depth_limit, std::uint64_t depth)
      : nodes_(&nodes), node_limit_(node_limit), depth_limit_(depth_limit), depth_(depth) {}

  std::vector<UiDescription<M>> children_;
  std::uint64_t* nodes_;
  std::uint64_t node_limit_;
  std::uint64_t depth_limit_;
  std::uint64_t depth_;
  std::uint64_t next_auto_ = 0;
};

}  // namespace qorv_ui
