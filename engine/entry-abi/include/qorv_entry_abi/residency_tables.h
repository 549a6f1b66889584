#pragma once
// The native tables a residency descriptor lends: their layouts, the copies
// the residency keeps of them, and the shared handle of a lent promotion
// device whose last release hands the device back through its table.
//
// Every table starts {u32 version 1, u32 size} followed by function slots of
// 8 bytes. The tables are static on the native side and never freed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace qorv_entry_abi::residency {

// The model preparation table: 14 slots, 120 bytes.
namespace model_preparation {
inline constexpr std::uint32_t kSize = 120;
inline constexpr std::size_t kCreatePreparation = 8;
inline constexpr std::size_t kPreparationCapacity = 16;
inline constexpr std::size_t kDestroyPreparation = 56;
}  // namespace model_preparation

// The model promotion table: beginPromotion, stepPromotion, cancelPromotion,
// destroyPromotion, releaseDevice, residentBytes; 56 bytes.
namespace model_promotion {
inline constexpr std::uint32_t kSize = 56;
inline constexpr std::size_t kReleaseDevice = 40;
}  // namespace model_promotion

// The audio preparation table: createPreparation, viewPreparation,
// destroyPreparation; 32 bytes.
namespace audio_preparation {
inline constexpr std::uint32_t kSize = 32;
inline constexpr std::size_t kCreatePreparation = 8;
inline constexpr std::size_t kViewPreparation = 16;
inline constexpr std::size_t kDestroyPreparation = 24;
}  // namespace audio_preparation

// The audio promotion table: begin, step, cancel, destroy, releaseDevice,
// view; 56 bytes.
namespace audio_promotion {
inline constexpr std::uint32_t kSize = 56;
inline constexpr std::size_t kReleaseDevice = 40;
inline constexpr std::size_t kView = 48;
}  // namespace audio_promotion

// Releases one lent device: (device).
using ReleaseDeviceFunction = void (*)(void* device);

// A byte copy of a lent table, header included.
template <std::size_t Bytes>
struct TableCopy {
  std::array<std::uint8_t, Bytes> bytes{};

  // Copies `Bytes` bytes from `table`.
  static TableCopy from(const void* table);
  // Whether the slot at byte `offset` holds a function.
  bool has(std::size_t offset) const;
};

using ModelPreparationTable = TableCopy<model_preparation::kSize>;
using AudioPreparationTable = TableCopy<audio_preparation::kSize>;
using PromotionTable = TableCopy<model_promotion::kSize>;  // both promotion tables are 56 bytes

// A lent promotion device and a copy of its table. Shared by the host and the
// session; the last release calls the table's releaseDevice with the device.
class PromotionDevice {
 public:
  PromotionDevice(void* device, const PromotionTable& table) : device_(device), table_(table) {}
  ~PromotionDevice();
  PromotionDevice(const PromotionDevice&) = delete;
  PromotionDevice& operator=(const PromotionDevice&) = delete;

  void* device() const { return device_; }
  const PromotionTable& table() const { return table_; }

 private:
  void* device_;
  PromotionTable table_;
};

// Whether `table` is 8-aligned with version 1 and `size`.
bool table_header_is(const void* table, std::uint32_t size);

}  // namespace qorv_entry_abi::residency
