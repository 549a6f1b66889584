#pragma once
// A JSON tree for tests of the community documents: read from the fixtures,
// changed by dotted path, and written back in many shapes (any key order,
// any white space, escaped solidus, records as arrays). It keeps repeated
// keys and key order exactly as given, so a test can build documents the
// decoders must refuse. Separate from the product's JSON reader on purpose.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace community_test {

struct Json {
  enum class Kind : std::uint8_t { Object, Array, String, Literal };

  Kind kind = Kind::Object;
  // String: the decoded text. Literal: the JSON text as written (a number,
  // true, false or null).
  std::string text;
  std::vector<std::pair<std::string, Json>> members;  // Object, in order
  std::vector<Json> items;                            // Array

  // Declared here and defaulted in the source: Json holds vectors of itself,
  // and the special members must not be generated while Json is incomplete.
  Json();
  Json(const Json&);
  Json(Json&&) noexcept;
  Json& operator=(const Json&);
  Json& operator=(Json&&) noexcept;
  ~Json();

  static Json object() { return {}; }
  static Json array() { return of(Kind::Array, ""); }
  static Json string(std::string_view text) { return of(Kind::String, text); }
  static Json literal(std::string_view text) { return of(Kind::Literal, text); }
  static Json number(std::uint64_t value) { return literal(std::to_string(value)); }

  // The value at a dotted path: member keys, and decimal indexes into arrays
  // ("gameplay.maps.1.id"). Throws std::out_of_range when it is not there.
  Json& at(std::string_view path);
  const Json& at(std::string_view path) const;
  // Replaces the value at `path`, or adds it as the last member of its parent
  // object when the key is new.
  void set(std::string_view path, Json value);
  // Removes the member at `path` (every member with that key).
  void remove(std::string_view path);
  // Appends a member to the object at `path` ("" for the root), even when
  // the key is already there.
  void append(std::string_view path, std::string_view key, Json value);

 private:
  static Json of(Kind kind, std::string_view text) {
    Json out;
    out.kind = kind;
    out.text = text;
    return out;
  }
};

// Reads JSON text; throws std::runtime_error on text it cannot read.
Json parse(std::string_view text);

// How render writes a tree.
struct Style {
  // 0: members in their order; else shuffled by this seed.
  std::uint64_t shuffle_seed = 0;
  // 0: no white space; else random white space between tokens by this seed.
  std::uint64_t whitespace_seed = 0;
  bool escape_solidus = false;  // "/" as "\/"
  bool escape_non_ascii = false;  // every non-ASCII character as \u escapes
  // Objects written as arrays of their values in member order, at these
  // dotted paths ("" is the root, "#" any element of an array:
  // "gameplay.maps.#").
  std::vector<std::string> array_records;
};

std::string render(const Json& value, const Style& style = {});

// A number, true, false or null as written.
inline Json raw(std::string_view literal) { return Json::literal(literal); }

// A change of a document, for tables of rows over one fixture.
using Change = std::function<void(Json&)>;
// Sets the value at `path` (see Json::set).
Change set(std::string path, Json value);
Change set_text(std::string path, std::string text);
Change set_number(std::string path, std::uint64_t value);
// The changes one after the other.
Change all(std::initializer_list<Change> changes);

// The fixtures in tests/data.
std::string fixture_text(std::string_view name);
Json fixture(std::string_view name);

// The committed full configuration, catalogue and claims.
inline constexpr std::string_view kConfigFixture = "community-server.json";
inline constexpr std::string_view kCatalogueFixture = "map-catalogue.json";
inline constexpr std::string_view kClaimsFixture = "join-ticket-claims.json";

}  // namespace community_test
