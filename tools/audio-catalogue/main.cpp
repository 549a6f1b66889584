// audio-catalogue write ASSET_ROOT OUT
// audio-catalogue check FILE [--base-id N]
// `write` makes the audio catalogue the client compiles in: the 34 sounds in
// their fixed order with their formats and byte limits, each file's SHA-256
// and length read from ASSET_ROOT/<asset>. Each file is opened as a sound
// and its decoded form measured; a limit that would not hold it (twice the
// decoded bytes and 1 MiB of decoder state for the prepared form, the
// decoded bytes and 64 KiB for the device's) refuses the catalogue (exit 1).
// `check` declares FILE's sounds the way the client does, after model
// entries whose highest id is N (none for 0, the default), and prints one
// line per sound in catalogue order:
//   sound id=<id> asset=<asset> format=0x<6 hex digits> priority=<p>
// or "audio catalogue refused error=7" on standard error (exit 1).
#include <sndfile.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_game_product/model_residency/audio.h"
#include "qorv_tool/tool_io.h"
#include "veva_varu/sha256.h"

namespace {

namespace mr = qorv_game_product::model_residency;

constexpr std::string_view kTool = "audio-catalogue";
constexpr std::string_view kUsage = "audio-catalogue write ASSET_ROOT OUT | check FILE [--base-id N]";
constexpr std::size_t kMaxCatalogueBytes = 1048576;
constexpr std::uint64_t kMaxSoundBytes = 268435456;
constexpr std::uint64_t kDecoderAllowance = 1048576;
constexpr std::uint64_t kDeviceAllowance = 65536;

struct Sound {
  std::string_view asset;
  std::uint64_t prepared_bytes;
  std::uint64_t device_bytes;
};

constexpr std::array<Sound, 34> kSounds{{
    {"sounds/engine.wav", 8937136, 339800},
    {"sounds/explosion-heavy.wav", 10639184, 1190824},
    {"sounds/explosion-impact.wav", 9755648, 749056},
    {"sounds/explosion-ship.wav", 10330936, 1036700},
    {"sounds/laser-beam-start.wav", 8561408, 151936},
    {"sounds/laser-beam-sustain-loop.wav", 9041408, 391936},
    {"sounds/laser-beam-tail.wav", 8573856, 158160},
    {"sounds/laser-beam.wav", 9282048, 512256},
    {"sounds/lateral-thrust.wav", 10328304, 1035384},
    {"sounds/music/battle-box.mp3", 104388608, 48065536},
    {"sounds/music/battle-steady.mp3", 174276608, 83009536},
    {"sounds/music/final-stand.mp3", 159684608, 75713536},
    {"sounds/music/grid-blaster.mp3", 140484608, 66113536},
    {"sounds/music/into-the-void.mp3", 121284608, 56513536},
    {"sounds/music/motor-fumes.mp3", 102852608, 47297536},
    {"sounds/music/neon-pursuit.mp3", 155844608, 73793536},
    {"sounds/music/photon-beam.mp3", 162756608, 77249536},
    {"sounds/music/rocky-void.mp3", 118212608, 54977536},
    {"sounds/music/vortanis-dub.mp3", 131268608, 61505536},
    {"sounds/music/space-chase.mp3", 161988608, 76865536},
    {"sounds/music/starfall.mp3", 163524608, 77633536},
    {"sounds/music/void-runner-dub.mp3", 191172608, 91457536},
    {"sounds/music/void-runner.mp3", 190404608, 91073536},
    {"sounds/music/warzone.mp3", 142788608, 67265536},
    {"sounds/plasma-bolt.wav", 8728576, 235520},
    {"sounds/power-node-hum.wav", 11740208, 1741336},
    {"sounds/rocket-flight-loop.wav", 9051864, 397164},
    {"sounds/rocket-launch.wav", 8723768, 233116},
    {"sounds/ship-status/warning-energy-alarm.wav", 9014528, 378496},
    {"sounds/ship-status/warning-energy-depleted.wav", 9996800, 869632},
    {"sounds/ship-status/warning-missile-incoming.wav", 9157120, 449792},
    {"sounds/ship-status/warning-shield-depleted.wav", 10015232, 878848},
    {"sounds/sonic-boom.wav", 8600288, 171376},
    {"sounds/up-thrust.wav", 13279144, 2510804},
}};

bool is_mp3(std::string_view asset) { return asset.ends_with(".mp3"); }

// The decoded form of the sound file: 16-bit samples of every channel.
std::optional<std::uint64_t> decoded_bytes(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return std::nullopt;
  (void)sf_close(file);
  if (info.frames <= 0 || info.channels <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.frames) * static_cast<std::uint64_t>(info.channels) * 2u;
}

int write(const std::filesystem::path& root, const std::filesystem::path& out) {
  std::string doc = "{\n  \"schemaVersion\": 1,\n  \"assets\": [\n";
  for (std::size_t i = 0; i < kSounds.size(); ++i) {
    const Sound& sound = kSounds[i];
    const std::filesystem::path file = root / sound.asset;
    const auto bytes = qorv_tool::read_bounded(file, kMaxSoundBytes);
    if (!bytes) return qorv_tool::report(kTool, bytes.error());
    const auto decoded = decoded_bytes(file);
    if (!decoded) return qorv_tool::fail(kTool, file.string() + ": not a readable sound", qorv_tool::kExitRefused);
    if (sound.prepared_bytes < 2 * *decoded + kDecoderAllowance || sound.device_bytes < *decoded + kDeviceAllowance) {
      return qorv_tool::fail(kTool, file.string() + ": decoded form of " + std::to_string(*decoded) +
                                        " bytes exceeds its limits", qorv_tool::kExitRefused);
    }
    const bool mp3 = is_mp3(sound.asset);
    doc += "    {\n";
    doc += "      \"asset\": \"" + std::string(sound.asset) + "\",\n";
    doc += "      \"sha256\": \"" + veva_varu::sha256::to_hex(veva_varu::sha256::digest(*bytes)) + "\",\n";
    doc += std::string("      \"format\": \"") + (mp3 ? "mp3" : "wav") + "\",\n";
    doc += std::string("      \"buffering\": \"") + (mp3 ? "queued" : "single") + "\",\n";
    doc += "      \"inputBytes\": " + std::to_string(bytes->size()) + ",\n";
    doc += "      \"preparedBytes\": " + std::to_string(sound.prepared_bytes) + ",\n";
    doc += "      \"deviceBytes\": " + std::to_string(sound.device_bytes) + "\n";
    doc += i + 1 < kSounds.size() ? "    },\n" : "    }\n";
  }
  doc += "  ]\n}\n";
  if (auto written = qorv_tool::write_file(out, doc, qorv_tool::Parents::Create); !written) {
    return qorv_tool::report(kTool, written.error());
  }
  std::printf("[audio-catalogue] wrote %s sounds=%zu bytes=%zu\n", out.string().c_str(), kSounds.size(), doc.size());
  return qorv_tool::kExitOk;
}

int check(const std::filesystem::path& file, std::uint32_t base_id) {
  const auto text = qorv_tool::read_bounded_text(file, kMaxCatalogueBytes);
  if (!text) return qorv_tool::report(kTool, text.error());
  std::vector<qorv_residency::ResourceSpec> specs;
  if (base_id != 0) {
    // One model entry stands for the N before it: only the highest id counts.
    specs.push_back(qorv_residency::ResourceSpec{
        .id = *qorv_residency::ResourceId::try_new(base_id),
        .source = *qorv_residency::ResourceSource::try_new(18, "models/placeholder.glb"),
        .digest = {},
        .kind = qorv_residency::resource_kind::kGltfModel,
        .format = 1,
        .limits = {.input_bytes = 1, .prepared_bytes = 1, .device_bytes = 1},
        .dependencies = {}});
  }
  const std::size_t models = specs.size();
  const auto demand = mr::AudioDemand::declare_from(*text, specs, false);
  if (!demand) {
    std::fprintf(stderr, "audio catalogue refused error=%u\n", static_cast<unsigned>(demand.error()));
    return qorv_tool::kExitRefused;
  }
  for (std::size_t i = models; i < specs.size(); ++i) {
    const auto& resource_spec = specs[i];
    const std::string_view asset = resource_spec.source.locator();
    const unsigned priority = asset.starts_with("sounds/music/") ? mr::audio::kMusicPriority
                              : mr::audio::always_wanted(asset)  ? mr::audio::kAlwaysWantedPriority
                                                                 : mr::audio::kEffectPriority;
    std::printf("sound id=%u asset=%.*s format=0x%06x priority=%u\n", resource_spec.id.get(),
                static_cast<int>(asset.size()), asset.data(), resource_spec.format, priority);
  }
  return qorv_tool::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] {
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "write" && argc == 4) return write(argv[2], argv[3]);
    if (command == "check" && (argc == 3 || (argc == 5 && std::string_view(argv[3]) == "--base-id"))) {
      std::uint32_t base = 0;
      if (argc == 5) {
        const std::string_view n = argv[4];
        const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), base);
        if (ec != std::errc() || end != n.data() + n.size()) return qorv_tool::usage(kUsage);
      }
      return check(argv[2], base);
    }
    return qorv_tool::usage(kUsage);
  });
}
