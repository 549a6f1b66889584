// residency-bytes: reads one resource file the way a residency preparation
// worker does, optionally cancelling at a given poll, and prints a summary.
//
//   residency-bytes terrain FILE [--cancel-at N]
//     ok digest=<hex> columns=<c> rows=<r> vertices=<v> cells=<n> material=<none|weights|textured>
//   residency-bytes model FILE [--cancel-at N]
//     ok textures=<n> model=<bytes> total=<bytes> slots=<s,...> mips=<m,...>
//
// N counts the cancellation callback's calls from 1; the N-th call and every
// later one ask to stop. A refused file prints "status=<1|7|8>" and exits 1.
// A file over the reader's size bound is refused by the reader itself, with
// the status it gives for any input over its bound.
#include <sys/mman.h>

#include <charconv>
#include <cstdint>
#include <expected>
#include <span>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_presentation/baked_terrain.h"
#include "qorv_presentation/compiled_model.h"
#include "qorv_tool/tool_io.h"

namespace {

using namespace qorv_presentation;

constexpr std::string_view kTool = "residency-bytes";
constexpr std::string_view kUsage = "residency-bytes terrain|model FILE [--cancel-at N]";

// Asks to stop from the `stop_at`-th call on (0: never).
struct CancelAt {
  std::uint64_t calls = 0;
  std::uint64_t stop_at = 0;

  static bool poll(void* context) {
    auto* self = static_cast<CancelAt*>(context);
    ++self->calls;
    return self->stop_at != 0 && self->calls >= self->stop_at;
  }
};

int refuse(ResidencyStatus status) {
  return qorv_tool::fail(kTool, "status=" + std::to_string(static_cast<std::uint32_t>(status)) + ": " +
                                    std::string(message(status)),
                         qorv_tool::kExitRefused);
}

std::string_view material_name(BakedTerrainMaterialKind kind) {
  switch (kind) {
    case BakedTerrainMaterialKind::None: return "none";
    case BakedTerrainMaterialKind::Weights: return "weights";
    case BakedTerrainMaterialKind::Textured: return "textured";
  }
  return "none";
}

int terrain(std::span<const std::uint8_t> bytes, Cancellation cancel) {
  const auto geometry = BakedTerrainGeometry::from_residency_bytes_cancellable(bytes, cancel);
  if (!geometry) return refuse(geometry.error());
  const BakedTerrainDescriptor& d = geometry->descriptor();
  std::cout << "ok digest=" << geometry->digest() << " columns=" << d.columns << " rows=" << d.rows
            << " vertices=" << d.vertices() << " cells=" << d.cells()
            << " material=" << material_name(d.material.kind) << "\n";
  return qorv_tool::kExitOk;
}

int model(std::span<const std::uint8_t> bytes, Cancellation cancel) {
  const auto compiled = CompiledModel::from_bytes(bytes, cancel);
  if (!compiled) return refuse(compiled.error());
  std::string slots, mips;
  for (const CompiledTexture& t : compiled->texture_list()) {
    if (!slots.empty()) slots += ',', mips += ',';
    slots += std::to_string(t.slot);
    mips += std::to_string(t.mip_count);
  }
  std::cout << "ok textures=" << compiled->texture_count << " model=" << compiled->model.size()
            << " total=" << compiled->total_bytes << " slots=" << slots << " mips=" << mips << "\n";
  return qorv_tool::kExitOk;
}

// The whole file when it holds at most `limit` bytes. A compiled model may
// be 256 MiB, so the file is measured first and then read into storage of
// exactly its size: growing a buffer while reading would need twice that.
// Reads stop at limit + 1 bytes whatever the file is (an endless device
// included).
std::expected<std::vector<std::uint8_t>, qorv_tool::ReadError> read_exact(const std::string& path,
                                                                          std::uint64_t limit) {
  const auto measured = qorv_tool::read_streamed(path, limit, [](std::span<const std::uint8_t>) {});
  if (!measured) return std::unexpected(measured.error());
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(*measured));
  const auto read = qorv_tool::read_streamed(path, limit, [&](std::span<const std::uint8_t> piece) {
    if (bytes.size() + piece.size() <= *measured) bytes.insert(bytes.end(), piece.begin(), piece.end());
  });
  if (!read) return std::unexpected(read.error());
  // A file that changed length between the two reads is reported unreadable.
  if (*read != *measured) return std::unexpected(qorv_tool::ReadError{qorv_tool::ReadErrorKind::Unreadable, path, limit});
  return bytes;
}

// Zero bytes one past a size bound, in place of a file that is larger: the
// file is not read past its bound, and the reader, handed this, answers as it
// does for any input over its bound. The mapping reserves no memory; the
// reader checks the size before it looks at a byte.
class OverBound {
 public:
  explicit OverBound(std::uint64_t bound) : size_(static_cast<std::size_t>(bound) + 1) {
    void* const mapped =
        ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped != MAP_FAILED) data_ = static_cast<const std::uint8_t*>(mapped);
  }
  ~OverBound() {
    if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  OverBound(const OverBound&) = delete;
  OverBound& operator=(const OverBound&) = delete;

  // Empty when the mapping failed.
  std::span<const std::uint8_t> bytes() const {
    return data_ != nullptr ? std::span<const std::uint8_t>(data_, size_) : std::span<const std::uint8_t>();
  }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_;
};

int run(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() != 2 && args.size() != 4) return qorv_tool::usage(kUsage);
  const std::string_view kind = args[0];
  if (kind != "terrain" && kind != "model") return qorv_tool::usage(kUsage);
  CancelAt cancel_at;
  if (args.size() == 4) {
    const std::string_view n = args[3];
    const auto parsed = std::from_chars(n.data(), n.data() + n.size(), cancel_at.stop_at);
    if (args[2] != "--cancel-at" || parsed.ec != std::errc() || parsed.ptr != n.data() + n.size() ||
        cancel_at.stop_at == 0) {
      return qorv_tool::usage(kUsage);
    }
  }
  const std::uint64_t limit = kind == "terrain" ? kMaxTerrainBytes : kMaxCompiledModelFileBytes;
  const Cancellation cancel{&CancelAt::poll, &cancel_at};
  const auto summarise = [&](std::span<const std::uint8_t> bytes) {
    return kind == "terrain" ? terrain(bytes, cancel) : model(bytes, cancel);
  };
  const auto bytes = read_exact(std::string(args[1]), limit);
  if (!bytes && bytes.error().kind == qorv_tool::ReadErrorKind::TooLarge) {
    const OverBound over(limit);
    if (over.bytes().empty()) return qorv_tool::report(kTool, bytes.error());
    return summarise(over.bytes());
  }
  if (!bytes) return qorv_tool::report(kTool, bytes.error());
  return summarise(*bytes);
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] { return run(argc, argv); });
}
