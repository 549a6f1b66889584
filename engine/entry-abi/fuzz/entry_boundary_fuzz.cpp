// Arbitrary bytes as a host-services table, a descriptor, an entry table and
// its callback tables: the reader and the validator answer with a status and
// never touch memory outside the records. Layout of the input: 1,200 bytes of
// table, 416 of descriptor, 96 of entry table, 136 of presentation table, 40
// of audio table, then one byte choosing which callback tables the entry
// points to; missing bytes read as zero.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/entry_table.h"
#include "qorv_entry_abi/entry_validation.h"
#include "qorv_entry_abi/raw_product_host.h"

namespace {

template <std::size_t N>
struct Slice {
  alignas(8) std::array<std::uint8_t, N> bytes{};
};

template <std::size_t N>
std::size_t take(Slice<N>& slice, const std::uint8_t* data, std::size_t size, std::size_t at) {
  if (at < size) std::copy_n(data + at, std::min(N, size - at), slice.bytes.begin());
  return at + N;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ea = qorv_entry_abi;
  Slice<1200> table;
  Slice<416> descriptor;
  Slice<96> entry;
  Slice<136> presentation;
  Slice<40> audio;
  std::size_t at = take(table, data, size, 0);
  at = take(descriptor, data, size, at);
  at = take(entry, data, size, at);
  at = take(presentation, data, size, at);
  at = take(audio, data, size, at);
  const std::uint8_t choice = at < size ? data[at] : 0;

  if (const auto host = ea::RawProductHost::read(table.bytes.data())) {
    for (const auto& g : qorv_host_api::kHostGroups) {
      const ea::HostGroupEntry& e = host->group(g.group);
      const bool any = std::any_of(e.functions.begin(), e.functions.end(), [](auto f) { return f != nullptr; });
      if (!any && (e.version != 0 || e.size != 0 || e.context != nullptr)) std::abort();
      if (g.end() > host->declared_size() && g.group != qorv_host_api::HostGroup::ContentStore && any) std::abort();
    }
  } else if (host.error() != 2) {
    std::abort();
  }

  // The entry's table pointers may only name the slices above; its declared
  // size is capped so the validator stays inside the 96 bytes.
  ea::bytes::store_pointer(entry.bytes.data(), ea::entry_table::kPresentation,
                           (choice & 1) ? presentation.bytes.data() : nullptr);
  ea::bytes::store_pointer(entry.bytes.data(), ea::entry_table::kAudio, (choice & 2) ? audio.bytes.data() : nullptr);
  if (ea::bytes::load_u32(presentation.bytes.data(), 4) > 136) ea::bytes::store_u32(presentation.bytes.data(), 4, 136);
  if (ea::bytes::load_u32(audio.bytes.data(), 4) > 40) ea::bytes::store_u32(audio.bytes.data(), 4, 40);
  const std::uint32_t status =
      qorvApplicationEntryValidateV1(descriptor.bytes.data(), entry.bytes.data(), 0x7FFFFF);
  if (status > 2) std::abort();
  return 0;
}
