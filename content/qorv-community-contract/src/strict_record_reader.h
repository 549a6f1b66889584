#pragma once
// The strict record reader of the community documents: it maps one parsed
// JSON document onto records with named fields by the community reading rules
// (exact keys, no repeated or unknown key, every required key present, values
// read strictly by kind, a record also accepted as an array of its values in
// table order, enumerations also as an object whose only member is the text
// with the value null).
//
// With strict_record_reader.cpp, the only code of the component that knows
// the JSON reader's types; the document codecs use nothing but this header.
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qorv_json/json.h"

namespace qorv_community_contract::detail {

// One value of a record or list, or the absence of one (a key not given, a
// trailing array value left out, an index past the end).
class Field {
 public:
  Field() = default;
  bool present() const { return present_; }

 private:
  friend class StrictReader;
  friend class Record;
  friend class List;
  explicit Field(qorv_json::Value value) : value_(value), present_(true) {}

  qorv_json::Value value_;  // a handle into the reader's document
  bool present_ = false;
};

// The most keys a record of the community documents has ("safety" has 22).
inline constexpr std::size_t kMaxRecordKeys = 24;

// The fields of one record, indexed like its key table.
class Record {
 public:
  Field at(std::size_t index) const { return index < fields_.size() ? fields_[index] : Field(); }

 private:
  friend class StrictReader;
  std::array<Field, kMaxRecordKeys> fields_{};
};

// The elements of one JSON array, in document order.
class List {
 public:
  std::size_t size() const;
  Field at(std::size_t index) const;

 private:
  friend class StrictReader;
  Field array_;
};

// What a key that may be absent reads as when it holds null.
enum class NullValue : std::uint8_t { Refused, Absent };

// Reads one document. The first violation of the reading rules sticks: ok()
// turns false and every later read answers a default value, so a reader of a
// record can read all its fields and look at ok() once. Out of memory is not
// a violation: it propagates as std::bad_alloc.
class StrictReader {
 public:
  // Parses `bytes` as one JSON value (at most 128 levels deep, valid UTF-8,
  // nothing but white space after it); a failure makes ok() false. The
  // document points into `bytes`: they must outlive the reader and every text
  // view taken from it.
  explicit StrictReader(std::string_view bytes);
  ~StrictReader();
  StrictReader(const StrictReader&) = delete;
  StrictReader& operator=(const StrictReader&) = delete;

  bool ok() const { return ok_; }
  // Records a violation the caller found itself.
  void fail() { ok_ = false; }

  // The document's value (absent when it could not be parsed).
  Field root() const;

  // Opens `field` as a record whose keys, in table order, are `keys`: an
  // object holding each key at most once and no other key, or an array of
  // its values in key order. The first `required` keys must be given; the
  // keys after them may be missing from the object or left out at the end
  // of the array.
  Record record(Field field, std::span<const std::string_view> keys, std::size_t required);
  Record record(Field field, std::span<const std::string_view> keys) { return record(field, keys, keys.size()); }

  // A JSON array.
  List list(Field field);
  // A JSON string, its escapes decoded.
  std::string text(Field field);
  // The same, without a copy: the view lives as long as the reader and the
  // parsed bytes.
  std::string_view text_view(Field field);
  // Absent stays absent; null reads as `null_value` says; otherwise a string.
  std::optional<std::string> optional_text(Field field, NullValue null_value);
  // true or false.
  bool boolean(Field field);
  // A JSON integer (digits only: no sign, fraction or exponent) of at most
  // `max`.
  std::uint64_t unsigned_integer(Field field, std::uint64_t max);
  // The same up to the largest value of T.
  template <std::unsigned_integral T>
  T unsigned_of(Field field) {
    return static_cast<T>(unsigned_integer(field, std::numeric_limits<T>::max()));
  }
  // A JSON integer (an optional minus and digits) in the signed 64-bit range.
  std::int64_t signed_integer(Field field);
  // One of `texts`, given as the text or as an object whose single member has
  // the text as key and null as value; the index of the text in `texts`.
  std::size_t enumeration(Field field, std::span<const std::string_view> texts);

 private:
  // The parsed document; every Field is a handle into it.
  qorv_json::Document document_;
  bool parsed_ = false;
  bool ok_ = true;
};

}  // namespace qorv_community_contract::detail
