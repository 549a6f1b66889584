/*
 * Builds a document's node array from the bottom up. close() yields the node of a finished
 * container, ready to be passed to add() for the container around it or to finish() as the root,
 * so a child block has its final place before its parent is stored. A frame's first is a node
 * index while in_place is set and a stack position once spill() has run; code that reads it must
 * check which. Objects with unordered or repeated keys leave the in-place path and are sorted and
 * folded in close_object().
 */
#include "builder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

namespace qorv_json::detail {

// realloc moves nodes as raw bytes, which is valid only for a trivially copyable type.
static_assert(sizeof(Node) == 8 && std::is_trivially_copyable_v<Node>);

// Doubling keeps repeated appends cheap; the maximum covers the first growth, where twice zero is
// still zero.
void NodeArray::grow(std::size_t needed) { reserve(std::max(needed, 2 * capacity_)); }

void NodeArray::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  // Tested before the multiplication below, which could otherwise wrap to a small block.
  if (capacity > SIZE_MAX / sizeof(Node)) throw std::bad_alloc();
  // Held apart from data_: if realloc fails, the old block is still valid and owned by the array.
  void* grown = std::realloc(data_, capacity * sizeof(Node));
  if (grown == nullptr) throw std::bad_alloc();
  data_ = static_cast<Node*>(grown);
  capacity_ = capacity;
}

void NodeArray::append(const Node* first, std::size_t count) {
  if (count > capacity_ - size_) grow(size_ + count);
  std::memcpy(data_ + size_, first, count * sizeof(Node));
  size_ += count;
}

Builder::Builder(Document& document, std::string_view input)
    : core_(*(document.core_ = std::make_unique<Core>())) {
  core_.input = input;
  // Room for one node per 4 bytes of input, which most documents stay below;
  // only pages that nodes fill are ever touched, and a denser document grows
  // the array by remapping (a block this large is mapped on its own).
  core_.nodes.reserve(input.size() / 4 + 16);
}

void Builder::open(bool object) {
  // Only the innermost frame may be in place; otherwise inner children would land among the outer
  // ones. The spill also has to come before the new frame records nodes.size().
  if (!frames_.empty() && frames_.back().in_place) spill();
  frames_.push_back(Frame{object, true, core_.nodes.size()});
}

void Builder::spill() {
  Frame& frame = frames_.back();
  const Node* const children = core_.nodes.data() + frame.first;
  const std::size_t count = core_.nodes.size() - frame.first;
  if (frame.object) {
    const std::size_t first = members_.size();
    // An odd count means a key is waiting for the container being opened: k1, v1, k2 become (k1,
    // v1) and (k2, null), and add() later fills in the null.
    for (std::size_t i = 0; i < count; i += 2) members_.push_back(Pair{children[i], i + 1 < count ? children[i + 1] : Node()});
    frame.first = first;
  } else {
    const std::size_t first = elements_.size();
    elements_.insert(elements_.end(), children, children + count);
    frame.first = first;
  }
  // Cut only after the copy, because children points into these nodes.
  core_.nodes.truncate(core_.nodes.size() - count);
  frame.in_place = false;
}

Node Builder::kept_text(Kind kind, std::string_view text) {
  // Offsets from input.size() upwards mean side text: with 100 input bytes and 20 side bytes the
  // new text starts at 120.
  const std::size_t offset = core_.input.size() + core_.side.size();
  core_.side.append(text);
  return make(kind, false, offset, text.size());
}

Node Builder::close() {
  Frame& frame = frames_.back();
  if (frame.in_place) {
    const std::size_t count = core_.nodes.size() - frame.first;
    if (!frame.object) {
      const Node array = count == 0 ? empty(Kind::Array) : make(Kind::Array, false, frame.first, count);
      frames_.pop_back();
      return array;
    }
    // Keys already in strictly increasing order (the usual case) stay where
    // they are; anything else is sorted and folded on the stack.
    const Node* const pairs = core_.nodes.data() + frame.first;
    bool ordered = true;
    // Equal keys also count as unordered, which sends them to the folding step.
    for (std::size_t i = 2; i < count && ordered; i += 2) ordered = core_.text(pairs[i - 2]) < core_.text(pairs[i]);
    if (ordered) {
      const Node object = count == 0 ? empty(Kind::Object) : make(Kind::Object, false, frame.first, count / 2);
      frames_.pop_back();
      return object;
    }
    // Changes frame.first to a stack position, which the code below relies on.
    spill();
  }
  // Copied out because pop_back() ends the life of the frame reference.
  const std::size_t first = frame.first;
  const bool object = frame.object;
  frames_.pop_back();
  if (object) return close_object(first);
  const auto begin = elements_.begin() + static_cast<std::ptrdiff_t>(first);
  const std::size_t count = static_cast<std::size_t>(elements_.end() - begin);
  if (count == 0) return empty(Kind::Array);
  const std::size_t at = core_.nodes.size();
  core_.nodes.append(elements_.data() + first, count);
  elements_.erase(begin, elements_.end());
  return make(Kind::Array, false, at, count);
}

Node Builder::close_object(std::size_t first) {
  const auto begin = members_.begin() + static_cast<std::ptrdiff_t>(first);
  const auto key_less = [this](const Pair& a, const Pair& b) { return core_.text(a.key) < core_.text(b.key); };
  // Documents usually arrive in key order.
  if (!std::is_sorted(begin, members_.end(), key_less)) std::stable_sort(begin, members_.end(), key_less);
  bool repeated = false;
  std::size_t kept = first;
  for (std::size_t i = first; i < members_.size(); ++i) {
    // For sorted a:1, a:2, b:3 the second a overwrites the first and is flagged, then b takes the
    // next slot, leaving two members. The stable sort makes the last value written the one that
    // stays.
    if (kept > first && core_.text(members_[kept - 1].key) == core_.text(members_[i].key)) {
      members_[kept - 1] = members_[i];
      members_[kept - 1].key.bits |= Node::kFlag;
      repeated = true;
    } else {
      members_[kept++] = members_[i];
    }
  }
  const std::size_t count = kept - first;
  if (count == 0) return empty(Kind::Object);
  const std::size_t at = core_.nodes.size();
  for (std::size_t i = first; i < kept; ++i) {
    // Key and value must be adjacent, since Member::value() reads the node after the key.
    core_.nodes.push_back(members_[i].key);
    core_.nodes.push_back(members_[i].value);
  }
  // Drops the slots left over from folding as well, so the outer object's pairs are on top again.
  members_.erase(begin, members_.end());
  return make(Kind::Object, repeated, at, count);
}

}  // namespace qorv_json::detail
