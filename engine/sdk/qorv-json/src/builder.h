#pragma once
// Assembles a Document from values in document order, for the parser and for
// documents made from trees. The innermost open container writes its children
// straight to the end of the document's nodes, where they stay when it closes:
// most containers (arrays of numbers, records of scalars) hold no container,
// and their children are never copied. When a container opens inside another,
// the outer one's children so far move to one of two shared stacks (elements
// of arrays, key and value pairs of objects), where its later children join
// them; children of an inner container always lie above those of the outer
// ones, so when the outer container closes its children are the top of a
// stack and move to the end of the nodes as one contiguous block.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "qorv_json/document.h"
#include "veva_varu/panic.h"

namespace qorv_json::detail {

class Builder {
 public:
  // Largest text length or child count a node holds; documents of up to this
  // many bytes always fit.
  static constexpr std::size_t kMaxSize = (std::size_t{1} << (32 - Node::kSizeShift)) - 1;

  // Starts `document` over, reading texts of `input` (which must outlive it).
  Builder(Document& document, std::string_view input);

  static Node scalar(Kind kind, bool flag = false) { return make(kind, flag, 0, 0); }
  static Node empty(Kind container) { return make(container, false, 0, 0); }
  // A number or string whose text lies in the input.
  Node input_text(Kind kind, const char* at, std::size_t size) const {
    return make(kind, false, static_cast<std::size_t>(at - core_.input.data()), size);
  }
  // A number or string whose text is copied into the document.
  Node kept_text(Kind kind, std::string_view text);

  // Open containers; the root container is level 1.
  std::size_t depth() const { return frames_.size(); }
  bool in_object() const { return frames_.back().object; }

  void open_array() { open(false); }
  void open_object() { open(true); }
  // The key (a string node) of the next member of the innermost open object.
  void key(Node key) {
    if (frames_.back().in_place) {
      core_.nodes.push_back(key);
    } else {
      members_.push_back(Pair{key, Node()});
    }
  }
  // A finished value: the next element, or the value of the pending member,
  // of the innermost open container.
  void add(Node value) {
    const Frame& frame = frames_.back();
    if (frame.in_place) {
      core_.nodes.push_back(value);
    } else if (frame.object) {
      members_.back().value = value;
    } else {
      elements_.push_back(value);
    }
  }
  // Closes the innermost container and returns it: an array keeps its
  // elements in order; an object's members are sorted by key bytes (stable)
  // and of a repeated key only the last stays, flagged, with the object
  // flagged too.
  Node close();

  void finish(Node root) { core_.root = root; }

 private:
  struct Frame {
    bool object;
    bool in_place;      // children at the end of the nodes, else on a stack
    std::size_t first;  // first child (a node index, or a stack position)
  };
  struct Pair {
    Node key;
    Node value;
  };

  // A node; an offset or size beyond a node's fields is an invariant
  // violation (the parser's size limit rules it out).
  static Node make(Kind kind, bool flag, std::size_t offset, std::size_t size) {
    if (size > kMaxSize || offset > UINT32_MAX) veva_varu::panic("a JSON document holds more than its nodes can address");
    return Node{static_cast<std::uint32_t>(offset),
                static_cast<std::uint32_t>(static_cast<std::uint32_t>(kind) | (flag ? Node::kFlag : 0) |
                                           (size << Node::kSizeShift))};
  }
  void open(bool object);
  // Moves the children of the innermost open container from the nodes to
  // its stack (an object's pending key becomes a pair without a value).
  void spill();
  Node close_object(std::size_t first);

  Core& core_;
  std::vector<Frame> frames_;
  std::vector<Node> elements_;
  std::vector<Pair> members_;
};

}  // namespace qorv_json::detail
