// model-catalogue check FILE
// Checks a runtime model catalogue the way the client's start-up takes it:
// decodes it, turns its models into residency entries and builds the
// resource manifest of them. On success prints one summary line and one line
// per family with its family_sha256. A refusal prints one line on standard
// error and exits 1:
//   [model-catalogue-error] stage=decode error=<variant>
//   [model-catalogue-error] stage=residency error=<variant>
// as does a file over the catalogue's 1 MiB bound ("too large"); an unreadable
// file or a usage error exits 2.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "qorv_residency/resource_manifest.h"
#include "qorv_tool/tool_io.h"
#include "veva_varu/sha256.h"
#include "zeva_rivoz_erazivedi/runtime_catalogue.h"

namespace {

namespace zeva = zeva_rivoz_erazivedi;

constexpr std::string_view kTool = "model-catalogue";

// What the client's model catalogue bootstrap asks of every entry.
constexpr std::uint32_t kCatalogueSourceKind = 18;
constexpr std::uint32_t kModelFormatCode = 1;
constexpr std::uint64_t kGlbPreparedLimit = 32 * 1024 * 1024;
constexpr std::uint64_t kPromotionLimit = 64 * 1024 * 1024;

int refuse(std::string_view stage, const zeva::CatalogueResidencyError& error) {
  const std::string line =
      "[model-catalogue-error] stage=" + std::string(stage) + " error=" + zeva::debug_string(error) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return qorv_tool::kExitRefused;
}

int check(const char* file) {
  const auto bytes = qorv_tool::read_bounded_text(file, zeva::kMaxCatalogueBytes);
  if (!bytes) return qorv_tool::report(kTool, bytes.error());
  const auto catalogue = zeva::RuntimeModelCatalogue::decode(*bytes);
  if (!catalogue) return refuse("decode", catalogue.error());

  // The start-up refuses a catalogue whose models residency cannot take (a
  // path longer than a resource locator, two equal files with different
  // lengths), so the check does too.
  auto specs = catalogue->residency_specs(kCatalogueSourceKind, kModelFormatCode, kGlbPreparedLimit, kPromotionLimit);
  if (!specs) return refuse("residency", specs.error());
  const auto manifest = qorv_residency::ResourceManifest::try_new(std::move(*specs));
  if (!manifest) return refuse("residency", zeva::CatalogueResidencyError::manifest(manifest.error()));

  std::printf("[model-catalogue] schema=%u models=%zu families=%zu bytes=%zu\n", catalogue->schema(),
              catalogue->models().size(), catalogue->families().size(), bytes->size());
  std::size_t index = 0;
  for (const auto& family : catalogue->families()) {
    std::printf("[model-catalogue-family] index=%zu level0=%s family_sha256=%s\n", index++,
                family.models[0].path.c_str(), veva_varu::sha256::to_hex(family.family_sha256).c_str());
  }
  return qorv_tool::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] {
    if (argc != 3 || std::string_view(argv[1]) != "check") return qorv_tool::usage("model-catalogue check FILE");
    return check(argv[2]);
  });
}
