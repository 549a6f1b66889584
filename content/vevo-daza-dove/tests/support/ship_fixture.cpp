/*
 * Turns the JSON text of the shipped manifest into an editable tree, applies test edits by path
 * and writes the result back as canonical bytes for admission. The path edits share one walk that
 * throws on a missing key or position, so a mistyped test path fails loudly instead of testing
 * nothing. The artifact identity is put in while the bytes are written, but the two collision
 * renewals write into the tree when called. Call those after the edits they depend on, since later
 * edits are not reflected.
 */
#include "ship_fixture.h"

#include <charconv>
#include <stdexcept>

#include "qorv_json/json.h"
#include "qorv_testing/files.h"
#include "vevo_daza_dove/document.h"
#include "vevo_daza_dove/gameplay_collision.h"
#include "vevo_daza_dove/model_reader.h"

namespace ship_fixture {
namespace {

using vevo_daza_dove::canonical::CanonicalKind;

// An empty path yields no segments, which is how at("") reaches the root. "a//b" yields an empty
// middle segment, while the trailing slash of "a/" adds none. The views point into the caller's
// text and must not outlive it.
std::vector<std::string_view> split(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const auto slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

std::size_t index_of(std::string_view segment) {
  std::size_t i = 0;
  const auto r = std::from_chars(segment.data(), segment.data() + segment.size(), i);
  // Both checks are needed: "x" fails to parse at all, while "1x" parses as 1 and is caught only
  // because the end pointer stops before the segment does.
  if (r.ec != std::errc() || r.ptr != segment.data() + segment.size()) {
    throw std::invalid_argument("not an array position: " + std::string(segment));
  }
  return i;
}

// The reference points into the parent's own storage, so do not hold it across an edit that adds,
// removes or reorders siblings.
CanonicalValue& child(CanonicalValue& parent, std::string_view segment) {
  if (parent.kind == CanonicalKind::Array) {
    const std::size_t i = index_of(segment);
    if (i >= parent.items.size()) throw std::out_of_range("no element " + std::string(segment));
    return parent.items[i];
  }
  CanonicalValue* v = parent.find(segment);
  if (v == nullptr) throw std::out_of_range("no member " + std::string(segment));
  return *v;
}

// The container holding the last segment of `path`, and that segment.
std::pair<CanonicalValue*, std::string_view> parent_of(CanonicalValue& root, std::string_view path) {
  auto parts = split(path);
  // The root has no container, so set and remove with an empty path end here; back() below needs
  // at least one segment.
  if (parts.empty()) throw std::invalid_argument("empty path");
  CanonicalValue* v = &root;
  // Stops one short: for "bounds/maximum" it resolves "bounds" and returns "maximum" unchecked,
  // which lets set_value add a key that does not exist yet.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) v = &child(*v, parts[i]);
  return {v, parts.back()};
}

// Reads a strict subtree with `read` through the general reader, as admission
// would.
template <typename Read>
auto read_general(const CanonicalValue& value, Read read) {
  // The typed readers take a node of the general parser, not a CanonicalValue, hence the detour
  // through text.
  const std::string bytes = vevo_daza_dove::canonical::canonical_bytes(value);
  const auto parsed = qorv_json::parse(bytes);
  if (!parsed) throw std::runtime_error("subtree is not JSON");
  return read(parsed->root());
}

}  // namespace

std::string golden_manifest_path() {
  return std::string(QORV_SOURCE_DIR) + "/assets/models/ship/re-d2-erozivadev/ship.runtime.json";
}

std::string golden_manifest_text() { return qorv_testing::read_text(golden_manifest_path()); }

CanonicalValue json(std::string_view text) {
  vevo_daza_dove::canonical::Parser parser(text);
  auto v = parser.value();
  // The second test rejects leftovers, so "1 2" throws although its first value parses.
  if (!v || !parser.at_end_after_whitespace()) throw std::invalid_argument("bad JSON in test: " + std::string(text));
  return std::move(*v);
}

// Reads and parses the file anew on each call, so edits to one Manifest cannot leak into another.
Manifest Manifest::golden() { return Manifest(json(golden_manifest_text())); }

CanonicalValue& Manifest::at(std::string_view path) {
  CanonicalValue* v = &root_;
  for (const auto part : split(path)) v = &child(*v, part);
  return *v;
}

Manifest& Manifest::set(std::string_view path, std::string_view json_text) { return set_value(path, json(json_text)); }

// Bypasses the parser, so the text needs no JSON quotes or escapes, unlike the argument of set().
Manifest& Manifest::set_text(std::string_view path, std::string_view text) { return set_value(path, text_value(text)); }

Manifest& Manifest::set_value(std::string_view path, CanonicalValue value) {
  auto [parent, last] = parent_of(root_, path);
  if (parent->kind == CanonicalKind::Array) {
    const std::size_t i = index_of(last);
    // With three elements, position 3 appends and position 4 falls through to child(), which
    // throws.
    if (i == parent->items.size()) {
      parent->items.push_back(std::move(value));
    } else {
      child(*parent, last) = std::move(value);
    }
  } else if (CanonicalValue* existing = parent->find(last)) {
    *existing = std::move(value);
  } else {
    parent->members.push_back({std::string(last), std::move(value)});
  }
  return *this;
}

Manifest& Manifest::append(std::string_view path, CanonicalValue value) {
  at(path).items.push_back(std::move(value));
  return *this;
}

Manifest& Manifest::grow(std::string_view path, std::size_t index, std::size_t size) {
  auto& items = at(path).items;
  // Must be a copy: push_back below may move the elements and leave a reference dangling. Growing
  // two elements to four from one with id "a" adds "a-copy-0" and "a-copy-1"; an array already
  // long enough stays as it is.
  const CanonicalValue original = items.at(index);
  for (std::size_t n = 0; items.size() < size; ++n) {
    CanonicalValue copy = original;
    if (CanonicalValue* id = copy.find("id")) id->text += "-copy-" + std::to_string(n);
    items.push_back(std::move(copy));
  }
  return *this;
}

Manifest& Manifest::remove(std::string_view path) {
  auto [parent, last] = parent_of(root_, path);
  if (parent->kind == CanonicalKind::Array) {
    const std::size_t i = index_of(last);
    // Later elements move down by one, so chained removals by position should go from the highest
    // to the lowest.
    parent->items.erase(parent->items.begin() + static_cast<std::ptrdiff_t>(i));
    return *this;
  }
  auto& members = parent->members;
  const auto it = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.key == last; });
  if (it == members.end()) throw std::out_of_range("no member " + std::string(last));
  members.erase(it);
  return *this;
}

