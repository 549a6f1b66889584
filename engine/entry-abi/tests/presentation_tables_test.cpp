// Game's render composition record against its golden bytes, the writer's
// refusals, and the callback tables a windowed product hands the desktop
// host, checked by the entry validator.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "qorv_entry_abi/application_descriptor.h"
#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/callback_tables.h"
#include "qorv_entry_abi/entry_table.h"
#include "qorv_entry_abi/entry_validation.h"
#include "qorv_entry_abi/presentation_tables.h"
#include "qorv_entry_abi/render_composition_record.h"
#include "qorv_testing/files.h"

namespace presentation_tables_test {
namespace {

namespace rc = qorv_entry_abi::render_composition;
namespace b = qorv_entry_abi::bytes;

// The callback gets a record whose unused bytes are known to be wrong, so a byte it neither writes
// nor clears differs from the golden file. The comparison covers the full record, gaps between
// fields included, so a change to a value or to the layout needs a new golden file.
TEST(RenderCompositionRecord, GamesCompositionMatchesItsGoldenBytes) {
  alignas(8) std::array<std::uint8_t, rc::kSize> record{};
  record.fill(0xEE);  // the writer clears what it does not fill
  // The caller states version and size in the first eight bytes, and the callback checks them
  // before it writes. They must be stored after the fill, which would overwrite them.
  b::store_u32(record.data(), 0, rc::kVersion);
  b::store_u32(record.data(), 4, rc::kSize);
  ASSERT_EQ(rc::game_composition_callback(record.data()), 0u);
  const std::vector<std::uint8_t> golden =
      qorv_testing::read_file(std::string(QORV_TEST_DATA_DIR) + "/game-render-composition.bin");
  EXPECT_EQ(std::vector<std::uint8_t>(record.begin(), record.end()), golden);
}

// Every refusal here returns 1. The array has eight spare bytes so that the shifted record further
// down still fits: 2 + 1996 = 1998 of 2004 bytes.
TEST(RenderCompositionRecord, RefusesARecordItDoesNotKnow) {
  alignas(8) std::array<std::uint8_t, rc::kSize + 8> record{};
  b::store_u32(record.data(), 0, rc::kVersion);
  b::store_u32(record.data(), 4, 2000);
  EXPECT_EQ(rc::game_composition_callback(record.data()), 1u) << "the size must be exactly 1996";
  EXPECT_EQ(b::load_u32(record.data(), rc::kStageCount), 0u) << "untouched";
  // The size is now right, so only version 2 can cause the refusal.
  b::store_u32(record.data(), 0, 2);
  b::store_u32(record.data(), 4, rc::kSize);
  EXPECT_EQ(rc::game_composition_callback(record.data()), 1u);
  // The header is written again at the shifted address, where version and size are both correct,
  // which leaves the alignment as the only reason to refuse. The alignas(8) on the array makes an
  // offset of 2 reliably misaligned.
  b::store_u32(record.data() + 2, 0, rc::kVersion);
  b::store_u32(record.data() + 2, 4, rc::kSize);
  EXPECT_EQ(rc::game_composition_callback(record.data() + 2), 1u) << "not 4-byte aligned";
  EXPECT_EQ(rc::game_composition_callback(nullptr), 1u);
}

// Reports success without touching its argument. The test below passes its address to the
// presentation table and does not call it itself.
std::uint32_t no_composition(void*) { return 0; }

// The entry functions carry the data() addresses of both callback tables, so presentation and
// audio have to stay alive until the validator has run.
TEST(PresentationTables, AWindowedProductsTablesPassTheValidator) {
  const qorv_entry_abi::PresentationCallbacksV1 presentation(&no_composition);
  const qorv_entry_abi::AudioCallbacksV1 audio;
  EXPECT_EQ(b::load_u32(presentation.data(), 4), qorv_entry_abi::presentation_table::kSize);
  EXPECT_EQ(b::load_u64(presentation.data(), qorv_entry_abi::presentation_table::kReserved), 0u);
  using Callback = std::uint32_t (*)(void*, void*);
  // The function is read back out of the table's bytes and called through the pointer, as a
  // consumer of the table would do it. The Callback type must match the stored function's
  // signature, because nothing checks it at this point.
  const auto frame = b::load_function<Callback>(presentation.data(), qorv_entry_abi::presentation_table::kFrame);
  EXPECT_EQ(frame(nullptr, nullptr), 1u) << "no application";
  int handle = 0;
  alignas(8) std::array<std::uint8_t, 160> record{};
  b::store_u32(record.data(), 0, 1);
  b::store_u32(record.data(), 4, 160);
  EXPECT_EQ(frame(&handle, record.data()), 0u) << "an empty frame";
  // The record was zeroed before the call, so this 1 was written by the frame callback.
  EXPECT_EQ(b::load_u32(record.data(), 16), 1u) << "a 1 x 1 canvas";
  EXPECT_EQ(b::load_u32(record.data(), 64 + 12), 0u) << "no mesh";
  // These lambdas capture nothing, which lets them convert to the plain function pointers that
  // EntryFunctions holds. The test does not call them.
  const auto create = [](void*, const void*, std::uint32_t*) -> void* { return nullptr; };
  const auto step = [](void*) -> std::uint32_t { return 0; };
  const auto update = [](void*, double, float) -> std::uint32_t { return 0; };
  const auto destroy = [](void**) -> std::uint32_t { return 0; };
  qorv_entry_abi::EntryFunctions functions;
  functions.create = create;
  functions.initialize = step;
  functions.update = update;
  functions.shutdown = step;
  functions.destroy = destroy;
  functions.presentation = presentation.data();
  functions.audio = audio.data();
  const auto entry = qorv_entry_abi::ApplicationEntryTableV1::encode(functions, qorv_entry_abi::entry_table::kSizeWithoutResidency);
  const auto game = qorv_entry_abi::RawApplicationDescriptorV1::from(qorv_entry_abi::kGameDescriptor);
  EXPECT_EQ(qorvApplicationEntryValidateV1(game.data(), entry.data(), 0x7FFFFF), 0u);
}

}  // namespace

}  // namespace presentation_tables_test
