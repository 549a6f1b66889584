// grid-probe: the strategic scene and the deployable operator's placement
// preview of one strategic state over a prepared arena, printed as lines
// (docs/grid-probe.md).
//
//   grid-probe [--assets DIR] scene ARENA STATE [--focus X,Y,Z] [--marked S]
//              [--muted] [--hidden]
//   grid-probe [--assets DIR] place ARENA STATE --player P --ship X,Z
//              --cursor X,Z [--yaw Y] [--config K]
//
// ARENA is an arena id under DIR/maps (DIR/maps/ID.runtime-arena.json) or,
// when it holds a '/' or ends in ".json", the path of a runtime arena
// document. STATE is the strategic state document as hex (what `wire-codec
// decode strategic-state` reads): a file holding it, "-" for standard input,
// or "none" for no state. A bad command line is one line on standard error
// and exit 1; an unreadable file exit 2, as is an arena that does not prepare
// or a state that does not decode.
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "presentation_lines.h"
#include "qorv_arena_data/arena.h"
#include "qorv_game_product/arena_presentation/strategic_scene.h"
#include "qorv_game_product/controls/deployable_operator.h"
#include "qorv_presentation/presentation_store.h"
#include "qorv_protocol/strategic_codec.h"
#include "qorv_protocol/strategic_state.h"
#include "qorv_tool/tool_io.h"
#include "veva_varu/hex.h"
#include "veva_varu/numeric.h"

