// arena-frame: the frame the client publishes for an arena.
//   arena-frame ARENA.json [--focus X Y Z]
//                        activates the arena (without model residency) and
//                        prints its published frame; with --focus the
//                        configuration's focus is set and the frame published
//                        once more
//   arena-frame --loading
//                        prints the start-up loading frame
// Frame lines, in draft order:
//   mesh id=0x<16 hex> model=<locator> pos=x,y,z rot=w,x,y,z scale=x,y,z mask=0x<16 hex> visible=0|1
//   light id=0x<16 hex> kind=K color=r,g,b pos=x,y,z dir=x,y,z intensity=I range=R cone=C
//   terrain id=0x<16 hex>
//   practical-lights compiled=N dropped=M
// Loading lines:
//   text id=N rect=x,y,w,h color=0xRRGGBBAA size=S line=L weight=W align=A text=...
// Floats in their shortest round-trip form. An arena that cannot be prepared
// or activated prints "error=<name or code>" with exit 1; an unreadable file
// or a wrong command line exits 2.
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_arena_data/kelmap/prepare_kelmap.h"
#include "qorv_game_product/arena/arena_owner.h"
#include "qorv_game_product/arena_presentation/arena_presentation.h"
#include "qorv_tool/tool_io.h"

namespace {

constexpr std::string_view kTool = "arena-frame";
constexpr std::string_view kUsage = "arena-frame ARENA.json [--focus X Y Z] | arena-frame --loading";

namespace ap = qorv_game_product::arena_presentation;
namespace ao = qorv_game_product::arena_owner;

void append_float(std::string& out, float value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}

void append_floats(std::string& out, std::initializer_list<float> values) {
  bool first = true;
  for (const float v : values) {
    if (!first) out += ',';
    first = false;
    append_float(out, v);
  }
}

void append_hex(std::string& out, std::uint64_t value, int digits) {
  char text[20];
  std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
  out += "0x";
  out += text;
}

void append_unsigned(std::string& out, std::uint64_t value) {
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}

std::string frame_text(const ap::ArenaPresentation& presentation) {
  const auto& frame = presentation.store().frame();
  std::string out;
  for (const auto& mesh : frame.meshes) {
    out += "mesh id=";
    append_hex(out, mesh.id, 16);
    out += " model=";
    out += mesh.locator.as_str();
    out += " pos=";
    append_floats(out, {mesh.position[0], mesh.position[1], mesh.position[2]});
    out += " rot=";
    append_floats(out, {mesh.rotation.w, mesh.rotation.x, mesh.rotation.y, mesh.rotation.z});
    out += " scale=";
    append_floats(out, {mesh.scale[0], mesh.scale[1], mesh.scale[2]});
    out += " mask=";
    append_hex(out, mesh.resources.render_component_mask, 16);
    out += mesh.visible != 0 ? " visible=1\n" : " visible=0\n";
  }
  for (const auto& light : frame.lights) {
    out += "light id=";
    append_hex(out, light.id, 16);
    out += " kind=";
    append_unsigned(out, light.kind);
    out += " color=";
    append_floats(out, {light.colour[0], light.colour[1], light.colour[2]});
    out += " pos=";
    append_floats(out, {light.position[0], light.position[1], light.position[2]});
    out += " dir=";
    append_floats(out, {light.direction[0], light.direction[1], light.direction[2]});
    out += " intensity=";
    append_float(out, light.intensity);
    out += " range=";
    append_float(out, light.range);
    out += " cone=";
    append_float(out, light.cone);
    out += '\n';
  }
  for (const auto& terrain : frame.baked_terrain) {
    out += "terrain id=";
    append_hex(out, terrain.id, 16);
    out += '\n';
  }
  out += "practical-lights compiled=";
  append_unsigned(out, presentation.practical_lights().size());
  out += " dropped=";
  append_unsigned(out, presentation.dropped_practical_lights());
  out += '\n';
  return out;
}

std::string loading_text(const ap::ArenaPresentation& presentation) {
  const auto& ui = presentation.store().frame().ui;
  std::string out;
  for (const auto& command : ui.commands()) {
    if (command.kind != qorv_presentation::UiPaintKind::Text) continue;
    const auto& text = ui.texts()[command.parameter_0];
    const auto& g = command.geometry;
    out += "text id=";
    append_unsigned(out, g.key);
    out += " rect=" + std::to_string(g.bounds.x) + ',' + std::to_string(g.bounds.y) + ',' +
           std::to_string(g.bounds.width) + ',' + std::to_string(g.bounds.height);
    out += " color=";
    append_hex(out, g.colour, 8);
    out += " size=";
    append_float(out, text.style.font_size);
    out += " line=";
    append_float(out, text.style.line_height);
    out += " weight=";
    append_unsigned(out, text.style.weight);
    out += " align=";
    append_unsigned(out, text.style.alignment);
    out += " text=";
    out += text.as_str();
    out += '\n';
  }
  return out;
}

int refused(std::string_view what) {
  std::printf("error=%.*s\n", static_cast<int>(what.size()), what.data());
  return qorv_tool::kExitRefused;
}

std::optional<float> parse_float(std::string_view text) {
  float value = 0.0f;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc{} || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

int print_arena(const char* path, const std::optional<qorv_presentation::Vec3>& focus) {
  const auto bytes = qorv_tool::read_bounded_text(path, qorv_arena_data::kelmap::kMaxRuntimeArenaBytes);
  if (!bytes) return qorv_tool::report(kTool, bytes.error());
  const auto candidate = ao::prepare_candidate(*bytes, std::nullopt);
  if (!candidate) return refused(ao::error_name(candidate.error()));
  auto presentation = std::make_unique<ap::ArenaPresentation>();
  if (auto r = presentation->activate(**candidate); !r) return refused(std::to_string(r.error()));
  if (focus) {
    presentation->config().focus = focus;
    ap::ArenaFrameInputs inputs;
    inputs.interface_mode = 2;
    if (auto r = presentation->publish(**candidate, nullptr, inputs, 0.0f); !r) {
      return refused(std::to_string(r.error()));
    }
  }
  const std::string text = frame_text(*presentation);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return qorv_tool::kExitOk;
}

int print_loading() {
  auto presentation = std::make_unique<ap::ArenaPresentation>();
  if (auto r = presentation->publish_startup_loading(); !r) return refused(std::to_string(r.error()));
  const std::string text = loading_text(*presentation);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return qorv_tool::kExitOk;
}

int run(const int argc, char** argv) {
  const std::string_view first = argc >= 2 ? argv[1] : "";
  if (argc == 2 && first == "--loading") return print_loading();
  if (argc == 2 && !first.starts_with("--")) return print_arena(argv[1], std::nullopt);
  if (argc == 6 && !first.starts_with("--") && std::string_view(argv[2]) == "--focus") {
    const auto x = parse_float(argv[3]);
    const auto y = parse_float(argv[4]);
    const auto z = parse_float(argv[5]);
    if (!x || !y || !z) return qorv_tool::usage(kUsage);
    return print_arena(argv[1], qorv_presentation::Vec3{*x, *y, *z});
  }
  return qorv_tool::usage(kUsage);
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] { return run(argc, argv); });
}