Manifest& Manifest::move_to_front(std::string_view path, std::string_view key) {
  auto& members = at(path).members;
  const auto it = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.key == key; });
  if (it == members.end()) throw std::out_of_range("no member " + std::string(key));
  // Rotating a one-element range keeps the others in order: moving c in a, b, c gives c, a, b.
  std::rotate(members.begin(), it, it + 1);
  return *this;
}

Manifest& Manifest::renew_product_identity() {
  const auto product = read_general(at("gameplayCollision"), vevo_daza_dove::model::read_gameplay_collision);
  if (!product) throw std::runtime_error("gameplayCollision cannot be read");
  return set_text("gameplayCollision/productIdentity",
                  vevo_daza_dove::gameplay_collision::gameplay_collision_identity(*product));
}

// Call this before renew_product_identity() when both are wanted, because that identity is
// computed from the section this one edits.
Manifest& Manifest::renew_shield_radius() {
  const auto product = read_general(at("gameplayCollision"), vevo_daza_dove::model::read_gameplay_collision);
  if (!product) throw std::runtime_error("gameplayCollision cannot be read");
  const auto radius = vevo_daza_dove::gameplay_collision::required_shield_radius_millimeters(
      product->shapes, product->shield_surface.hull_margin_permille);
  if (!radius) throw std::runtime_error("the boxes admit no radius");
  return set("gameplayCollision/shieldSurface/radiusMillimeters", std::to_string(*radius));
}

