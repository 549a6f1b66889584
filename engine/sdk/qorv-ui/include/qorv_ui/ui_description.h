#pragma once
// UiDescription<M>: one described node of an interface, generic over the
// application's message type M, and the node setup handed to the builder.
#include <optional>
#include <vector>

#include "qorv_ui/ui_key.h"
#include "qorv_ui/ui_modifier.h"
#include "qorv_ui/ui_node_content.h"

namespace qorv_ui {

// The message type of documents whose nodes send nothing.
struct UiNoMessage {
  bool operator==(const UiNoMessage&) const = default;
};

template <typename M>
struct UiDescription {
  UiModifier modifier;
  std::vector<UiDescription> children;
  UiNodeContent content;
  UiKey key;
  std::optional<M> activation;  // sent when the node is activated
  std::optional<M> drag;        // sent while the node is dragged
  std::optional<M> third;       // stored and compared, read by no rule of the toolkit
  bool explicit_key = false;    // false when the builder generated the key
  UiNodeKind kind = UiNodeKind::Box;
};

// What the builder is given for one node.
template <typename M>
struct UiNodeSetup {
  std::optional<UiKey> key;  // generated from the kind and position when absent
  UiModifier modifier;
  std::optional<M> activation;
  std::optional<M> drag;
  std::optional<M> third;
};

}  // namespace qorv_ui
