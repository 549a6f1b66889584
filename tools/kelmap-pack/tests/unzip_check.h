#pragma once
// Runs the system's `unzip -t` over archive bytes: the proof that what the
// packer writes is a ZIP file that a general tool reads.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace kelmap_pack_test {

// True when `unzip -tq` tests every entry of `archive` without error.
inline bool unzip_accepts(const std::vector<std::uint8_t>& archive, const std::string& label) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("kelmap-unzip-" + std::to_string(::getpid()) + "-" + label + ".zip");
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
  }
  const std::string command = "unzip -tq '" + path.string() + "' >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  std::filesystem::remove(path);
  return status == 0;
}

}  // namespace kelmap_pack_test
