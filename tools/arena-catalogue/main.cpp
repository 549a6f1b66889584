// arena-catalogue write OUTDIR [--order ORDER.txt] ARENA.json...
// Admits each runtime arena document and writes the packaged layout a game
// ships beside its executable: OUTDIR/MapCatalogue.json (the digests from
// arena admission), OUTDIR/Maps/catalogue.txt and the arena files in
// OUTDIR/Maps/. Without --order the first arena is the default and the rest
// follow by file name ("default-first-then-lexical"). With --order the
// entries follow ORDER.txt, one arena id a line ('#' lines and blank lines
// skipped), its first id the default ("explicit-arena-id-list-v1", the
// file's SHA-256 as the order authority); every arena given must be listed
// once and every listed id given. Prints "wrote OUTDIR entries=N default=ID".
//
// arena-catalogue check CATALOGUE
// Decodes CATALOGUE as the client does and prints
//   catalogue entries=N default=I
//   entry order=I arena=ID path=P artifact=HEX      (one per entry)
// or refuses with "catalogue refused: <Kind>" (exit 1).
//
// arena-catalogue launch DOCUMENT
// Reads DOCUMENT as the arena launch document (content kind 5) and runs the
// catalogue worker over a file-backed host whose catalogue grant (resource
// kind 13) reads the file DOCUMENT names: "launch requested=F catalogue=P
// entries=N", "launch none" for a missing DOCUMENT, or "launch refused:
// <debug form> code=<70..73>" (exit 1).
//
// arena-catalogue prepare CATALOGUE [ARENA]
// Builds the arena library with one file grant per catalogue entry and
// prepares ARENA (an arena id; default the first entry) as the initial
// arena with its entry's digests on the library's real threads: "prepared
// arena=ID artifact=HEX" or "prepare refused: <debug form>" (exit 1).
//
// The grants are the native host's file read grants, so reads, sizes and
// refusals are the ones Game sees.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "qorv_arena_data/arena.h"
#include "qorv_entry_abi/native_reader.h"
#include "qorv_game_product/arena/arena_catalogue.h"
#include "qorv_game_product/arena/arena_launch.h"
#include "qorv_game_product/arena/arena_library.h"
#include "qorv_native/file_reads.h"
#include "qorv_tool/tool_io.h"
#include "veva_varu/sha256.h"

namespace {

namespace ac = qorv_game_product::arena_catalogue;
namespace al = qorv_game_product::arena_launch;
namespace lib = qorv_game_product::arena_library;
namespace fs = std::filesystem;

constexpr std::string_view kTool = "arena-catalogue";
constexpr std::string_view kSynopsis =
    "arena-catalogue write OUTDIR [--order ORDER.txt] ARENA.json... | check CATALOGUE | launch DOCUMENT | prepare CATALOGUE [ARENA]";

// The native host's read grant of one file.
std::optional<qorv_host_api::ResourceReadGrant> file_grant(const std::string& path) {
  alignas(8) std::uint8_t record[qorv_native::file_grant::kSize] = {};
  if (qorvCreateFileReadGrantV1(path.c_str(), record) != qorv_native::file_grant::kOk) return std::nullopt;
  const auto fields = qorv_entry_abi::take_worker_record(record);
  if (!fields) return std::nullopt;
  return qorv_entry_abi::adopt_read_grant(*fields);
}

// A host whose content kind 5 is one file and whose grants are files.
class FileHost final : public qorv_host_api::ContentSource, public qorv_host_api::LogicalResourceSource {
 public:
  std::string launch_document;                   // content kind 5
  std::optional<std::string> catalogue;          // resource kind 13
  std::optional<std::string> initial_arena;      // resource kind 12 without a locator
  std::vector<std::string> arenas;               // resource kind 12 by path

  std::expected<qorv_host_api::ContentRead, qorv_host_api::HostContentError> read_content(
      std::uint32_t kind, veva_varu::BoundedVec<std::uint8_t>& buffer) override {
    using qorv_host_api::HostContentError;
    buffer.clear();
    if (kind != al::kLaunchContentKind || !fs::exists(launch_document)) return qorv_host_api::ContentRead::Absent;
    std::uint64_t size = 0;
    std::uint32_t status = qorvApplicationReadFileV1(launch_document.c_str(), nullptr, 0, &size);
    if (status == qorv_native::file_grant::kOk && size > buffer.capacity()) {
      return std::unexpected(HostContentError{HostContentError::Kind::Capacity, buffer.capacity(), size});
    }
    (void)buffer.try_resize(static_cast<std::size_t>(size));
    if (status == qorv_native::file_grant::kOk) {
      status = qorvApplicationReadFileV1(launch_document.c_str(), buffer.data(), buffer.size(), &size);
    }
    if (status != qorv_native::file_grant::kOk) {
      buffer.clear();
      return std::unexpected(HostContentError{HostContentError::Kind::HostRejected, 0, 0, status});
    }
    return qorv_host_api::ContentRead::Found;
  }

