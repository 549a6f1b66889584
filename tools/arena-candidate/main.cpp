// arena-candidate: what the client prepares from a runtime arena document.
//   arena-candidate ARENA.json [--expect HEX64]
//                                       prepares the candidate (with the expected
//                                       gameplay identity when given) and prints
//                                       "ok identity=<hex> edgeSegments=<n> segments=<n>
//                                       junctions=<n> models=<n> groups=<n> sectors=<n>
//                                       terrain=<n> modelSet=<ok|residency error name>"
//                                       or "error=<candidate error>" (exit 1)
//   arena-candidate --plan ARENA.json   the power-conduit route plan, one line
//                                       per edge segment, segment and junction
//   arena-candidate --qvbt ARENA.json N OUT
//                                       bakes terrain product N (0: the primary)
//                                       into OUT and prints
//                                       "locator=terrain/<64 hex>.qvbterrain bytes=<size>"
//   arena-candidate --celestial [SEED]  the sky's log line for a map seed (none:
//                                       the arena has no seed)
// Plan lines:
//   edgeSegment edge=<e> segment=<k> center=<x>,<y>,<z> length=<l> angle=<rad> elevation=<rad>
//   segment index=<i> edges=<e>,<e>... center=... length=... angle=... elevation=...
//   junction index=<i> edges=<e>,<e>... at=<x>,<y>,<z> renders=<true|false>
// Numbers are the shortest decimal text that reads back to the same f64. An
// arena refused by admission prints "error=Admission(<kind name>)", one whose
// route plan cannot be built "error=InvalidQuery", a terrain product that cannot be
// baked "error=<residency error name>" (InvalidRequest for a product number
// beyond the arena's), all on standard output with exit 1; an unreadable or
// unwritable file or a usage error exits 2.
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_arena_data/arena.h"
#include "qorv_arena_data/kelmap/prepare_kelmap.h"
#include "qorv_celestial/compiler.h"
#include "qorv_game_presentation/celestial.h"
#include "qorv_game_presentation/terrain.h"
#include "qorv_game_product/arena/arena_owner.h"
#include "qorv_game_product/arena/route_plan.h"
#include "qorv_residency/source_memory.h"
#include "qorv_tool/tool_io.h"
#include "veva_varu/sha256.h"

namespace {

constexpr std::string_view kTool = "arena-candidate";
constexpr std::string_view kUsage =
    "arena-candidate ARENA.json [--expect HEX64] | arena-candidate --plan ARENA.json | arena-candidate --qvbt ARENA.json N OUT | arena-candidate --celestial [SEED]";

namespace ar = qorv_game_product::arena_routes;

void append_number(std::string& out, const double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}

void append_edges(std::string& out, const std::vector<std::uint32_t>& edges) {
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(edges[i]);
  }
}

void append_point(std::string& out, const double x, const double y, const double z) {
  append_number(out, x);
  out += ',';
  append_number(out, y);
  out += ',';
  append_number(out, z);
}

void append_geometry(std::string& out, const ar::SegmentGeometryWire& g) {
  out += " center=";
  append_point(out, g.center_x, g.center_y, g.center_z);
  out += " length=";
  append_number(out, g.length);
  out += " angle=";
  append_number(out, g.angle_radians);
  out += " elevation=";
  append_number(out, g.elevation_radians);
}

std::string plan_text(const ar::PowerRoutePlanWire& plan) {
  std::string out;
  for (const auto& s : plan.edge_segments) {
    out += "edgeSegment edge=" + std::to_string(s.edge_index) + " segment=" + std::to_string(s.segment_index);
    append_geometry(out, s.geometry);
    out += '\n';
  }
  for (const auto& s : plan.segments) {
    out += "segment index=" + std::to_string(s.index) + " edges=";
    append_edges(out, s.incident_edge_indices);
    append_geometry(out, s.geometry);
    out += '\n';
  }
  for (const auto& j : plan.junctions) {
    out += "junction index=" + std::to_string(j.index) + " edges=";
    append_edges(out, j.incident_edge_indices);
    out += " at=";
    append_point(out, j.x, j.y, j.z);
    out += j.renders ? " renders=true\n" : " renders=false\n";
  }
  return out;
}

int refused(const std::string_view what) {
  std::printf("error=%.*s\n", static_cast<int>(what.size()), what.data());
  return qorv_tool::kExitRefused;
}

// The admitted arena of the document at `path`, or the exit status already
// reported.
std::expected<qorv_arena_data::PreparedArena, int> admitted(const char* path) {
  // The arena a map package carries is the largest one the client prepares.
  const auto bytes = qorv_tool::read_bounded_text(path, qorv_arena_data::kelmap::kMaxRuntimeArenaBytes);
  if (!bytes) return std::unexpected(qorv_tool::report(kTool, bytes.error()));
  auto arena = qorv_arena_data::arena::prepare(*bytes);
  namespace ao = qorv_game_product::arena_owner;
  if (!arena) return std::unexpected(refused(ao::error_name(ao::admission_error(arena.error().kind))));
  return std::move(*arena);
}

