#pragma once
// Read-only handles to the values of a parsed qorv_json::Document.
//
// A document stores each value as one 8-byte node (kind, flag, length or
// count, and an offset into the text or to the first child); the children of
// a container lie side by side, an object's as key and value pairs, so
// items()[i] and members()[i] are O(1). Value, Member, Items and Members are
// small handles made on demand (pass them by value or const reference); each
// stays valid exactly as long as its Document and, for numbers and strings
// without escapes, the parsed bytes (whose text they point into).
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace qorv_json {

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

// Kind names for messages ("null", "boolean", "number", "string", "array",
// "object").
std::string_view kind_name(Kind kind);

class Value;
class Member;

namespace detail {

class Builder;

// One stored value: the kind in bits 0-2, a flag in bit 3 (Bool: true; Object:
// a key repeated; an object key: this key repeated) and above them the text
// length or child count. `offset` is, for a number or string, the position
// of its text in the parsed bytes followed by `Core::side`; for a container,
// the index of its first child node.
struct Node {
  static constexpr std::uint32_t kKindMask = 0x7;
  static constexpr std::uint32_t kFlag = 0x8;
  static constexpr int kSizeShift = 4;

  std::uint32_t offset = 0;
  std::uint32_t bits = 0;

  Kind kind() const { return static_cast<Kind>(bits & kKindMask); }
  bool flag() const { return (bits & kFlag) != 0; }
  std::size_t size() const { return bits >> kSizeShift; }
};

// The nodes of one document: a plain array grown with realloc (nodes are
// trivially copyable), so that a large one grows by remapping its pages
// rather than by copying them into a second, larger block.
class NodeArray {
 public:
  NodeArray() = default;
  NodeArray(const NodeArray&) = delete;
  NodeArray& operator=(const NodeArray&) = delete;
  ~NodeArray() { std::free(data_); }

  const Node* data() const { return data_; }
  Node* data() { return data_; }
  std::size_t size() const { return size_; }
  void push_back(Node node) {
    if (size_ == capacity_) grow(size_ + 1);
    data_[size_++] = node;
  }
  // Appends `count` nodes from `first`, which must not lie in this array.
  void append(const Node* first, std::size_t count);
  // Keeps the first `size` nodes (size <= size()).
  void truncate(std::size_t size) { size_ = size; }
  // Room for `capacity` nodes in all; std::bad_alloc when there is none.
  void reserve(std::size_t capacity);

 private:
  void grow(std::size_t needed);

  Node* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Everything a document's handles read; it stays where it is when the
// Document that owns it moves.
struct Core {
  std::string_view input;  // the parsed bytes, borrowed
  std::string side;        // decoded strings (and every text of a tree)
  NodeArray nodes;         // children of every container
  Node root;

  std::string_view text(const Node& node) const {
    const char* at = node.offset < input.size() ? input.data() + node.offset : side.data() + (node.offset - input.size());
    return {at, node.size()};
  }
};

// The children of one container as a random-access range of handles;
// `kStride` nodes per element (2 for an object's key and value).
template <typename Element, std::size_t kStride>
class NodeRange {
 public:
  class iterator {
   public:
    using iterator_concept = std::random_access_iterator_tag;
    using iterator_category = std::input_iterator_tag;
    using value_type = Element;
    using reference = Element;
    using difference_type = std::ptrdiff_t;

    iterator() = default;
    iterator(const Core* core, const Node* at) : core_(core), at_(at) {}

    // Holds the element for operator->.
    struct Arrow {
      Element element;
      const Element* operator->() const { return &element; }
    };

    Element operator*() const { return Element(core_, at_); }
    Arrow operator->() const { return Arrow{**this}; }
    Element operator[](difference_type n) const { return Element(core_, at_ + n * static_cast<difference_type>(kStride)); }
    iterator& operator++() { return *this += 1; }
    iterator operator++(int) { const iterator old = *this; *this += 1; return old; }
    iterator& operator--() { return *this -= 1; }
    iterator operator--(int) { const iterator old = *this; *this -= 1; return old; }
    iterator& operator+=(difference_type n) { at_ += n * static_cast<difference_type>(kStride); return *this; }
    iterator& operator-=(difference_type n) { at_ -= n * static_cast<difference_type>(kStride); return *this; }
    friend iterator operator+(iterator it, difference_type n) { return it += n; }
    friend iterator operator+(difference_type n, iterator it) { return it += n; }
    friend iterator operator-(iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const iterator& a, const iterator& b) {
      return (a.at_ - b.at_) / static_cast<difference_type>(kStride);
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }
    friend auto operator<=>(const iterator& a, const iterator& b) { return a.at_ <=> b.at_; }

   private:
    const Core* core_ = nullptr;
    const Node* at_ = nullptr;
  };

  NodeRange() = default;
  NodeRange(const Core* core, const Node* first, std::size_t size) : core_(core), first_(first), size_(size) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Unchecked, as for a span.
  Element operator[](std::size_t i) const { return Element(core_, first_ + i * kStride); }
  iterator begin() const { return iterator(core_, first_); }
  iterator end() const { return iterator(core_, first_ + size_ * kStride); }

 private:
  const Core* core_ = nullptr;
  const Node* first_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace detail

// An array's elements in document order.
using Items = detail::NodeRange<Value, 1>;
// An object's members sorted by the bytes of their keys, each key once.
using Members = detail::NodeRange<Member, 2>;

class Value {
 public:
  // A null value that belongs to no document.
  Value() = default;

  Kind kind() const { return node_ == nullptr ? Kind::Null : node_->kind(); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::Number; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Bool: its value; false for every other kind.
  bool boolean() const { return is_bool() && node_->flag(); }
  // Number: the decimal text as written ("1E5", "-0", "1e400"). String: the
  // decoded UTF-8 contents (may hold NUL bytes). Empty for other kinds.
  std::string_view text() const { return is_number() || is_string() ? core_->text(*node_) : std::string_view(); }
  // Array: the elements in document order. Empty for other kinds.
  Items items() const { return is_array() ? Items(core_, first_child(), node_->size()) : Items(); }
  // Object: the members sorted by the bytes of their keys, each key once.
  // Empty for other kinds.
  Members members() const;
  // Object: some key appeared more than once (its last value was kept).
  bool repeated_key() const { return is_object() && node_->flag(); }

  // The value of the member with this key (binary search), or nullopt (also
  // for non-objects).
  std::optional<Value> find(std::string_view key) const;
  // Number: its text read as the nearest float, when that float is finite;
  // nullopt for other kinds and for numbers out of the float range.
  std::optional<float> finite_f32() const;

 private:
  friend class Document;
  friend class Member;
  friend class detail::NodeRange<Value, 1>;

  Value(const detail::Core* core, const detail::Node* node) : core_(core), node_(node) {}
  const detail::Node* first_child() const { return core_->nodes.data() + node_->offset; }

  const detail::Core* core_ = nullptr;
  const detail::Node* node_ = nullptr;
};

// One member of an object: its key and its value.
class Member {
 public:
  // The decoded UTF-8 key.
  std::string_view key() const { return core_->text(*key_); }
  Value value() const { return Value(core_, key_ + 1); }
  // This key appeared more than once in its object; value() is the last one.
  bool repeated() const { return key_->flag(); }

 private:
  friend class Value;
  friend class detail::NodeRange<Member, 2>;

  Member(const detail::Core* core, const detail::Node* key) : core_(core), key_(key) {}

  const detail::Core* core_;
  const detail::Node* key_;  // its value node follows it
};

inline Members Value::members() const {
  return is_object() ? Members(core_, first_child(), node_->size()) : Members();
}

}  // namespace qorv_json
