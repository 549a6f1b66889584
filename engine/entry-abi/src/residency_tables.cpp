/*
 * Copies function tables into fixed-size byte arrays, tests their slots and headers, and releases
 * a device through the table kept beside it.
 */
#include "qorv_entry_abi/residency_tables.h"

#include <cstring>

#include "qorv_entry_abi/boundary_bytes.h"

namespace qorv_entry_abi::residency {

template <std::size_t Bytes>
TableCopy<Bytes> TableCopy<Bytes>::from(const void* table) {
  TableCopy copy;
  std::memcpy(copy.bytes.data(), table, Bytes);
  return copy;
}

template <std::size_t Bytes>
bool TableCopy<Bytes>::has(std::size_t offset) const {
  return bytes::load_u64(this->bytes.data(), offset) != 0;
}

// The template bodies are in this source file, so each table size used elsewhere needs an
// instantiation here.
template struct TableCopy<model_preparation::kSize>;
template struct TableCopy<audio_preparation::kSize>;
template struct TableCopy<model_promotion::kSize>;

PromotionDevice::~PromotionDevice() {
  const auto release = bytes::load_function<ReleaseDeviceFunction>(table_.bytes.data(), model_promotion::kReleaseDevice);
  if (release != nullptr && device_ != nullptr) release(device_);
}

bool table_header_is(const void* table, std::uint32_t size) {
  // Null and alignment are tested before either header word is read.
  return table != nullptr && bytes::aligned8(table) && bytes::load_u32(table, 0) == 1 &&
         bytes::load_u32(table, 4) == size;
}

}  // namespace qorv_entry_abi::residency