int print_plan(const char* path) {
  const auto arena = admitted(path);
  if (!arena) return arena.error();
  const auto plan = ar::build_route_plan(arena->data);
  if (!plan) return refused("InvalidQuery");
  const std::string text = plan_text(*plan);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return qorv_tool::kExitOk;
}

std::optional<qorv_game_product::arena_owner::GameplayIdentity> parse_identity(const std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  qorv_game_product::arena_owner::GameplayIdentity identity{};
  for (std::size_t i = 0; i < identity.size(); ++i) {
    const auto result = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, identity[i], 16);
    if (result.ec != std::errc{} || result.ptr != hex.data() + 2 * i + 2) return std::nullopt;
  }
  return identity;
}

int print_candidate(const char* path, const std::optional<std::string_view> expect) {
  namespace ao = qorv_game_product::arena_owner;
  std::optional<ao::GameplayIdentity> identity;
  if (expect) {
    identity = parse_identity(*expect);
    if (!identity) return qorv_tool::usage(kUsage);
  }
  const auto bytes = qorv_tool::read_bounded_text(path, qorv_arena_data::kelmap::kMaxRuntimeArenaBytes);
  if (!bytes) return qorv_tool::report(kTool, bytes.error());
  const auto candidate = ao::prepare_candidate(*bytes, identity);
  if (!candidate) return refused(ao::error_name(candidate.error()));
  const ao::GameArenaCandidate& c = **candidate;
  const auto& set = c.model_set;
  std::printf("ok identity=%s edgeSegments=%zu segments=%zu junctions=%zu models=%zu groups=%zu sectors=%zu terrain=%zu "
              "modelSet=%s\n",
              veva_varu::sha256::to_hex(c.prepared.source_gameplay_sha256).c_str(), c.route_plan.edge_segments.size(),
              c.route_plan.segments.size(), c.route_plan.junctions.size(), set ? set->models.size() : 0,
              set ? set->groups.size() : 0, set ? set->sectors.size() : 0, c.prepared.data.terrain_products.size(),
              set ? "ok" : std::string(qorv_residency::name(set.error())).c_str());
  return qorv_tool::kExitOk;
}

std::optional<std::uint64_t> parse_index(const std::string_view text) {
  std::uint64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc{} || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

int bake_terrain(const char* path, const std::string_view index_text, const char* out) {
  const auto index = parse_index(index_text);
  if (!index) return qorv_tool::usage(kUsage);
  const auto arena = admitted(path);
  if (!arena) return arena.error();
  const auto& products = arena->data.terrain_products;
  if (*index >= products.size()) return refused(qorv_residency::name(qorv_residency::ResourceError::InvalidRequest));
  // The tool holds one product at a time; the budget only has to take it.
  const auto owner = qorv_residency::SourceMemoryOwner::create(qorv_residency::Budget::create(std::uint64_t{1} << 32));
  const auto input = qorv_game_presentation::terrain::OwnedTerrainInput::prepare(products[*index], *owner->handle());
  if (!input) return refused(qorv_residency::name(input.error()));
  auto buffer = veva_varu::BoundedVec<std::uint8_t>::with_capacity(
      qorv_game_presentation::terrain::product_size(input->reader->geometry().descriptor()));
  const auto read = input->reader->read(buffer, nullptr);
  if (!read || *read != qorv_host_api::WorkerRead::Found) return refused(qorv_residency::name(qorv_residency::ResourceError::Io));
  if (const auto written = qorv_tool::write_file(out, std::span<const std::uint8_t>(buffer.data(), buffer.size()),
                                                 qorv_tool::Parents::Create);
      !written) {
    return qorv_tool::report(kTool, written.error());
  }
  std::printf("locator=%s bytes=%zu\n", std::string(input->locator.as_str()).c_str(), buffer.size());
  return qorv_tool::kExitOk;
}

std::optional<std::int64_t> parse_seed(const std::string_view text) {
  std::int64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc{} || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

int print_celestial(const std::optional<std::string_view> seed_text) {
  std::optional<std::int64_t> seed;
  if (seed_text) {
    seed = parse_seed(*seed_text);
    if (!seed) return qorv_tool::usage(kUsage);
  }
  namespace cel = qorv_game_presentation::celestial;
  const std::string line = cel::celestial_environment_log(qorv_celestial::compile_map_seed(seed), cel::kPlayLayerMask,
                                                          cel::kPlayProfileCode);
  std::printf("%s\n", line.c_str());
  return qorv_tool::kExitOk;
}

int run(const int argc, char** argv) {
  const std::string_view mode = argc >= 2 ? argv[1] : "";
  if (argc == 2 && !mode.starts_with("--")) return print_candidate(argv[1], std::nullopt);
  if (argc == 4 && !mode.starts_with("--") && std::string_view(argv[2]) == "--expect") {
    return print_candidate(argv[1], argv[3]);
  }
  if (mode == "--plan" && argc == 3) return print_plan(argv[2]);
  if (mode == "--qvbt" && argc == 5) return bake_terrain(argv[2], argv[3], argv[4]);
  if (mode == "--celestial" && argc == 2) return print_celestial(std::nullopt);
  if (mode == "--celestial" && argc == 3) return print_celestial(argv[2]);
  return qorv_tool::usage(kUsage);
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] { return run(argc, argv); });
}
