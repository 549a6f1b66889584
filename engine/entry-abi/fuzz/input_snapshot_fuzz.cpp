// Arbitrary bytes as the input record a host hands back to read_input: the
// first 3,616 bytes of the input (zero-filled when shorter) behind the header
// {1, 3616}, read through a scripted input group. Either the snapshot is
// refused as a whole, or every rule of it holds: a record the host's setter
// would also store, at most 16 controllers in distinct slots 0 to 15, names
// and identifiers of valid UTF-8, a gamepad state only on a gamepad, finite
// scroll, at most 32 Unicode scalar values, and the pointer at (0, 0) unless
// present.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/desktop_input_snapshot.h"
#include "qorv_entry_abi/host_services_table.h"
#include "qorv_entry_abi/raw_product_host.h"

namespace {

namespace di = qorv_entry_abi::desktop_input;

alignas(8) di::RecordBytes g_record{};

std::uint32_t read_input(void*, void* record) {
  std::memcpy(record, g_record.data(), g_record.size());
  return 0;
}

void check(const qorv_host_api::HostInputSnapshot& s) {
  if (!di::host_accepts(g_record)) std::abort();
  if (s.controller_count > 16 || s.text_count > 32) std::abort();
  if (s.framebuffer_width == 0 && s.framebuffer_height != 0) std::abort();
  std::uint32_t slots = 0;
  for (const auto& c : s.controller_list()) {
    if (c.slot > 15 || (slots >> c.slot) & 1u) std::abort();
    slots |= 1u << c.slot;
    if (c.name.as_str().empty() || c.identifier.as_str().empty()) std::abort();
    if (c.gamepad && !c.is_gamepad) std::abort();
  }
  if (!std::isfinite(s.scroll_x) || !std::isfinite(s.scroll_y)) std::abort();
  for (const char32_t c : s.text_characters()) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) std::abort();
  }
  if (!(s.pointer_flags & qorv_host_api::pointer_flag::kPresent) && (s.pointer_x != 0 || s.pointer_y != 0)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  g_record.fill(0);
  std::copy_n(data, std::min(size, g_record.size()), g_record.begin());
  qorv_entry_abi::bytes::store_u32(g_record.data(), 0, di::kVersion);
  qorv_entry_abi::bytes::store_u32(g_record.data(), 4, di::kSize);

  qorv_entry_abi::HostServicesTableV1 table;
  const qorv_entry_abi::HostFunction functions[] = {reinterpret_cast<qorv_entry_abi::HostFunction>(&read_input)};
  int context = 0;
  table.write_group(qorv_host_api::HostGroup::Input, 1, 24, &context, functions);
  auto host = qorv_entry_abi::RawProductHost::read(table.data());
  if (!host) std::abort();
  const auto read = host->read_input();
  if (read) {
    if (!*read) std::abort();
    check(**read);
  } else if (read.error().kind != qorv_host_api::HostInputError::Kind::InvalidSnapshot) {
    std::abort();
  }
  return 0;
}
