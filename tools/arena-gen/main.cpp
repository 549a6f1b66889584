// arena-gen: writes runtime arena documents from compact descriptions.
//   arena-gen DESCRIPTION OUTPUT   one document
//   arena-gen --all ROOT           every generated file of the repository at ROOT
// Prints "wrote <path>" per document. A description that cannot become an
// admissible arena prints "arena-gen: <description>: refused: <reason>" on
// standard error and exits 1; an unreadable description, an unwritable output
// or a usage error exits 2. Output folders are created as needed.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "arena_gen.h"
#include "qorv_arena_data/kelmap/prepare_kelmap.h"
#include "qorv_tool/tool_io.h"

namespace {

constexpr std::string_view kTool = "arena-gen";

// A description is far smaller than the arena it becomes, so the bound of a
// runtime arena document in a map package also bounds its description.
constexpr std::size_t kMaxDescriptionBytes = qorv_arena_data::kelmap::kMaxRuntimeArenaBytes;

int generate_one(const std::filesystem::path& description, const std::filesystem::path& output) {
  const auto text = qorv_tool::read_bounded_text(description, kMaxDescriptionBytes);
  if (!text) return qorv_tool::report(kTool, text.error());
  std::string document;
  try {
    document = arena_gen::generate_from_text(*text);
  } catch (const arena_gen::DescriptionError& e) {
    return qorv_tool::fail(kTool, description.string() + ": refused: " + e.what(), qorv_tool::kExitRefused);
  }
  if (const auto written = qorv_tool::write_file(output, document, qorv_tool::Parents::Create); !written) {
    return qorv_tool::report(kTool, written.error());
  }
  std::printf("wrote %s\n", output.string().c_str());
  return qorv_tool::kExitOk;
}

int generate(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--all") {
    const std::filesystem::path root = argv[2];
    for (const auto& file : arena_gen::generated_files()) {
      const int status = generate_one(root / file.description, root / file.output);
      if (status != qorv_tool::kExitOk) return status;
    }
    return qorv_tool::kExitOk;
  }
  if (argc == 3 && !std::string_view(argv[1]).starts_with("--")) return generate_one(argv[1], argv[2]);
  return qorv_tool::usage("arena-gen DESCRIPTION OUTPUT | arena-gen --all ROOT");
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] { return generate(argc, argv); });
}
