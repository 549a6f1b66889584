// Golden bytes of the descriptor and entry table, and the entry point's
// argument and exit-code handling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorv_entry_abi/application_descriptor.h"
#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/entry_point.h"
#include "qorv_entry_abi/entry_table.h"
#include "qorv_entry_abi/host_services_table.h"
#include "toy_application.h"
#include "veva_varu/hex.h"
#include "veva_varu/panic.h"

namespace qorv_entry_abi {
namespace boundary_records_test {
namespace {

// Checks the records passed between application and host as exact bytes, then how the entry point
// hands arguments and exit codes across. The table tests encode a record, compare its raw memory
// at fixed offsets, and for the entry table also decode it again, so a moved field or changed byte
// order fails here. Numbers are stored little-endian: a size of 416 (0x1a0) reads as "a0010000".
// The entry point tests pass RunCapture::run in place of a real host and read back the static
// fields it filled.
std::string hex_of(const void* data, std::size_t offset, std::size_t n) {
  return veva_varu::hex::encode(std::span(static_cast<const std::uint8_t*>(data) + offset, n));
}

TEST(BoundaryRecords, DescriptorGoldenBytes) {
  const RawApplicationDescriptorV1 raw = RawApplicationDescriptorV1::from(kGameDescriptor);
  // version 1, size 416, kind 1, reserved 0, mask 0x7ffff1, lengths 9 and 8.
  EXPECT_EQ(hex_of(raw.data(), 0, 32), "01000000a00100000100000000000000f1ff7f00000000000900000008000000");
  EXPECT_EQ(hex_of(raw.data(), 32, 10), "716f72762d67616d6500");  // "qorv-game" and its zero
  EXPECT_EQ(hex_of(raw.data(), 160, 9), "566f7274616e697300");    // "Vortanis" and its zero
  const auto* b = static_cast<const std::uint8_t*>(raw.data());
  // The loops cover the rest of both text fields: the identity's 9 bytes end at 32 + 9 = 41 and
  // the name's 8 bytes at 160 + 8 = 168. Stale bytes after a short text would fail here.
  for (std::size_t i = 41; i < 160; ++i) ASSERT_EQ(b[i], 0) << i;
  for (std::size_t i = 168; i < 416; ++i) ASSERT_EQ(b[i], 0) << i;

  const RawApplicationDescriptorV1 headless = RawApplicationDescriptorV1::from(kHeadlessDescriptor);
  // Starts at offset 8, so it covers kind 2, a zero word, the mask 0xfe000 and two text lengths of
  // 13.
  EXPECT_EQ(hex_of(headless.data(), 8, 24), "020000000000000000e00f00000000000d0000000d000000");
}

TEST(BoundaryRecords, OverlongDescriptorTextsAreInvariantFailures) {
  const std::string long_identity(129, 'q');
  const std::string long_name(257, 'V');
  // Each text is one byte longer than its field: the identity has 128 bytes (32 to 160) and the
  // name 256 (160 to 416). Only one text is too long per call, so each limit is proven separately.
  EXPECT_THROW(RawApplicationDescriptorV1::from({long_identity, "x", 0, 2}), veva_varu::InvariantViolation);
  EXPECT_THROW(RawApplicationDescriptorV1::from({"x", long_name, 0, 2}), veva_varu::InvariantViolation);
}

// Turns a number into a function pointer. The tests only store and compare these pointers; calling
// one would jump to a meaningless address.
template <typename F>
F fake(std::uintptr_t value) {
  return reinterpret_cast<F>(value);
}

TEST(BoundaryRecords, EntryTableGoldenLayout) {
  EntryFunctions f;
  // Eight different bytes, so a wrong byte order or a shifted slot shows in the header comparison,
  // where they must read 01 to 08.
  f.user_data = reinterpret_cast<void*>(std::uintptr_t{0x0807060504030201});
  // From here each slot gets its own byte offset as its value: create is 0x10 = 16, and
  // resolve_residency is 0x58 = 88. A new slot must follow the same pattern, because the loop
  // below relies on it.
  f.create = fake<CreateFunction>(0x10);
  f.initialize = fake<InitializeFunction>(0x18);
  f.update = fake<UpdateFunction>(0x20);
  f.shutdown = fake<ShutdownFunction>(0x28);
  f.destroy = fake<DestroyFunction>(0x30);
  f.presentation = reinterpret_cast<const void*>(std::uintptr_t{0x38});
  f.audio = reinterpret_cast<const void*>(std::uintptr_t{0x40});
  f.install_residency = fake<InstallResidencyFunction>(0x48);
  f.advance_residency = fake<AdvanceResidencyFunction>(0x50);
  f.resolve_residency = fake<ResolveResidencyFunction>(0x58);
  const auto table = ApplicationEntryTableV1::encode(f);
  EXPECT_EQ(hex_of(table.data(), 0, 16), "01000000600000000102030405060708");
  // Ten 8-byte slots fill the space from 16 to 96, and each must hold the offset at which it is
  // found. Two swapped slots would fail at both places.
  for (std::size_t offset = 16; offset < 96; offset += 8) {
    EXPECT_EQ(bytes::load_u64(table.data(), offset), offset) << offset;
  }
  const EntryFunctions back = entry_table::decode(table.data());
  EXPECT_EQ(back.resolve_residency, f.resolve_residency);
  EXPECT_EQ(back.presentation, f.presentation);

  // A 72-byte table carries no residency slots, in bytes or when decoded.
  const auto small = ApplicationEntryTableV1::encode(f, 72);
  EXPECT_EQ(bytes::load_u32(small.data(), 4), 72u);
  // Offset 72 (0x48) is the install_residency slot. It stays zero although f has a pointer for it,
  // because the slot lies past the requested size.
  EXPECT_EQ(bytes::load_u64(small.data(), 72), 0u);
  const EntryFunctions small_back = entry_table::decode(small.data());
  EXPECT_EQ(small_back.install_residency, nullptr);
  EXPECT_EQ(small_back.advance_residency, nullptr);
  EXPECT_EQ(small_back.resolve_residency, nullptr);
  // An 88-byte table has install and advance but no resolve.
  const EntryFunctions medium = entry_table::decode(ApplicationEntryTableV1::encode(f, 88).data());
  // advance_residency takes bytes 80 to 88 and just fits. resolve_residency would start at 88,
  // where the table ends, so it decodes as null.
  EXPECT_EQ(medium.advance_residency, f.advance_residency);
  EXPECT_EQ(medium.resolve_residency, nullptr);
}

TEST(BoundaryRecords, HostServicesTableGroupBytes) {
  HostServicesTableV1 table;
  // The size field is 0x4b0 = 1200 bytes.
  EXPECT_EQ(hex_of(table.data(), 0, 8), "01000000b0040000");
  const HostFunction fns[2] = {fake<HostFunction>(0x1122334455667788), fake<HostFunction>(0x99)};
  // The group size 32 is a 16-byte head (version, size, context) plus two 8-byte function slots.
  table.write_group(qorv_host_api::HostGroup::Clipboard, 1, 32, reinterpret_cast<void*>(std::uintptr_t{0xAB}), fns);
  EXPECT_EQ(hex_of(table.data(), 1072, 32),
            "0100000020000000ab000000000000008877665544332211" "9900000000000000");
  table.clear_group(qorv_host_api::HostGroup::Clipboard);
  // Clearing zeroes the version and size as well as the pointers; 64 hex digits are the same 32
  // bytes.
  EXPECT_EQ(hex_of(table.data(), 1072, 32), std::string(64, '0'));
}

// The fields are static because run is passed as a plain function pointer and has no object to
// write to. They keep their values between tests, so each test resets what it depends on.
struct RunCapture {
  inline static int calls = 0;
  inline static std::vector<std::string> arguments;
  inline static bool terminated = false;
  inline static std::string identity;
  inline static std::int32_t answer = 0;

