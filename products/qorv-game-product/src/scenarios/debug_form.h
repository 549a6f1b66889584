#pragma once
// The debug form the scenario lines print records in: the type's name, a
// blank and its fields in braces as "name: value" pairs separated by ", ",
// with a blank inside each brace; an optional value as Some(value) or None;
// an array as its elements in square brackets separated by ", ". Values
// print as the scenario lines print them (scenario_text.h).
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "scenario_text.h"

namespace qorv_game_product::scenario_text {

// One value in debug form: optional values and arrays by their elements.
template <typename T>
void append_debug(std::string& out, const T& value) {
  append(out, value);
}
template <typename T>
void append_debug(std::string& out, const std::optional<T>& value) {
  if (!value) {
    out += "None";
    return;
  }
  out += "Some(";
  append_debug(out, *value);
  out += ')';
}
template <typename T, std::size_t N>
void append_debug(std::string& out, const std::array<T, N>& values) {
  out += '[';
  for (std::size_t i = 0; i < N; ++i) {
    if (i != 0) out += ", ";
    append_debug(out, values[i]);
  }
  out += ']';
}

template <typename T>
std::string debug(const T& value) {
  std::string out;
  append_debug(out, value);
  return out;
}

// Builds one record's form field by field.
class DebugForm {
 public:
  explicit DebugForm(std::string_view type) : out_(type) {}
  template <typename T>
  DebugForm& field(std::string_view name, const T& value) {
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    append_debug(out_, value);
    return *this;
  }
  // A field whose value is already in its form (an enumerator's name).
  DebugForm& raw(std::string_view name, std::string_view value) {
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    out_ += value;
    return *this;
  }
  std::string done() {
    out_ += first_ ? " {}" : " }";
    return std::move(out_);
  }

 private:
  std::string out_;
  bool first_ = true;
};

}  // namespace qorv_game_product::scenario_text
