// The host functions of the content-download and content-server groups.
#include "qorv_native/content_transfer_service.h"

#include <cstring>
#include <string>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/content_group.h"
#include "qorv_native/map_client.h"
#include "qorv_native/map_host.h"
#include "qorv_native/map_transfer_protocol.h"
#include "qorv_native/network_sha256.h"

namespace {

namespace cg = qorv_entry_abi::content;
namespace chunk = qorv_entry_abi::content::chunk;
namespace b = qorv_entry_abi::bytes;
using qorv_host_api::HostGroup;

// An address of 1 to 255 bytes, each 33 to 126, copied NUL-terminated.
bool address_text(const char* address, std::uint32_t length, char (&out)[cg::kMaxAddressBytes + 1]) {
  // The length is bounded before any byte is read, and the limit leaves one element of `out` spare
  // for the NUL. On false, `out` may be uninitialised, so callers must not use it.
  if (address == nullptr || length == 0 || length > cg::kMaxAddressBytes) return false;
  for (std::uint32_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(address[i]);
    // Refuses spaces, control bytes and everything above ASCII. A NUL is refused too, so the C
    // string made below has exactly `length` characters.
    if (c < 33 || c > 126) return false;
  }
  std::memcpy(out, address, length);
  out[length] = '\0';
  return true;
}

using Hex = char[qorv_native::kMapDigestHexBytes + 1];

// Reads 32 bytes whatever the caller holds, as no length crosses the boundary; they become 64
// characters and a NUL, which fills a `Hex` exactly.
void hex_of(const std::uint8_t* bytes, Hex& out) { qorv_native::write_lower_hex(bytes, 32, out); }

// Erases a function's signature so that differently typed functions fit one slot array. A slot
// must be cast back to its exact type before it is called.
template <typename F>
qorv_entry_abi::HostFunction fn(F f) {
  return reinterpret_cast<qorv_entry_abi::HostFunction>(f);
}

}  // namespace

extern "C" std::int32_t qorvApplicationHostStartContentDownloadV1(void*, const char* address,
                                                                  std::uint32_t address_length, std::uint16_t port,
                                                                  const std::uint8_t* identity,
                                                                  const std::uint8_t* digest,
                                                                  std::uint64_t resume_offset) noexcept {
  char text[cg::kMaxAddressBytes + 1];
  // Port 0 is refused here because a download needs a real port to connect to; the server's start
  // accepts it.
  if (!address_text(address, address_length, text) || port == 0 || identity == nullptr || digest == nullptr ||
      resume_offset > cg::kMaxResumeOffset) {
    return cg::kTransferInvalid;
  }
  Hex artifact;
  Hex package;
  hex_of(identity, artifact);
  hex_of(digest, package);
  return networkContentClientStart(text, port, artifact, package, resume_offset);
}

extern "C" void qorvApplicationHostStopContentDownloadV1(void*) noexcept { networkContentClientStop(); }

extern "C" std::int32_t qorvApplicationHostPumpContentDownloadV1(void*, void* record, std::uint64_t budget) noexcept {
  if (record == nullptr) return cg::kTransferInvalid;
  // Clears the output fields before any other check, so a refused call reports zeros and no stale
  // progress. The buffer pointer and capacity are inputs read after this, so their offsets must
  // stay below `kLength`.
  std::memset(static_cast<std::uint8_t*>(record) + chunk::kLength, 0, chunk::kSize - chunk::kLength);
  qorv_native::MapDownloadProgress progress;
  progress.buffer = static_cast<std::uint8_t*>(b::load_pointer(record, chunk::kBuffer));
  progress.capacity = b::load_u64(record, chunk::kCapacity);
  if (progress.buffer == nullptr || progress.capacity == 0 || progress.capacity > cg::kMaxDownloadChunk ||
      budget == 0 || budget > cg::kMaxPumpBudget) {
    return cg::kTransferInvalid;
  }
  const int status = networkContentClientPump(&progress, budget);
  // The results are copied back whatever `status` is, so the caller also sees the progress fields
  // when the pump did not succeed.
  b::store_u64(record, chunk::kLength, progress.delivered);
  b::store_u64(record, chunk::kOffset, progress.position);
  b::store_u64(record, chunk::kTotal, progress.total);
  b::store_u32(record, chunk::kComplete, progress.complete);
  b::store_u32(record, chunk::kStatus, progress.status);
  return status;
}

extern "C" std::int32_t qorvApplicationHostStartContentServerV1(void*, const char* address,
                                                                std::uint32_t address_length, std::uint16_t port,
                                                                const std::uint8_t* identity,
                                                                const std::uint8_t* digest, const char* path,
                                                                std::uint32_t path_length,
                                                                std::uint16_t* out_port) noexcept {
  // Checked apart from the other arguments so that the port can be zeroed first; every later
  // failure then leaves 0 there.
  if (out_port == nullptr) return cg::kTransferInvalid;
  *out_port = 0;
  char text[cg::kMaxAddressBytes + 1];
  // The port is not checked, so 0 is passed on to the host's start. The path may not contain a
  // NUL: a 3-byte path of 'a', NUL, 'b' would otherwise be taken as just "a".
  if (!address_text(address, address_length, text) || identity == nullptr || digest == nullptr ||
      path == nullptr || path_length == 0 || path_length > cg::kMaxPathBytes ||
      std::memchr(path, 0, path_length) != nullptr) {
    return cg::kTransferInvalid;
  }
  char file[cg::kMaxPathBytes + 1];
  std::memcpy(file, path, path_length);
  file[path_length] = '\0';
  Hex artifact;
  Hex package;
  hex_of(identity, artifact);
  hex_of(digest, package);
  const int started = networkContentHostStart(text, port, artifact, package, file);
  if (started != cg::kTransferOk) return started;
  // Asks for the port actually in use, which may differ from a requested 0.
  const std::uint16_t bound = networkContentHostPort();
  // Without a port the caller could not announce the server, so the started host is stopped before
  // the failure is returned; otherwise it would keep running behind an error status.
  if (bound == 0) {
    networkContentHostStop();
    return cg::kTransferMalformed;
  }
  *out_port = bound;
  return cg::kTransferOk;
}

extern "C" void qorvApplicationHostStopContentServerV1(void*) noexcept { networkContentHostStop(); }

extern "C" std::int32_t qorvApplicationHostPumpContentServerV1(void*, std::uint64_t budget) noexcept {
  if (budget == 0 || budget > cg::kMaxPumpBudget) return cg::kTransferInvalid;
  return networkContentHostPump(budget);
}

namespace qorv_native {

std::array<qorv_entry_abi::HostFunction, qorv_host_api::kMaxGroupFunctions> content_transfer_group_functions(
    HostGroup group) {
  // The order within each list is the slot order callers index by, so entries must not be
  // rearranged. Slots past the three listed are null.
  switch (group) {
    case HostGroup::ContentDownload:
      return {fn(&qorvApplicationHostStartContentDownloadV1), fn(&qorvApplicationHostStopContentDownloadV1),
              fn(&qorvApplicationHostPumpContentDownloadV1)};
    case HostGroup::ContentServer:
      return {fn(&qorvApplicationHostStartContentServerV1), fn(&qorvApplicationHostStopContentServerV1),
              fn(&qorvApplicationHostPumpContentServerV1)};
    default: return {};
  }
}

}  // namespace qorv_native
