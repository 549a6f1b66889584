/*
 * Loads arenas and the ship for tests, turning any read or preparation failure into a
 * std::runtime_error. Arena text comes from a file or from arena_gen and always passes through
 * prepare. The shipped content is kept in function-local statics and handed out by reference,
 * whereas generated arenas are built anew on each call and returned by value.
 */
#include "qorv_runtime_testing/fixtures.h"

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "arena_gen.h"
#include "qorv_runtime/shipping_collision_contract.h"
#include "vevo_daza_dove/prepare.h"

namespace qorv_runtime::testing {
namespace {

std::string read_file(const std::string& path) {
  // Binary mode keeps the bytes as stored, without newline translation.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

qorv_arena_data::PreparedArena prepare(const std::string& document) {
  auto prepared = qorv_arena_data::arena::prepare(document);
  if (!prepared) throw std::runtime_error("arena refused: " + std::string(prepared.error().message));
  return std::move(*prepared);
}

}  // namespace

std::string source_path(std::string_view relative) { return std::string(QORV_SOURCE_DIR) + "/" + std::string(relative); }

const qorv_arena_data::PreparedArena& rift_crucible() {
  // If preparation throws, the static stays uninitialised and the next call tries again.
  static const qorv_arena_data::PreparedArena arena =
      prepare(read_file(source_path("assets/maps/rift-crucible.runtime-arena.json")));
  return arena;
}

const qorv_arena_data::PreparedArena& shipped_arena(std::string_view id) {
  // Node-based, so the references handed out stay put as arenas are added.
  static std::map<std::string, qorv_arena_data::PreparedArena, std::less<>> arenas;
  // The transparent comparator std::less<> lets the string_view be looked up without building a
  // std::string.
  if (const auto found = arenas.find(id); found != arenas.end()) return found->second;
  // Prepared before the insertion, so an id that fails leaves no entry behind and throws again
  // next time.
  auto arena = prepare(read_file(source_path("assets/maps/" + std::string(id) + ".runtime-arena.json")));
  return arenas.emplace(std::string(id), std::move(arena)).first->second;
}

qorv_arena_data::PreparedArena generated_arena(std::string_view name) {
  const std::string description =
      read_file(source_path("products/qorv-runtime/tests/data/" + std::string(name) + ".json"));
  return prepare(arena_gen::generate_from_text(description));
}

qorv_arena_data::PreparedArena arena_from_description(std::string_view description) {
  return prepare(arena_gen::generate_from_text(description));
}

const vevo_daza_dove::PreparedShip& default_ship() {
  // The lambda lets the check and the throw run inside the one-time initialisation.
  static const vevo_daza_dove::PreparedShip ship = [] {
    auto prepared = vevo_daza_dove::prepare(shipping_collision_contract::embedded_ship_manifest());
    if (!prepared) throw std::runtime_error("the shipped ship was refused");
    return std::move(*prepared);
  }();
  return ship;
}

}  // namespace qorv_runtime::testing
