/*
 * Gives the arena tests their input: it reads fixture files, edits them as JSON trees at
 * slash-separated paths, and writes them back as canonical text. An edit splits its path, walks to
 * the parent of the last segment and changes that parent, so the containers above the target must
 * already exist. A path without its leading slash, a missing step on the way or malformed JSON
 * throws. The light helpers apply the same edits to one sample light and return it in a
 * one-element array, ready to replace a module's list.
 */
#include "arena_doc.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "qorv_arena_data/canonical_json.h"
#include "qorv_testing/files.h"

namespace arena_test {
namespace {

std::vector<std::string> segments(std::string_view path) {
  std::vector<std::string> out;
  if (path.empty() || path.front() != '/') throw std::invalid_argument("path must start with /");
  std::size_t start = 1;
  // Running up to and including size() lets a closing slash yield an empty last segment, so "/a/"
  // gives "a" and "". The result therefore has at least one segment, and back() is valid on it.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    out.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

qorv_json::Tree parse_or_throw(std::string_view json) {
  const auto parsed = qorv_json::parse(json);
  if (!parsed) throw std::invalid_argument("bad JSON in test: " + std::string(json));
  return qorv_json::to_tree(parsed->root());
}

qorv_json::Tree& child(qorv_json::Tree& parent, const std::string& segment) {
  // A segment that is not a number, or an index past the end, throws. The append mark "-" works
  // only as the last segment given to set.
  if (parent.is_array()) return parent.items.at(std::stoul(segment));
  for (auto& member : parent.members) {
    if (member.key == segment) return member.value;
  }
  throw std::invalid_argument("no member " + segment);
}

// The parent of the path's last segment.
qorv_json::Tree& parent_of(qorv_json::Tree& root, const std::vector<std::string>& parts) {
  qorv_json::Tree* at = &root;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) at = &child(*at, parts[i]);
  return *at;
}

}  // namespace

qorv_json::Tree load_fixture(std::string_view name) { return parse_or_throw(fixture_text(name)); }

std::string fixture_text(std::string_view name) {
  return qorv_testing::read_text(std::string(QORV_TEST_DATA_DIR) + "/" + std::string(name) + ".runtime-arena.json");
}

std::string default_arena_text() {
  return qorv_testing::read_text(std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json");
}

void set(qorv_json::Tree& root, std::string_view path, std::string_view json) {
  const auto parts = segments(path);
  qorv_json::Tree& parent = parent_of(root, parts);
  qorv_json::Tree value = parse_or_throw(json);
  const std::string& last = parts.back();
  if (parent.is_array()) {
    if (last == "-") {
      parent.items.push_back(std::move(value));
    } else {
      parent.items.at(std::stoul(last)) = std::move(value);
    }
    return;
  }
  if (!parent.is_object()) throw std::invalid_argument("path does not lead into a container");
  // The search needs members sorted by key; inserting at the position it finds keeps them sorted
  // for the next edit.
  auto it = std::lower_bound(parent.members.begin(), parent.members.end(), last,
                             [](const qorv_json::TreeMember& m, const std::string& key) { return m.key < key; });
  if (it != parent.members.end() && it->key == last) {
    it->value = std::move(value);
  } else {
    parent.members.insert(it, qorv_json::TreeMember{last, std::move(value)});
  }
}

void erase(qorv_json::Tree& root, std::string_view path) {
  const auto parts = segments(path);
  qorv_json::Tree& parent = parent_of(root, parts);
  if (parent.is_array()) {
    parent.items.erase(parent.items.begin() + static_cast<std::ptrdiff_t>(std::stoul(parts.back())));
    return;
  }
  // Removing a key that is not there leaves the object as it was.
  std::erase_if(parent.members, [&](const qorv_json::TreeMember& m) { return m.key == parts.back(); });
}

std::string text_of(const qorv_json::Tree& value) {
  std::string out;
  // The temporary document lives until the end of this statement, so its root stays valid while it
  // is written.
  qorv_arena_data::write_canonical(qorv_json::to_document(value).root(), out);
  return out;
}

std::string occupancy_row(int count) {
  std::string out = R"({"kind":"cells","cells":[)";
  for (int column = 0; column < count; ++column) {
    if (column > 0) out += ",";
    out += "[" + std::to_string(column) + ",0]";
  }
  return out + "]}";
}

}  // namespace arena_test

#include "refusal_rows.h"

namespace arena_test {
namespace {
constexpr std::string_view kLight =
    R"({"index":0,"id":"lamp","emitterId":"lamp-emitter","kind":"spot","worldPositionMillimeters":[0,1000,0],)"
    R"("directionPermille":[0,-1000,0],"colorMilli":[1000,900,800],"intensityMilli":2000,"rangeMillimeters":12000,)"
    R"("outerConeCosineMilli":700,"priority":1})";
}  // namespace

std::string light_with(std::string_view member) {
  qorv_json::Tree light = parse_or_throw(kLight);
  const qorv_json::Tree replacement = parse_or_throw("{" + std::string(member) + "}");
  // Several members may be given, separated by commas; each replaces the sample light's member of
  // the same key.
  for (const auto& m : replacement.members) set(light, "/" + m.key, text_of(m.value));
  return "[" + text_of(light) + "]";
}

std::string light_without(std::string_view key) {
  qorv_json::Tree light = parse_or_throw(kLight);
  erase(light, "/" + std::string(key));
  return "[" + text_of(light) + "]";
}

}  // namespace arena_test
