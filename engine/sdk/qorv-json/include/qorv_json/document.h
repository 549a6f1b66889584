#pragma once
// The result of reading one JSON document: its values as compact nodes.
#include <memory>

#include "qorv_json/value.h"

namespace qorv_json {

// Owns the values of one parsed document. It borrows the parsed bytes: numbers
// and strings without escapes point into them, so those bytes must outlive
// the Document and every handle taken from it. Moving a Document keeps every
// handle valid; it cannot be copied.
class Document {
 public:
  // An empty document whose root is null.
  Document() = default;

  Value root() const { return core_ == nullptr ? Value() : Value(core_.get(), &core_->root); }

 private:
  friend class detail::Builder;

  std::unique_ptr<detail::Core> core_;
};

}  // namespace qorv_json
