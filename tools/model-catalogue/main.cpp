// model-catalogue check FILE
// model-catalogue write ASSET_ROOT OUT
// `write` makes the runtime model catalogue (schema 1) of every GLB file
// under ASSET_ROOT/models: one entry per file, ascending by its path
// ("models/..."), with its length and SHA-256. The document is decoded
// before it is written, so a tree the client could not take (a path a
// catalogue refuses, more than 256 models, over 1 MiB) writes nothing and
// exits 1. Prints "[model-catalogue] wrote OUT models=<n> bytes=<n>".
// `check` checks a runtime model catalogue the way the client's start-up takes it:
// decodes it, turns its models into residency entries and builds the
// resource manifest of them. On success prints one summary line and one line
// per family with its family_sha256. A refusal prints one line on standard
// error and exits 1:
//   [model-catalogue-error] stage=decode error=<variant>
//   [model-catalogue-error] stage=residency error=<variant>
// as does a file over the catalogue's 1 MiB bound ("too large"); an unreadable
// file or a usage error exits 2.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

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

int write(const std::filesystem::path& root, const std::filesystem::path& out) {
  struct File {
    std::string path;
    std::filesystem::path location;
  };
  std::vector<File> files;
  std::error_code ec;
  const std::filesystem::path models = root / "models";
  std::filesystem::recursive_directory_iterator it(models, std::filesystem::directory_options::follow_directory_symlink, ec);
  if (ec) return qorv_tool::fail(kTool, models.string() + ": " + ec.message(), qorv_tool::kExitUnreadable);
  for (const std::filesystem::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return qorv_tool::fail(kTool, models.string() + ": " + ec.message(), qorv_tool::kExitUnreadable);
    if (!it->is_regular_file(ec) || it->path().extension() != ".glb") continue;
    files.push_back({"models/" + it->path().lexically_relative(models).generic_string(), it->path()});
  }
  if (ec) return qorv_tool::fail(kTool, models.string() + ": " + ec.message(), qorv_tool::kExitUnreadable);
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });

  std::string doc = "{\n  \"schema\": 1,\n  \"models\": [\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    veva_varu::sha256::Hasher hasher;
    const auto length = qorv_tool::read_streamed(files[i].location, zeva::kMaxGlbInputBytes,
                                                 [&hasher](std::span<const std::uint8_t> piece) { hasher.update(piece); });
    if (!length) return qorv_tool::report(kTool, length.error());
    doc += "    { \"path\": \"" + files[i].path + "\", \"inputBytes\": " + std::to_string(*length) +
           ", \"sha256\": \"" + veva_varu::sha256::to_hex(hasher.finish()) + "\", \"format\": \"glb\" }";
    doc += i + 1 < files.size() ? ",\n" : "\n";
  }
  doc += "  ]\n}\n";

  if (doc.size() > zeva::kMaxCatalogueBytes) return qorv_tool::fail(kTool, "catalogue too large", qorv_tool::kExitRefused);
  const auto catalogue = zeva::RuntimeModelCatalogue::decode(doc);
  if (!catalogue) return refuse("decode", catalogue.error());
  if (auto written = qorv_tool::write_file(out, doc, qorv_tool::Parents::Create); !written) {
    return qorv_tool::report(kTool, written.error());
  }
  std::printf("[model-catalogue] wrote %s models=%zu bytes=%zu\n", out.string().c_str(), files.size(), doc.size());
  return qorv_tool::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] {
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "check" && argc == 3) return check(argv[2]);
    if (command == "write" && argc == 4) return write(argv[2], argv[3]);
    return qorv_tool::usage("model-catalogue check FILE | write ASSET_ROOT OUT");
  });
}