  static std::int32_t run(const void* descriptor, const void* entry, std::int32_t argc, const char* const* argv) {
    ++calls;
    arguments.assign(argv, argv + argc);
    // Reads one element past the arguments, so the array must have argc + 1 entries with a null at
    // the end.
    terminated = argv[argc] == nullptr;
    // The text is taken by the length at offset 24, not by looking for a zero.
    identity.assign(static_cast<const char*>(descriptor) + 32, bytes::load_u32(descriptor, 24));
    EXPECT_EQ(bytes::load_u32(entry, 4), 96u);
    return answer;
  }
};

TEST(EntryPoint, PassesArgumentsAndMapsTheExitCode) {
  EntryConstructor constructor;
  const std::vector<std::string> args = {"Game", "--mode", "game"};
  struct Case {
    std::int32_t answer;
    int exit_code;
  };
  // Answers from 0 to 255 pass through unchanged. Values outside that range, such as 256, 300 and
  // -1, become 1, so a failure cannot be cut down to its low byte and end up as 0.
  for (const Case c : {Case{0, 0}, Case{7, 7}, Case{255, 255}, Case{256, 1}, Case{300, 1}, Case{-1, 1}}) {
    RunCapture::calls = 0;
    RunCapture::answer = c.answer;
    EXPECT_EQ(run_product_entry<toy::ToyApplication>(args, kGameDescriptor, constructor, nullptr, nullptr,
                                                     &RunCapture::run),
              c.exit_code)
        << c.answer;
    EXPECT_EQ(RunCapture::calls, 1);
  }
  // These look at the last run of the loop, since each run overwrites the captured values.
  EXPECT_EQ(RunCapture::arguments, args);
  EXPECT_TRUE(RunCapture::terminated);
  EXPECT_EQ(RunCapture::identity, "qorv-game");
}

TEST(EntryPoint, ArgumentWithZeroByteEndsWithExitCode2) {
  EntryConstructor constructor;
  RunCapture::calls = 0;
  // The explicit length 7 keeps the zero byte and the "x" after it; without it the string would
  // end at "--map". As a C string the host would see only the cut text, so the run is refused.
  const std::vector<std::string> args = {"Game", std::string("--map\0x", 7)};
  EXPECT_EQ(run_product_entry<toy::ToyApplication>(args, kGameDescriptor, constructor, nullptr, nullptr,
                                                   &RunCapture::run),
            2);
  EXPECT_EQ(RunCapture::calls, 0);
}

}  // namespace
}  // namespace boundary_records_test
}  // namespace qorv_entry_abi