  std::expected<std::optional<qorv_host_api::ResourceReadGrant>, qorv_host_api::HostResourceError> grant_resource(
      const qorv_host_api::HostResourceRequest& request) override {
    const auto grant_of = [](const std::optional<std::string>& path) -> std::optional<qorv_host_api::ResourceReadGrant> {
      if (!path) return std::nullopt;
      return file_grant(*path);
    };
    if (request.kind == al::kCatalogueResourceKind && !request.locator) return grant_of(catalogue);
    if (request.kind == lib::kArenaResourceKind && !request.locator) return grant_of(initial_arena);
    if (request.kind == lib::kArenaResourceKind) {
      const std::string path(request.locator->as_str());
      if (std::find(arenas.begin(), arenas.end(), path) != arenas.end()) return grant_of(path);
    }
    return std::optional<qorv_host_api::ResourceReadGrant>{};
  }

  std::expected<qorv_host_api::ResourceRead, qorv_host_api::HostResourceError> read_resource(
      const qorv_host_api::HostResourceRequest&, veva_varu::BoundedVec<std::uint8_t>& buffer) override {
    buffer.clear();
    return qorv_host_api::ResourceRead::Absent;
  }
};

std::string absolute_text(const std::string& path) { return fs::absolute(path).lexically_normal().string(); }

// Waits, without a time limit of its own, for a worker to finish.
template <typename Finished>
void await(Finished finished) {
  while (!finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// ---- write ---------------------------------------------------------------------

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

struct Arena {
  std::string filename;
  std::string bytes;
  qorv_arena_data::PreparedArena prepared;
};

// The arena ids of an order file, in order.
std::vector<std::string> order_ids(std::string_view text) {
  std::vector<std::string> ids;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() != '#') ids.emplace_back(line);
    start = end + 1;
  }
  return ids;
}

struct Order {
  std::vector<std::string> ids;
  std::string sha256;
};

// Puts `arenas` in the order's sequence; a message when they do not match.
std::optional<std::string> apply_order(const Order& order, std::vector<Arena>& arenas) {
  std::vector<bool> taken(arenas.size(), false);
  std::vector<Arena> ordered;
  for (const std::string& id : order.ids) {
    std::size_t i = 0;
    while (i < arenas.size() && (taken[i] || arenas[i].prepared.arena_id != id)) ++i;
    if (i == arenas.size()) return "the order lists " + id + ", which no arena given is (or lists it twice)";
    taken[i] = true;
    ordered.push_back(std::move(arenas[i]));
  }
  if (ordered.size() != arenas.size()) return std::string("an arena given is not in the order");
  arenas = std::move(ordered);
  return std::nullopt;
}

int write(const std::string& out_dir, std::vector<std::string> inputs) {
  std::optional<Order> order;
  if (inputs.size() >= 2 && inputs.front() == "--order") {
    auto text = qorv_tool::read_bounded_text(inputs[1], ac::kMaxCatalogueBytes);
    if (!text) return qorv_tool::report(kTool, text.error());
    order = Order{order_ids(*text), veva_varu::sha256::to_hex(veva_varu::sha256::digest(*text))};
    inputs.erase(inputs.begin(), inputs.begin() + 2);
    if (order->ids.empty()) return qorv_tool::fail(kTool, "the order lists no arena", qorv_tool::kExitRefused);
  }
  if (inputs.empty()) return qorv_tool::usage(kSynopsis);
  std::vector<Arena> arenas;
  for (const std::string& input : inputs) {
    auto bytes = qorv_tool::read_bounded_text(input, lib::kMaxPackageBytes);
    if (!bytes) return qorv_tool::report(kTool, bytes.error());
    auto prepared = qorv_arena_data::arena::prepare(*bytes);
    if (!prepared) {
      return qorv_tool::fail(kTool,
                             input + ": refused: kind=" + std::string(qorv_arena_data::kind_name(prepared.error().kind)),
                             qorv_tool::kExitRefused);
    }
    const auto& artifact = prepared->data.artifact;
    if (!artifact.generator_version || !artifact.ruleset_version) {
      return qorv_tool::fail(kTool, input + ": refused: no generator or ruleset version", qorv_tool::kExitRefused);
    }
    arenas.push_back({fs::path(input).filename().string(), std::move(*bytes), std::move(*prepared)});
  }
  if (order) {
    if (const auto mismatch = apply_order(*order, arenas)) {
      return qorv_tool::fail(kTool, "order refused: " + *mismatch, qorv_tool::kExitRefused);
    }
  } else {
    // The default first, then the rest by source path.
    std::sort(arenas.begin() + 1, arenas.end(), [](const Arena& a, const Arena& b) { return a.filename < b.filename; });
  }

  std::string maps;
  std::string list = "# Packaged arenas, the default first.\n";
  for (std::size_t i = 0; i < arenas.size(); ++i) {
    const Arena& a = arenas[i];
    const auto& artifact = a.prepared.data.artifact;
    if (i > 0) maps += ",\n";
    maps += "{\"arenaId\":" + json_string(a.prepared.arena_id) +
            ",\"artifactSha256\":" + json_string(veva_varu::sha256::to_hex(a.prepared.artifact_sha256)) +
            ",\"compilerVersion\":" + json_string(artifact.compiler_version) +
            ",\"filename\":" + json_string(a.filename) +
            ",\"generatorVersion\":" + json_string(*artifact.generator_version) +
            ",\"order\":" + std::to_string(i) + ",\"rulesetVersion\":" + json_string(*artifact.ruleset_version) +
            ",\"schemaVersion\":" + std::to_string(a.prepared.schema_version) +
            ",\"source\":" + json_string("Maps/" + a.filename) +
            ",\"sourceGameplaySha256\":" + json_string(veva_varu::sha256::to_hex(a.prepared.source_gameplay_sha256)) +
            "}";
    list += a.filename + "\n";
  }
  const std::string order_fields =
      order ? "\"explicit-arena-id-list-v1\",\"orderAuthoritySha256\":" + json_string(order->sha256)
            : std::string("\"default-first-then-lexical\"");
  const std::string document = "{\"defaultArenaId\":" + json_string(arenas.front().prepared.arena_id) +
                               ",\"maps\":[\n" + maps + "\n],\"order\":" + order_fields +
                               ",\"schemaVersion\":1,\"sourceMode\":\"published\"}\n";

  // What is written must decode as the client decodes it.
  const std::string catalogue_path = absolute_text((fs::path(out_dir) / "MapCatalogue.json").string());
  const auto decoded = ac::GameArenaCatalogue::decode(document, catalogue_path);
  if (!decoded) {
    return qorv_tool::fail(kTool, "catalogue refused: " + std::string(ac::error_name(decoded.error())),
                           qorv_tool::kExitRefused);
  }
  const fs::path root(out_dir);
  if (auto w = qorv_tool::write_file(root / "MapCatalogue.json", document, qorv_tool::Parents::Create); !w) {
    return qorv_tool::report(kTool, w.error());
  }
  if (auto w = qorv_tool::write_file(root / "Maps" / "catalogue.txt", list, qorv_tool::Parents::Create); !w) {
    return qorv_tool::report(kTool, w.error());
  }
  for (const Arena& a : arenas) {
    if (auto w = qorv_tool::write_file(root / "Maps" / a.filename, a.bytes); !w) return qorv_tool::report(kTool, w.error());
  }
  std::printf("wrote %s entries=%zu default=%s\n", out_dir.c_str(), arenas.size(), arenas.front().prepared.arena_id.c_str());
  return qorv_tool::kExitOk;
}

// ---- check ---------------------------------------------------------------------

std::expected<ac::GameArenaCatalogue, int> read_catalogue(const std::string& file) {
  const auto bytes = qorv_tool::read_bounded_text(file, ac::kMaxCatalogueBytes);
  if (!bytes) {
    if (bytes.error().kind == qorv_tool::ReadErrorKind::TooLarge) {
      return std::unexpected(qorv_tool::fail(kTool, "catalogue refused: TooLarge", qorv_tool::kExitRefused));
    }
    return std::unexpected(qorv_tool::report(kTool, bytes.error()));
  }
  auto catalogue = ac::GameArenaCatalogue::decode(*bytes, absolute_text(file));
  if (!catalogue) {
    return std::unexpected(qorv_tool::fail(kTool, "catalogue refused: " + std::string(ac::error_name(catalogue.error())),
                                           qorv_tool::kExitRefused));
  }
  return std::move(*catalogue);
}

int check(const std::string& file) {
  const auto catalogue = read_catalogue(file);
  if (!catalogue) return catalogue.error();
  std::printf("catalogue entries=%zu default=%zu\n", catalogue->entries.size(), catalogue->default_index);
  for (std::size_t i = 0; i < catalogue->entries.size(); ++i) {
    const auto& entry = catalogue->entries[i];
    std::printf("entry order=%zu arena=%s path=%s artifact=%s\n", i, entry.arena_id.c_str(), entry.path.c_str(),
                veva_varu::sha256::to_hex(entry.artifact_sha256).c_str());
  }
  return qorv_tool::kExitOk;
}

// ---- launch --------------------------------------------------------------------

int launch_refused(const al::GameArenaLaunchError& error) {
  return qorv_tool::fail(kTool,
                         "launch refused: " + al::debug_string(error) + " code=" + std::to_string(al::startup_code(error)),
                         qorv_tool::kExitRefused);
}

int launch(const std::string& document) {
  FileHost host;
  host.launch_document = document;
  const auto read = al::read_launch(host);
  if (!read) return launch_refused(read.error());
  if (!*read) {
    std::printf("launch none\n");
    return qorv_tool::kExitOk;
  }
  host.catalogue = (*read)->catalogue_path;
  auto pending = al::preparation::Pending::start(host, **read);
  if (!pending) return launch_refused(pending.error());
  await([&] { return pending->finished(); });
  const auto loaded = pending->join();
  if (!loaded) return launch_refused(loaded.error());
  std::printf("launch requested=%u catalogue=%s entries=%zu\n", loaded->requested, loaded->catalogue_path.c_str(),
              loaded->catalogue.entries.size());
  return qorv_tool::kExitOk;
}

// ---- prepare -------------------------------------------------------------------

int prepare(const std::string& file, const std::optional<std::string>& arena_id) {
  const auto catalogue = read_catalogue(file);
  if (!catalogue) return catalogue.error();
  FileHost host;
  const ac::GameArenaCatalogueEntry* chosen = nullptr;
  std::vector<lib::GrantedArena> granted;
  for (const auto& entry : catalogue->entries) {
    host.arenas.push_back(entry.path);
    const auto locator = qorv_host_api::HostResourceLocator::try_new(entry.path);
    if (!locator) return qorv_tool::fail(kTool, "no grant for " + entry.path, qorv_tool::kExitUnreadable);
    auto grant = host.grant_resource({*locator, lib::kArenaResourceKind});
    if (!grant || !*grant) return qorv_tool::fail(kTool, "no grant for " + entry.path, qorv_tool::kExitUnreadable);
    granted.push_back({std::move(**grant), entry.artifact_sha256});
    if (chosen == nullptr && (!arena_id || entry.arena_id == *arena_id)) chosen = &entry;
  }
  if (chosen == nullptr) return qorv_tool::fail(kTool, "no entry for arena " + *arena_id, qorv_tool::kExitUsage);
  host.initial_arena = chosen->path;

  lib::GameArenaLibrary library(std::move(granted), std::nullopt);
  const auto started = library.request_initial(host, chosen->artifact_sha256, chosen->source_gameplay_sha256);
  if (started != lib::InitialRequest::Started) {
    return qorv_tool::fail(kTool, "the initial arena preparation did not start", qorv_tool::kExitUnreadable);
  }
  std::expected<std::optional<lib::PreparedScene>, lib::GameArenaLibraryError> scene;
  await([&] {
    scene = library.poll_scene(lib::SceneKind::Initial);
    return !scene || *scene;
  });
  if (!scene) {
    return qorv_tool::fail(kTool, "prepare refused: " + lib::debug_string(scene.error()), qorv_tool::kExitRefused);
  }
  const auto& prepared = (*scene)->candidate->prepared;
  std::printf("prepared arena=%s artifact=%s\n", prepared.arena_id.c_str(),
              veva_varu::sha256::to_hex(prepared.artifact_sha256).c_str());
  return qorv_tool::kExitOk;
}

int run(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == "write") return write(args[1], {args.begin() + 2, args.end()});
  if (args.size() == 2 && args[0] == "check") return check(args[1]);
  if (args.size() == 2 && args[0] == "launch") return launch(args[1]);
  if ((args.size() == 2 || args.size() == 3) && args[0] == "prepare") {
    return prepare(args[1], args.size() == 3 ? std::optional<std::string>(args[2]) : std::nullopt);
  }
  return qorv_tool::usage(kSynopsis);
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] { return run(argc, argv); });
}
