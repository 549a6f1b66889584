// arena-gen: writes runtime arena documents from compact descriptions.
//   arena-gen DESCRIPTION OUTPUT   one document
//   arena-gen --all ROOT           every generated file of the repository at ROOT
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "arena_gen.h"
#include "qorv_testing/files.h"

namespace {

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void generate_one(const std::filesystem::path& description, const std::filesystem::path& output) {
  write_file(output, arena_gen::generate_from_text(qorv_testing::read_text(description)));
  std::printf("wrote %s\n", output.string().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::string(argv[1]) == "--all") {
      const std::filesystem::path root = argv[2];
      for (const auto& file : arena_gen::generated_files()) generate_one(root / file.description, root / file.output);
      return 0;
    }
    if (argc == 3) {
      generate_one(argv[1], argv[2]);
      return 0;
    }
    std::fprintf(stderr, "usage: arena-gen DESCRIPTION OUTPUT | arena-gen --all ROOT\n");
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "arena-gen: %s\n", e.what());
    return 1;
  }
}
