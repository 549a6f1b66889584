// replication-map: maps a runtime ship or projectile entry to the record the
// publishers send, one line of key=value tokens; see docs/replication-map.md.
#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "entry_document.h"
#include "qorv_server/runtime_snapshot_mapping.h"
#include "qorv_tool/tool_io.h"

namespace {

constexpr std::string_view kTool = "replication-map";
// The three forms mirror the three branches in run, which falls back to this text when none of
// them fits.
constexpr std::string_view kUsage =
    "replication-map ship FILE | replication-map projectile FILE | replication-map rotation W X Y Z";

// Reports a mapping refusal on standard output, where the record line would have gone; the file
// and key errors in entry_command go through qorv_tool instead. The text is printed with an
// explicit length, so it need not end in a NUL.
int mapping_error(const qorv_server::RuntimeSnapshotMappingError& error) {
  std::array<char, 64> buffer{};
  std::printf("error: %.*s\n", static_cast<int>(qorv_server::message(error, buffer).size()),
              qorv_server::message(error, buffer).data());
  return 1;
}

std::string flag(bool value) { return value ? "true" : "false"; }

// Prints no leading zeros. The longest result is "0x", 16 digits and the NUL, 19 bytes, so the
// buffer of 24 is enough. The cast makes the argument match %llx whichever type std::uint64_t is.
std::string hex(std::uint64_t value) {
  std::array<char, 24> text{};
  std::snprintf(text.data(), text.size(), "0x%llx", static_cast<unsigned long long>(value));
  return text.data();
}

// Writes "none" for an empty optional, which keeps it distinct from a held 0.
template <typename T>
std::string optional_text(const std::optional<T>& value) {
  return value ? std::to_string(*value) : "none";
}

// Builds the line in a fixed token order, which the ship test compares as a whole. The sf and uc
// tokens are constants and do not come from the record.
void print_ship(const qorv_protocol::ReplicatedShip& s) {
  std::string line = "i=" + std::to_string(s.player_id) + " sf=1 v=" + flag(s.v_flag);
  const auto axes = [&](std::array<std::string_view, 3> keys, const std::array<std::int32_t, 3>& v) {
    for (std::size_t i = 0; i < 3; ++i) line += " " + std::string(keys[i]) + "=" + std::to_string(v[i]);
  };
  axes({"x", "y", "z"}, s.motion.position);
  constexpr std::array<std::string_view, 4> kRotation{"qw", "qx", "qy", "qz"};
  for (std::size_t i = 0; i < 4; ++i) line += " " + std::string(kRotation[i]) + "=" + std::to_string(s.motion.rotation[i]);
  axes({"vx", "vy", "vz"}, s.motion.velocity);
  line += " s=" + std::to_string(s.shield) + " a=" + std::to_string(s.armour) + " e=" + std::to_string(s.energy);
  // Sequence 0 stands for no impact and prints a bare 0; otherwise the token is
  // sequence:first:second, as in r=5:-12:30.
  line += " r=" + (s.impact.sequence == 0 ? std::string("0")
                                          : std::to_string(s.impact.sequence) + ":" + std::to_string(s.impact.first) +
                                                ":" + std::to_string(s.impact.second));
  line += " m=" + hex(s.mechanical_state);
  line += " pc=" + optional_text(s.pc_value) + " ps=" + flag(s.ps_flag);
  line += " bb=" + std::to_string(s.beam_value) + " bl=" + std::to_string(s.beam_presentation_length);
  line += " o=" + hex(static_cast<std::uint64_t>(s.ordnance_state));
  constexpr std::array<std::string_view, 4> kCounters{"k", "d", "f", "p"};
  for (std::size_t i = 0; i < 4; ++i) line += " " + std::string(kCounters[i]) + "=" + std::to_string(s.counters[i]);
  line += " u=" + optional_text(s.owner_acknowledgement) + " uc=none";
  std::printf("%s\n", line.c_str());
}

// Enumerations are printed as their numbers, and an absent owner as "none", so that owner 0 stays
// distinguishable.
void print_projectile(const qorv_protocol::ReplicatedProjectile& p) {
  std::string line = "i=" + std::to_string(p.identity) + " k=" + std::to_string(static_cast<int>(p.kind));
  line += " o=" + (p.owner ? std::to_string(*p.owner) : std::string("none"));
  line += " m=" + std::to_string(static_cast<int>(p.team));
  constexpr std::array<std::string_view, 3> kPosition{"x", "y", "z"};
  constexpr std::array<std::string_view, 3> kVelocity{"vx", "vy", "vz"};
  for (std::size_t i = 0; i < 3; ++i) line += " " + std::string(kPosition[i]) + "=" + std::to_string(p.position[i]);
  for (std::size_t i = 0; i < 3; ++i) line += " " + std::string(kVelocity[i]) + "=" + std::to_string(p.velocity[i]);
  line += " c=" + std::to_string(p.charge);
  std::printf("%s\n", line.c_str());
}

// Runs read, parse, map and print in turn and stops at the first failure, so a record line appears
// only if all the earlier steps succeeded. The callables let ship and projectile share these
// steps; map has to accept the entry type that read yields.
template <typename Read, typename Map, typename Print>
int entry_command(const char* path, Read read, Map map, Print print) {
  const auto text = qorv_tool::read_bounded_text(path, replication_map::kMaxEntryBytes);
  if (!text) return qorv_tool::report(kTool, text.error());
  const auto entry = read(*text);
  // The path is put in front because the reader's message names just the key.
  if (!entry) return qorv_tool::fail(kTool, std::string(path) + ": " + entry.error(), 1);
  const auto record = map(*entry);
  if (!record) return mapping_error(record.error());
  print(*record);
  return 0;
}

// Each command needs its exact argument count, so a missing or extra argument ends in the usage
// text.
int run(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "ship" && argc == 3) {
    return entry_command(argv[2], replication_map::read_ship, qorv_server::map_ship, print_ship);
  }
  if (command == "projectile" && argc == 3) {
    return entry_command(argv[2], replication_map::read_projectile, qorv_server::map_projectile, print_projectile);
  }
  // Six arguments are the program, the command and W X Y Z, so component i is argv[2 + i].
  if (command == "rotation" && argc == 6) {
    std::array<float, 4> rotation{};
    for (std::size_t i = 0; i < 4; ++i) {
      const auto component = replication_map::float_of(argv[2 + i]);
      // Text that is no float is a fault in the command line and exits with 2. A value that parses
      // but cannot be quantized, such as nan, goes on to mapping_error and exits with 1.
      if (!component) return qorv_tool::fail(kTool, "not a float: " + std::string(argv[2 + i]), 2);
      rotation[i] = *component;
    }
    const auto q = qorv_server::quantize_rotation(rotation);
    if (!q) return mapping_error(q.error());
    std::printf("%d %d %d %d\n", (*q)[0], (*q)[1], (*q)[2], (*q)[3]);
    return 0;
  }
  return qorv_tool::usage(kUsage);
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] { return run(argc, argv); });
}
