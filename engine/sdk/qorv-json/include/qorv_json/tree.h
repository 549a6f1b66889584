#pragma once
// An editable JSON value that owns all of its parts, for programs that build
// or change documents (generators, tests) and then read them as a Document,
// for instance to write their canonical text. Not used when reading input.
#include <string>
#include <string_view>
#include <vector>

#include "qorv_json/document.h"
#include "qorv_json/value.h"

namespace qorv_json {

struct TreeMember;

struct Tree {
  Kind kind = Kind::Null;
  bool boolean = false;
  // Number: the decimal text in JSON's grammar. String: UTF-8 contents.
  std::string text;
  std::vector<Tree> items;          // Array elements in order.
  std::vector<TreeMember> members;  // Object members, in any order.

  bool is_null() const { return kind == Kind::Null; }
  bool is_bool() const { return kind == Kind::Bool; }
  bool is_number() const { return kind == Kind::Number; }
  bool is_string() const { return kind == Kind::String; }
  bool is_array() const { return kind == Kind::Array; }
  bool is_object() const { return kind == Kind::Object; }

  // The value of the last member with this key, or nullptr (also for
  // non-objects).
  const Tree* find(std::string_view key) const;
  Tree* find(std::string_view key);
};

struct TreeMember {
  std::string key;
  Tree value;
};

// The tree of a document's value; members come in key order.
Tree to_tree(const Value& value);

// The document of a tree, as parse would read the tree written out as JSON:
// members sorted by key bytes, of a repeated key the last one kept and
// flagged. Texts are copied; the document does not refer to the tree. A key or
// string that is not valid UTF-8 is an invariant violation.
Document to_document(const Tree& tree);

}  // namespace qorv_json
