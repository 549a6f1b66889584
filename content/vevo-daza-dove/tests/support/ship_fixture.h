#pragma once
// Test manifests: the game's shipped manifest as a valid base, changed by JSON
// path, with "artifactID" (and on request the gameplay collision identity and
// shield radius) renewed so that a changed document still reaches the rule a
// test aims at.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "vevo_daza_dove/canonical.h"
#include "vevo_daza_dove/model.h"
#include "vevo_daza_dove/prepare.h"

namespace ship_fixture {

using vevo_daza_dove::canonical::CanonicalValue;

// Path of the shipped manifest, the golden test manifest.
std::string golden_manifest_path();
// Its bytes as shipped.
std::string golden_manifest_text();

// A JSON value parsed strictly; fails the test on a syntax error.
CanonicalValue json(std::string_view text);

class Manifest {
 public:
  // The shipped manifest.
  static Manifest golden();
  explicit Manifest(CanonicalValue root) : root_(std::move(root)) {}

  // Paths are '/'-separated: object keys and array positions, e.g.
  // "nodes/1/localFrame/position/x". An empty path is the root.
  CanonicalValue& at(std::string_view path);
  // Replaces the value at `path`; a missing last key is added at the end of its
  // object, and the position one past an array's end appends.
  Manifest& set(std::string_view path, std::string_view json_text);
  Manifest& set_value(std::string_view path, CanonicalValue value);
  Manifest& set_text(std::string_view path, std::string_view text);
  // Appends `value` to the array at `path`.
  Manifest& append(std::string_view path, CanonicalValue value);
  // Appends copies of element `index` of the array at `path` until it holds
  // `size` elements, each copy's "id" made unique by a numeric suffix.
  Manifest& grow(std::string_view path, std::size_t index, std::size_t size);
  // Removes the member or element at `path`.
  Manifest& remove(std::string_view path);
  // Makes "key" of the object at `path` the first member (document order only).
  Manifest& move_to_front(std::string_view path, std::string_view key);

  // Renewals. The artifact identity is renewed by bytes() unless turned off.
  Manifest& keep_artifact_id() {
    renew_artifact_ = false;
    return *this;
  }
  // Recomputes "productIdentity" of "gameplayCollision".
  Manifest& renew_product_identity();
  // Recomputes "radiusMillimeters" from the boxes and the margin.
  Manifest& renew_shield_radius();

  // The document's canonical bytes, "artifactID" renewed unless kept.
  std::string bytes() const;
  vevo_daza_dove::ShipResult<vevo_daza_dove::PreparedShip> prepare() const;

  const CanonicalValue& root() const { return root_; }

 private:
  CanonicalValue root_;
  bool renew_artifact_ = true;
};

// The document indented by four spaces per level with every object's members
// in reverse document order: the same canonical form, other bytes.
std::string reindented_reversed(const CanonicalValue& root);

// The typed reading of the shipped manifest.
vevo_daza_dove::ShipManifest golden_typed();

// A JSON string value.
CanonicalValue text_value(std::string_view text);

// The renewed artifact identity of a strict document tree.
std::string artifact_id_of(const CanonicalValue& root);

// Asserts a refusal with exactly this kind and message.
::testing::AssertionResult refused_with(const vevo_daza_dove::ShipResult<vevo_daza_dove::PreparedShip>& result,
                                        vevo_daza_dove::ShipDataErrorKind kind, std::string_view message);
::testing::AssertionResult admitted(const vevo_daza_dove::ShipResult<vevo_daza_dove::PreparedShip>& result);

}  // namespace ship_fixture