namespace {

void write_reversed(const CanonicalValue& v, int depth, std::string& out) {
  const auto indent = [&](int d) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(d) * 4, ' ');
  };
  switch (v.kind) {
    case CanonicalKind::Array:
      out.push_back('[');
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i > 0) out.push_back(',');
        indent(depth + 1);
        write_reversed(v.items[i], depth + 1, out);
      }
      if (!v.items.empty()) indent(depth);
      out.push_back(']');
      return;
    case CanonicalKind::Object:
      out.push_back('{');
      // Testing before decrementing lets an unsigned index count down to 0: three members are
      // visited as 2, 1, 0. The first one visited is the last in the document, so the comma test
      // below skips exactly that one. Arrays keep their order, which carries meaning in JSON.
      for (std::size_t i = v.members.size(); i-- > 0;) {
        if (i + 1 < v.members.size()) out.push_back(',');
        indent(depth + 1);
        vevo_daza_dove::canonical::write_string(v.members[i].key, out);
        out.append(" : ");
        write_reversed(v.members[i].value, depth + 1, out);
      }
      if (!v.members.empty()) indent(depth);
      out.push_back('}');
      return;
    default:
      vevo_daza_dove::canonical::write_value(v, out);
  }
}

}  // namespace

std::string reindented_reversed(const CanonicalValue& root) {
  std::string out;
  write_reversed(root, 0, out);
  out.append("\r\n");
  return out;
}

// Stops after the typed reading and does not go through prepare(), so no section rule is checked
// here.
vevo_daza_dove::ShipManifest golden_typed() {
  const std::string text = golden_manifest_text();
  const auto general = qorv_json::parse(text);
  if (!general) throw std::runtime_error("golden manifest is not JSON");
  auto manifest = vevo_daza_dove::model::read_manifest(general->root());
  if (!manifest) throw std::runtime_error("golden manifest cannot be read");
  return std::move(*manifest);
}

CanonicalValue text_value(std::string_view text) {
  CanonicalValue v;
  v.kind = CanonicalKind::String;
  v.text = std::string(text);
  return v;
}

std::string artifact_id_of(const CanonicalValue& root) {
  CanonicalValue copy = root;
  const auto identity = vevo_daza_dove::document::semantic_identity(copy);
  if (!identity) throw std::runtime_error("document has no artifact identity to renew");
  return vevo_daza_dove::document::to_hex(*identity);
}

std::string Manifest::bytes() const {
  // A missing or non-string "artifactID" is written out as it stands, so a test of that fault
  // still meets it at admission.
  if (!renew_artifact_ || root_.find("artifactID") == nullptr ||
      root_.find("artifactID")->kind != CanonicalKind::String) {
    return vevo_daza_dove::canonical::canonical_bytes(root_);
  }
  CanonicalValue copy = root_;
  // Only the copy gets the new identity. root_ keeps its old text, so at("artifactID") still shows
  // the value from before the renewal.
  copy.find("artifactID")->text = artifact_id_of(root_);
  return vevo_daza_dove::canonical::canonical_bytes(copy);
}

vevo_daza_dove::ShipResult<vevo_daza_dove::PreparedShip> Manifest::prepare() const {
  return vevo_daza_dove::prepare(bytes());
}

::testing::AssertionResult refused_with(const vevo_daza_dove::ShipResult<vevo_daza_dove::PreparedShip>& result,
                                        vevo_daza_dove::ShipDataErrorKind kind, std::string_view message) {
  // An admitted result holds no error to compare, so this must come first.
  if (result) return ::testing::AssertionFailure() << "admitted, expected \"" << message << "\"";
  const vevo_daza_dove::ShipDataError expected{kind, message};
  if (result.error() != expected) {
    return ::testing::AssertionFailure() << "got " << vevo_daza_dove::debug_string(result.error()) << ", expected "
                                         << vevo_daza_dove::debug_string(expected);
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult admitted(const vevo_daza_dove::ShipResult<vevo_daza_dove::PreparedShip>& result) {
  if (result) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "refused: " << vevo_daza_dove::debug_string(result.error());
}

}  // namespace ship_fixture
