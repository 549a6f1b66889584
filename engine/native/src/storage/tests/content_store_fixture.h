/*
 * Turns a seed into a repeatable package and passes it to the store's native functions, returning
 * their statuses unaltered. A Package supplies the identity, digest and size that the wrapped
 * calls take, and the file names a test looks for on disk. Store holds the context for those
 * calls, so its root is set once at construction. The free helpers go around the store to plant or
 * inspect files directly.
 */
#pragma once
// What the content-store tests share: packages of known bytes and digests,
// and a store over a scratch root called through the native functions.
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "qorv_native/content_store.h"
#include "qorv_testing/environment.h"
#include "veva_varu/hex.h"
#include "veva_varu/sha256.h"

namespace content_store_test {

namespace fs = std::filesystem;

// One package: identity, digest and bytes.
struct Package {
  std::array<std::uint8_t, 32> identity{};
  std::array<std::uint8_t, 32> digest{};
  std::vector<std::uint8_t> bytes;
  std::uint64_t size() const { return bytes.size(); }
  std::string id_hex() const { return veva_varu::hex::encode(identity); }
  std::string digest_hex() const { return veva_varu::hex::encode(digest); }
  // Two 64-digit hex strings, a dot and a 5-character suffix make 134 characters; package_name()
  // has 64 + 7 = 71.
  std::string stage_name() const { return id_hex() + "." + digest_hex() + ".part"; }
  std::string package_name() const { return id_hex() + ".kelmap"; }
};

// `size` bytes that differ from one seed to another; the identity is the
// seed in its first bytes.
inline Package make_package(std::size_t size, std::uint32_t seed) {
  Package p;
  p.bytes.resize(size);
  // The 17 keeps seed 0 from starting at zero, where the xor shifts would stay and yield only zero
  // bytes.
  std::uint32_t x = seed * 2654435761u + 17;
  for (auto& b : p.bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x >> 3);
  }
  // Low byte first: seed 1000 (0x3E8) gives E8 03 00 00. Packages of one seed share an identity
  // whatever their size.
  for (std::size_t i = 0; i < 4; ++i) p.identity[i] = static_cast<std::uint8_t>(seed >> (8 * i));
  p.identity[31] = 0xC5;
  p.digest = veva_varu::sha256::digest(p.bytes);
  return p;
}

// A store over `root` called through the native functions.
struct Store {
  qorv_native::ContentStoreContext context;

  explicit Store(const std::string& root) {
    // A longer root is cut to leave the last element for the terminator.
    const std::size_t n = std::min(root.size(), context.root.size() - 1);
    std::copy_n(root.begin(), n, context.root.begin());
  }
  void* ctx() { return &context; }

  std::int32_t open(const Package& p, std::uint64_t& staged) {
    return qorvApplicationHostOpenContentStageV1(ctx(), p.identity.data(), p.digest.data(), p.size(), &staged);
  }
  std::int32_t append(const Package& p, std::uint64_t offset, std::uint64_t length, std::uint64_t* reached = nullptr) {
    std::uint64_t out = 0;
    // offset and length go through as given, so a test can ask for a range the store must refuse.
    const std::int32_t status = qorvApplicationHostAppendContentStageV1(
        ctx(), p.identity.data(), p.digest.data(), p.size(), offset, p.bytes.data() + offset, length, &out);
    if (reached != nullptr) *reached = out;
    return status;
  }
  // Stages the first `length` bytes in chunks of at most 64 KiB.
  std::int32_t stage(const Package& p, std::uint64_t length) {
    for (std::uint64_t at = 0; at < length;) {
      const std::uint64_t n = std::min<std::uint64_t>(65536, length - at);
      if (const std::int32_t status = append(p, at, n); status != 0) return status;
      at += n;
    }
    return 0;
  }
  std::int32_t commit(const Package& p) {
    return qorvApplicationHostCommitContentStageV1(ctx(), p.identity.data(), p.digest.data(), p.size());
  }
  std::int32_t discard(const Package& p) {
    return qorvApplicationHostDiscardContentStageV1(ctx(), p.identity.data(), p.digest.data(), p.size());
  }
  std::int32_t read(const Package& p, std::uint32_t which, std::vector<std::uint8_t>& out) {
    // 0xAA makes a buffer the store zeroed differ from one it left alone.
    out.assign(p.size(), 0xAA);
    std::uint64_t length = 0;
    return qorvApplicationHostReadContentStoreV1(ctx(), p.identity.data(), p.digest.data(), p.size(), which,
                                                 out.data(), out.size(), &length);
  }
  // The size of out on entry is the length asked for; which is 1 for the stage and 2 for the
  // committed package.
  std::int32_t range(const Package& p, std::uint32_t which, std::uint64_t offset, std::vector<std::uint8_t>& out) {
    return qorvApplicationHostReadContentStoreRangeV1(ctx(), p.identity.data(), p.digest.data(), p.size(), which,
                                                      offset, out.data(), out.size());
  }
};

// The directory must exist already, so tests open the store before planting a file in it.
inline void write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

inline unsigned mode_of(const fs::path& path) {
  struct stat st{};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace content_store_test