namespace {

namespace gp = qorv_game_product;
namespace qp = qorv_presentation;
namespace op = qorv_game_product::game_controls::deployable_operator;

constexpr std::string_view kTool = "grid-probe";
constexpr std::string_view kUsage =
    "grid-probe [--assets DIR] scene ARENA STATE [--focus X,Y,Z] [--marked S] [--muted] [--hidden]\n"
    "       grid-probe [--assets DIR] place ARENA STATE --player P --ship X,Z --cursor X,Z [--yaw Y] [--config K]";
constexpr std::size_t kArenaLimit = 64u << 20;
// A document is at most 8,192 bytes: its hex with room for white space.
constexpr std::size_t kStateLimit = 1u << 20;
// The draft the scene fills: the frame limits the desktop host holds.
constexpr qp::PresentationCapacity kDraftCapacity{8192, 64, 16, 16};
constexpr std::uint64_t kDraftEmitters = 512;

struct SceneOptions {
  std::optional<qp::Vec3> focus;
  std::optional<std::uint32_t> marked;
  bool muted = false;
  bool hidden = false;
};

struct PlaceOptions {
  std::optional<std::uint8_t> player;
  std::optional<std::array<std::int32_t, 2>> ship;
  std::optional<std::array<std::int32_t, 2>> cursor;
  std::int32_t yaw = 0;
  std::uint8_t configuration = 0;
};

struct Request {
  std::filesystem::path assets = "assets";
  bool place = false;
  std::string arena;
  std::string state;
  SceneOptions scene;
  PlaceOptions placement;
};

// A refused command line: its reason, exit 1.
int refuse(std::string_view text) { return qorv_tool::fail(kTool, text, qorv_tool::kExitRefused); }

template <typename T>
std::optional<T> integer(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<float> finite(std::string_view text) {
  float value = 0.0f;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// N comma-separated values, each read by `one`.
template <std::size_t N, typename One>
auto values(std::string_view text, One&& one) -> std::optional<std::array<typename decltype(one(text))::value_type, N>> {
  std::array<typename decltype(one(text))::value_type, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    const std::size_t comma = i + 1 < N ? text.find(',') : text.size();
    if (comma == std::string_view::npos) return std::nullopt;
    const auto value = one(text.substr(0, comma));
    if (!value) return std::nullopt;
    out[i] = *value;
    text.remove_prefix(std::min(text.size(), comma + 1));
  }
  return out;
}

bool is_arena_id(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// A path to a document rather than an id under the asset root.
bool is_arena_path(std::string_view text) { return text.find('/') != std::string_view::npos || text.ends_with(".json"); }

// Reads the command line into `request`; the reason when it is refused.
std::optional<std::string> parse(int argc, char** argv, Request& request) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  std::size_t at = 0;
  if (at + 1 < args.size() && args[at] == "--assets") {
    request.assets = args[at + 1];
    at += 2;
  }
  if (at + 3 > args.size()) return "expected scene or place, an arena and a state";
  if (args[at] != "scene" && args[at] != "place") return "unknown command \"" + std::string(args[at]) + "\"";
  request.place = args[at] == "place";
  request.arena = args[at + 1];
  request.state = args[at + 2];
  if (!is_arena_path(request.arena) && !is_arena_id(request.arena)) {
    return "ARENA: expected an arena id (lower-case letters, digits and dashes) or a path";
  }
  for (at += 3; at < args.size(); ++at) {
    const std::string_view option = args[at];
    const bool flag = !request.place && (option == "--muted" || option == "--hidden");
    if (flag) {
      (option == "--muted" ? request.scene.muted : request.scene.hidden) = true;
      continue;
    }
    const bool known = request.place ? (option == "--player" || option == "--ship" || option == "--cursor" ||
                                        option == "--yaw" || option == "--config")
                                     : (option == "--focus" || option == "--marked");
    if (!known) return "unknown option \"" + std::string(option) + "\"";
    if (at + 1 >= args.size()) return std::string(option) + ": expected a value";
    const std::string_view value = args[++at];
    const auto bad = [&](std::string_view expected) {
      return std::string(option) + ": expected " + std::string(expected) + ", not \"" + std::string(value) + "\"";
    };
    if (option == "--focus") {
      request.scene.focus = values<3>(value, finite);
      if (!request.scene.focus) return bad("three finite numbers X,Y,Z");
    } else if (option == "--marked") {
      request.scene.marked = integer<std::uint32_t>(value);
      if (!request.scene.marked) return bad("a socket index");
    } else if (option == "--player") {
      request.placement.player = integer<std::uint8_t>(value);
      if (!request.placement.player) return bad("a player id 0..255");
    } else if (option == "--ship" || option == "--cursor") {
      auto& target = option == "--ship" ? request.placement.ship : request.placement.cursor;
      target = values<2>(value, integer<std::int32_t>);
      if (!target) return bad("millimetres X,Z");
    } else if (option == "--yaw") {
      const auto yaw = integer<std::int32_t>(value);
      if (!yaw) return bad("thousandths of a degree");
      request.placement.yaw = *yaw;
    } else {
      const auto configuration = integer<std::uint8_t>(value);
      if (!configuration || *configuration > 3) return bad("a configuration 0..3");
      request.placement.configuration = *configuration;
    }
  }
  if (request.place) {
    if (!request.placement.player) return "place: --player is required";
    if (!request.placement.ship) return "place: --ship is required";
    if (!request.placement.cursor) return "place: --cursor is required";
  }
  return std::nullopt;
}

std::expected<qorv_arena_data::PreparedArena, int> load_arena(const Request& request) {
  const bool path = is_arena_path(request.arena);
  const std::filesystem::path file =
      path ? std::filesystem::path(request.arena) : request.assets / "maps" / (request.arena + ".runtime-arena.json");
  const auto text = qorv_tool::read_bounded_text(file, kArenaLimit);
  if (!text) return std::unexpected(qorv_tool::report(kTool, text.error()));
  auto prepared = qorv_arena_data::arena::prepare(*text);
  if (!prepared) {
    return std::unexpected(
        qorv_tool::fail(kTool, file.string() + ": " + std::string(prepared.error().message), qorv_tool::kExitUnreadable));
  }
  return std::move(*prepared);
}

// The state named by STATE; nullopt for "none".
std::expected<std::optional<qorv_protocol::StrategicState>, int> load_state(const std::string& source) {
  if (source == "none") return std::nullopt;
  std::string text;
  if (source == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    if (text.size() > kStateLimit) {
      return std::unexpected(qorv_tool::fail(kTool, "standard input: the state is longer than " +
                                                        std::to_string(kStateLimit) + " bytes",
                                             qorv_tool::kExitUnreadable));
    }
  } else {
    auto read = qorv_tool::read_bounded_text(source, kStateLimit);
    if (!read) return std::unexpected(qorv_tool::report(kTool, read.error()));
    text = std::move(*read);
  }
  std::string digits;
  for (const char c : text) {
    if (std::isspace(static_cast<unsigned char>(c)) == 0) {
      digits.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
  }
  const std::string where = source == "-" ? "standard input" : source;
  const auto bytes = veva_varu::hex::decode_lower(digits);
  if (!bytes) return std::unexpected(qorv_tool::fail(kTool, where + ": not hex", qorv_tool::kExitUnreadable));
  auto state = qorv_protocol::StrategicStateCodec::decode(*bytes);
  if (!state) {
    return std::unexpected(qorv_tool::fail(
        kTool, where + ": not a strategic state: " + std::string(qorv_protocol::message(state.error())),
        qorv_tool::kExitUnreadable));
  }
  return std::optional<qorv_protocol::StrategicState>(std::move(*state));
}

// The scene with every socket's construction settled at its state's
// progress (none without a standing structure) and both hangars defended.
int scene(const qorv_arena_data::PreparedArenaData& arena, const qorv_protocol::StrategicState* strategic,
          const SceneOptions& options) {
  std::vector<float> progress(arena.sockets.size(), 0.0f);
  for (const auto& socket : arena.sockets) {
    if (strategic == nullptr || socket.index >= strategic->sockets().size() || socket.index >= progress.size()) {
      continue;
    }
    const auto& lane = strategic->sockets()[socket.index];
    if (lane.structure != 0) progress[socket.index] = veva_varu::numeric::u32_to_f32(lane.construction_permille);
  }
  const std::vector<float> exposure(2, 0.0f);
  gp::arena_presentation::strategic_scene::StrategicSceneInput input;
  input.focus = options.focus;
  input.marked_socket = options.marked;
  input.socket_progress = progress;
  input.hangar_exposure = exposure;
  input.strategic = strategic;
  input.muted = options.muted;
  input.structures_hidden = options.hidden;

  auto store = qp::PresentationStore::new_with_particle_emitters(kDraftCapacity, kDraftEmitters);
  auto draft = store.begin(1280, 720, 1.0f);
  if (!draft) return qorv_tool::fail(kTool, "the presentation store refused a draft", qorv_tool::kExitUnreadable);
  const auto published = gp::arena_presentation::strategic_scene::publish_strategic_scene(*draft, arena, input);
  std::string out;
  for (const qp::MeshInstance& mesh : draft->frame().meshes) out += world_probe::mesh_line(mesh) + "\n";
  for (const qp::ParticleEmitter& emitter : draft->frame().particle_emitters) {
    out += world_probe::emitter_line(emitter) + "\n";
  }
  out += "scene " + std::to_string(published ? 0u : published.error()) + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return qorv_tool::kExitOk;
}

// The operator's preview with operator mode on, as the live controls run it
// each frame.
int place(const qorv_arena_data::PreparedArenaData& arena, const qorv_protocol::StrategicState* strategic,
          const PlaceOptions& options) {
  op::DeployableOperatorControl control;
  control.active = 1;
  control.configuration = options.configuration;
  control.ship_present = 1;
  control.ship_x = (*options.ship)[0];
  control.ship_z = (*options.ship)[1];
  control.cursor_x = (*options.cursor)[0];
  control.cursor_z = (*options.cursor)[1];
  control.cursor_yaw = options.yaw;
  control.update_support_height(&arena);
  const std::uint8_t verdict = control.preview(true, *options.player, strategic, &arena);
  control.publish_surface(true, *options.player, strategic, &arena);
  const op::OperatorView& view = control.view;
  std::printf("verdict %u node=%s service=%u build=%u recharge=%u personal=%u team=%u\n", unsigned{verdict},
              view.node_found != 0 ? std::to_string(view.node_socket).c_str() : "none", unsigned{view.service},
              view.build_ticks, view.recharge_ticks, unsigned{view.personal_count}, unsigned{view.team_count});
  return qorv_tool::kExitOk;
}

int run(int argc, char** argv) {
  Request request;
  if (const auto refused = parse(argc, argv, request)) {
    refuse(*refused);
    std::fprintf(stderr, "usage: %s\n", std::string(kUsage).c_str());
    return qorv_tool::kExitRefused;
  }
  const auto arena = load_arena(request);
  if (!arena) return arena.error();
  const auto state = load_state(request.state);
  if (!state) return state.error();
  const qorv_protocol::StrategicState* strategic = *state ? &**state : nullptr;
  return request.place ? place(arena->data, strategic, request.placement)
                       : scene(arena->data, strategic, request.scene);
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] { return run(argc, argv); });
}
