/*
 * Converts between a parsed document's Values and the editable Tree, which owns its text and
 * children. One direction copies recursively; the other walks the tree with a stack of its own and
 * drives the same builder as the parser, in the same order: open a container, give a key before
 * each member's value, add, close, and finish once at the root.
 */
#include "qorv_json/tree.h"

#include <utility>

#include "builder.h"
#include "veva_varu/panic.h"
#include "veva_varu/utf8.h"

namespace qorv_json {
namespace {

// Hands back its argument so the check can wrap a string on its way into the builder; bad bytes
// panic instead of giving an error result.
std::string_view valid_utf8(std::string_view text) {
  if (!veva_varu::utf8::is_valid(text)) veva_varu::panic("a JSON tree holds a string that is not UTF-8");
  return text;
}

std::size_t child_count(const Tree& tree) {
  return tree.kind == Kind::Object ? tree.members.size() : tree.kind == Kind::Array ? tree.items.size() : 0;
}

}  // namespace

// Members are unsorted and may repeat, so this scans from the back: of two "z" members the later
// one is found, as in a document.
const Tree* Tree::find(std::string_view key) const {
  if (kind != Kind::Object) return nullptr;
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

Tree* Tree::find(std::string_view key) { return const_cast<Tree*>(std::as_const(*this).find(key)); }

Tree to_tree(const Value& value) {
  Tree tree;
  tree.kind = value.kind();
  tree.boolean = value.boolean();
  tree.text = value.text();
  tree.items.reserve(value.items().size());
  for (const Value item : value.items()) tree.items.push_back(to_tree(item));
  tree.members.reserve(value.members().size());
  for (const Member member : value.members()) tree.members.push_back({std::string(member.key()), to_tree(member.value())});
  return tree;
}

Document to_document(const Tree& tree) {
  Document document;
  detail::Builder builder(document, {});
  // Open containers with the position of the child being built.
  struct Step {
    const Tree* container;
    std::size_t child;
  };
  std::vector<Step> open;
  const Tree* at = &tree;
  for (;;) {
    detail::Node value;
    switch (at->kind) {
      case Kind::Null: break;
      case Kind::Bool: value = detail::Builder::scalar(Kind::Bool, at->boolean); break;
      case Kind::Number: value = builder.kept_text(Kind::Number, at->text); break;
      case Kind::String: value = builder.kept_text(Kind::String, valid_utf8(at->text)); break;
      case Kind::Array:
      case Kind::Object:
        // The walk below goes straight to a container's first child, so an empty one is never
        // pushed.
        if (child_count(*at) == 0) {
          value = detail::Builder::empty(at->kind);
        } else {
          if (at->kind == Kind::Object) {
            builder.open_object();
          } else {
            builder.open_array();
          }
          open.push_back({at, 0});
        }
        break;
    }
    // Equal pointers mean the container was pushed just now and its first child comes next.
    if (open.empty() || open.back().container != at) {
      // A finished value: it joins its container, and containers whose last
      // child it was close in turn.
      for (;;) {
        if (open.empty()) {
          builder.finish(value);
          return document;
        }
        builder.add(value);
        // In [[1],2] the 1 completes the inner array, which then joins the outer one, where child
        // 1 is still to come.
        if (++open.back().child < child_count(*open.back().container)) break;
        open.pop_back();
        value = builder.close();
      }
    }
    const Step& next = open.back();
    if (next.container->kind == Kind::Object) {
      const TreeMember& member = next.container->members[next.child];
      builder.key(builder.kept_text(Kind::String, valid_utf8(member.key)));
      at = &member.value;
    } else {
      at = &next.container->items[next.child];
    }
  }
}

}  // namespace qorv_json
