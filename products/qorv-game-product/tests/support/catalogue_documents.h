#pragma once
// Packaged arena catalogue documents built member by member, so a test can
// add, drop or replace any member of the document or of one entry.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "veva_varu/sha256.h"

namespace qorv_game_product_testing {

// One JSON object: member names and their JSON texts, written in name order.
using JsonObject = std::map<std::string, std::string>;

inline std::string json_string(const std::string& text) { return "\"" + text + "\""; }

inline std::string to_json(const JsonObject& object) {
  std::string out = "{";
  for (const auto& [name, value] : object) {
    if (out.size() > 1) out += ',';
    out += json_string(name) + ":" + value;
  }
  return out + "}";
}

// The lower-case hex SHA-256 of `text`.
inline std::string hex_digest(const std::string& text) {
  return veva_varu::sha256::to_hex(veva_varu::sha256::digest(text));
}

// A valid entry at `order` for arena `id`, whose source is `source` (by
// default "maps/<id>.runtime-arena.json").
inline JsonObject catalogue_entry(std::size_t order, const std::string& id,
                                  const std::optional<std::string>& source = std::nullopt) {
  std::string file = id;
  for (char& c : file) {
    if (c == '/') c = '-';
  }
  file += ".runtime-arena.json";
  return {{"order", std::to_string(order)},
          {"filename", json_string(file)},
          {"arenaId", json_string(id)},
          {"sourceGameplaySha256", json_string(hex_digest("gameplay " + id))},
          {"artifactSha256", json_string(hex_digest("artifact " + id))},
          {"schemaVersion", "1"},
          {"compilerVersion", json_string("arena-compiler-v2")},
          {"generatorVersion", json_string("arena-gen-v2")},
          {"rulesetVersion", json_string("power-grid-v1")},
          {"source", json_string(source ? *source : "maps/" + file)}};
}

struct CatalogueDocument {
  JsonObject header;
  std::vector<JsonObject> maps;
  std::string trailing;  // appended after the document

  std::string text() const {
    JsonObject object = header;
    std::string list = "[";
    for (std::size_t i = 0; i < maps.size(); ++i) list += (i > 0 ? "," : "") + to_json(maps[i]);
    object["maps"] = list + "]";
    return to_json(object) + trailing;
  }
};

// "default-first-then-lexical" over the given arena ids, the first the
// default; every source is "maps/<file>", so the ids after the first must
// already be in order.
inline CatalogueDocument default_first(const std::vector<std::string>& ids) {
  CatalogueDocument document;
  document.header = {{"schemaVersion", "1"},
                     {"order", json_string("default-first-then-lexical")},
                     {"sourceMode", json_string("published")},
                     {"defaultArenaId", json_string(ids.front())}};
  for (std::size_t i = 0; i < ids.size(); ++i) document.maps.push_back(catalogue_entry(i, ids[i]));
  return document;
}

// `count` arenas "arena-000" ... in order, default first, padded with
// trailing white space to `bytes` when given.
inline CatalogueDocument numbered(std::size_t count, std::size_t bytes = 0) {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    ids.push_back("arena-" + std::string(3 - std::min<std::size_t>(3, n.size()), '0') + n);
  }
  CatalogueDocument document = default_first(ids);
  const std::size_t size = document.text().size();
  if (bytes > size) document.trailing = std::string(bytes - size, ' ');
  return document;
}

}  // namespace qorv_game_product_testing
