// The entry validator: every status it gives, as one table of cases over a
// valid windowed client and a valid headless server.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>

#include "qorv_entry_abi/application_descriptor.h"
#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/callback_tables.h"
#include "qorv_entry_abi/entry_table.h"
#include "qorv_entry_abi/entry_validation.h"
#include "qorv_entry_abi/product_entry.h"
#include "toy_application.h"

namespace qorv_entry_abi {
namespace entry_validation_test {
namespace {

namespace b = bytes;
using Raw = RawApplicationDescriptorV1;

// Builds the descriptor, entry, presentation and audio tables as raw bytes, damages them in one
// chosen way and checks the status that qorvApplicationEntryValidateV1 returns. A Tables object
// starts out valid for its base descriptor, a row's change function edits those bytes in place,
// and validate passes the result on with the host's capability mask. The rows expect 0 for an
// accepted entry, 2 for a version or declared size that does not fit, and 1 for bad contents. Two
// further tests cover what the table cannot express: null or shifted pointers, and the identity
// check called on its own.
void callback() {}

// Buffers large enough for oversized declarations; all 8-aligned.
struct Tables {
  // The spare room matters because rows declare sizes beyond the real tables, up to 512 for the
  // descriptor, 200 for the entry and presentation tables and 48 for audio. A validator that read
  // as far as the declared size would still stay inside these arrays.
  alignas(8) std::array<std::uint8_t, 512> descriptor{};
  alignas(8) std::array<std::uint8_t, 256> entry{};
  alignas(8) std::array<std::uint8_t, 200> presentation{};
  alignas(8) std::array<std::uint8_t, 64> audio{};
  // 0x7FFFFF sets bits 0 to 22, so the host offers every capability a row may ask for unless the
  // row lowers this mask itself.
  std::uint64_t host_mask = 0x7FFFFF;
  const void* descriptor_pointer() const { return descriptor.data(); }

  // The encoded entry table holds the addresses of this object's own presentation and audio
  // arrays. A copied Tables would therefore still point into the original, which is why rows
  // receive it by reference.
  explicit Tables(const ApplicationDescriptor& d) {
    const Raw raw = Raw::from(d);
    std::memcpy(descriptor.data(), raw.data(), Raw::kSize);
    // Static, because its address is handed to the entry functions and has to stay valid after
    // this constructor returns. All Tables objects share the one instance.
    static EntryConstructor constructor;
    EntryFunctions f = product_entry_functions<toy::ToyApplication>(&constructor);
    // A headless base keeps whatever product_entry_functions put in these two fields. The row
    // "headless with an audio table" stores the audio pointer by hand to get its refusal.
    if (d.kind == kKindWindowedClient) {
      f.presentation = presentation.data();
      f.audio = audio.data();
    }
    const auto table = ApplicationEntryTableV1::encode(f);
    std::memcpy(entry.data(), table.data(), entry_table::kSize);
    // Both callback tables open with a 32-bit version at offset 0 and a 32-bit declared size at
    // offset 4, so the function slots begin at offset 8. They are filled for a headless base too,
    // where this constructor does not link them to the entry.
    b::store_u32(presentation.data(), 0, 1);
    b::store_u32(presentation.data(), 4, presentation_table::kSize);
    for (std::size_t slot = 8; slot < presentation_table::kSize; slot += 8) {
      // The reserved slot has to stay zero: the row that sets it expects status 1. Filling it here
      // would break every valid client row.
      if (slot != presentation_table::kReserved) b::store_function(presentation.data(), slot, &callback);
    }
    b::store_u32(audio.data(), 0, 1);
    b::store_u32(audio.data(), 4, audio_table::kSize);
    for (std::size_t slot = 8; slot < audio_table::kSize; slot += 8) b::store_function(audio.data(), slot, &callback);
  }

  // Reads the arrays as they stand now, so a change has to be applied before this call.
  std::uint32_t validate() const {
    return qorvApplicationEntryValidateV1(descriptor.data(), entry.data(), host_mask);
  }
  // Changes the declared size alone. The slots keep their contents, which lets a row show that a
  // slot past the declared end is ignored rather than missing.
  void entry_size(std::uint32_t size) { b::store_u32(entry.data(), 4, size); }
  void clear_entry_slot(std::size_t offset) { b::store_u64(entry.data(), offset, 0); }
  // Replaces the whole capability mask instead of adding bits, so a row has to name all the bits
  // it wants to keep.
  void mask(std::uint64_t m) { b::store_u64(descriptor.data(), Raw::kCapabilitiesOffset, m); }
  void identity(std::string_view text) {
    // Clearing the field first keeps the tail of the base identity from surviving behind a shorter
    // text, which would spoil rows such as "empty identity".
    std::fill_n(descriptor.begin() + Raw::kIdentityOffset, Raw::kIdentityBytes, 0);
    std::memcpy(descriptor.data() + Raw::kIdentityOffset, text.data(), std::min(text.size(), Raw::kIdentityBytes));
    // The copy is cut to the field, but the length is stored uncut. An overlong text therefore
    // reaches the validator with its true length and cannot write past the field.
    b::store_u32(descriptor.data(), Raw::kIdentityLengthOffset, static_cast<std::uint32_t>(text.size()));
  }
  void display_name(std::string_view text) {
    std::fill_n(descriptor.begin() + Raw::kDisplayNameOffset, Raw::kDisplayNameBytes, 0);
    std::memcpy(descriptor.data() + Raw::kDisplayNameOffset, text.data(), std::min(text.size(), Raw::kDisplayNameBytes));
    // As with the identity, the stored length is that of the full text, so 256 bytes are declared
    // as 256 even where the copy was cut.
    b::store_u32(descriptor.data(), Raw::kDisplayNameLengthOffset, static_cast<std::uint32_t>(text.size()));
  }
};

// Being constexpr, this has its value before kCases, which copies it, is built at start-up.
constexpr ApplicationDescriptor kClient = kGameDescriptor;

// The change edits a fresh Tables made from base, and expected is the status for the edited bytes.
// The name appears in the failure message, so it should identify the row by itself.
struct Case {
  const char* name;
  ApplicationDescriptor base;
  std::function<void(Tables&)> change;
  std::uint32_t expected;
};

// Sizes are tested on both sides of their limits. For the entry table 72, 88, 96 and 200 pass
// while 71, 73, 89 and 95 give 2, so a declared end between two accepted sizes is refused, not
// rounded down.
const Case kCases[] = {
    {"valid client", kClient, [](Tables&) {}, 0},
    {"valid headless server", kHeadlessDescriptor, [](Tables&) {}, 0},
    {"client without audio bit, no audio table", kClient,
     [](Tables& s) {
       // 0x7FFFF1 without 0x1000 is 0x7FEFF1. With that bit gone a null audio slot is accepted,
       // whereas the row "audio bit without audio table" keeps the bit and expects 1.
       s.mask(0x7FFFF1 & ~0x1000ull);
       s.clear_entry_slot(entry_table::kAudio);
     },
     0},
    // First failure wins: sizes before the descriptor's contents, versions
    // before slots.
    {"entry size 73 and a bad identity", kClient,
     [](Tables& s) {
       // Each fault has a status of its own: size 73 gives 2 and an upper-case identity gives 1.
       // The expected 2 therefore proves which check ran first.
       s.entry_size(73);
       s.identity("Bad");
     },
     2},
    {"descriptor version 2 and no create", kClient,
     [](Tables& s) {
       // A missing create alone gives 1, so 2 shows the descriptor version being judged before the
       // entry's slots.
       b::store_u32(s.descriptor.data(), 0, 2);
       s.clear_entry_slot(entry_table::kCreate);
     },
     2},
    {"presentation version 2 and a missing slot", kClient,
     [](Tables& s) {
       b::store_u32(s.presentation.data(), 0, 2);
       b::store_u64(s.presentation.data(), presentation_table::kTerrain, 0);
     },
     2},
    // Entry sizes.
    {"entry size 72", kClient, [](Tables& s) { s.entry_size(72); }, 0},
    {"entry size 73", kClient, [](Tables& s) { s.entry_size(73); }, 2},
    {"entry size 71", kClient, [](Tables& s) { s.entry_size(71); }, 2},
    {"entry size 88", kClient, [](Tables& s) { s.entry_size(88); }, 0},
    {"entry size 89", kClient, [](Tables& s) { s.entry_size(89); }, 2},
    {"entry size 95", kClient, [](Tables& s) { s.entry_size(95); }, 2},
    {"entry size 96", kClient, [](Tables& s) { s.entry_size(96); }, 0},
    {"entry size 200, extra bytes ignored", kClient,
     [](Tables& s) {
       s.entry_size(200);
       // The filler begins at byte 96, the largest size below 200 that these rows accept, and is
       // not a plausible pointer. Status 0 shows that the bytes from there on have no influence.
       std::fill(s.entry.begin() + 96, s.entry.begin() + 200, 0xA5);
     },
     0},
    {"entry version 2", kClient, [](Tables& s) { b::store_u32(s.entry.data(), 0, 2); }, 2},
    {"size 88 with install but no advance", kClient,
     [](Tables& s) {
       // The two residency slots fill the 16 bytes between the accepted sizes 72 and 88. At 88
       // both are visible, so one without the other is half a pair and gives 1.
       s.entry_size(88);
       s.clear_entry_slot(entry_table::kAdvanceResidency);
     },
     1},
    {"size 88 with neither residency function", kClient,
     [](Tables& s) {
       // Clearing both slots leaves no half pair, so the same size of 88 is accepted.
       s.entry_size(88);
       s.clear_entry_slot(entry_table::kAdvanceResidency);
       s.clear_entry_slot(entry_table::kInstallResidency);
     },
     0},
    {"size 72 ignores a lone install slot", kClient,
     [](Tables& s) {
       // The install pointer is still in the bytes, but a table of 72 ends before it. The same
       // pair of slots gives 1 once the declared size is 88.
       s.entry_size(72);
       s.clear_entry_slot(entry_table::kAdvanceResidency);
     },
     0},
    {"missing create", kClient, [](Tables& s) { s.clear_entry_slot(entry_table::kCreate); }, 1},
    {"missing destroy", kClient, [](Tables& s) { s.clear_entry_slot(entry_table::kDestroy); }, 1},
    // Descriptor header.
    {"descriptor version 2", kClient, [](Tables& s) { b::store_u32(s.descriptor.data(), 0, 2); }, 2},
    {"descriptor size 415", kClient, [](Tables& s) { b::store_u32(s.descriptor.data(), 4, 415); }, 2},
    {"descriptor size 512", kClient, [](Tables& s) { b::store_u32(s.descriptor.data(), 4, 512); }, 0},
    {"reserved word set", kClient, [](Tables& s) { b::store_u32(s.descriptor.data(), Raw::kReservedOffset, 1); }, 1},
    // Identities.
    {"identity with upper case", kClient, [](Tables& s) { s.identity("qorv-Game"); }, 1},
    {"identity with blank", kClient, [](Tables& s) { s.identity("qorv game"); }, 1},
    {"empty identity", kClient, [](Tables& s) { s.identity(""); }, 1},
    {"identity of 127 bytes", kClient, [](Tables& s) { s.identity(std::string(127, 'q')); }, 0},
    {"identity of 128 bytes", kClient, [](Tables& s) { s.identity(std::string(128, 'q')); }, 1},
    {"identity with dots and digits", kClient, [](Tables& s) { s.identity("qorv.game-2"); }, 0},
    {"identity length short of the text", kClient,
     [](Tables& s) { b::store_u32(s.descriptor.data(), Raw::kIdentityLengthOffset, 4); }, 1},
    // Display names.
    {"display name with tab", kClient, [](Tables& s) { s.display_name("Vor\ttanis"); }, 1},
    {"display name with DEL", kClient, [](Tables& s) { s.display_name("Vor\x7ftanis"); }, 1},
    {"display name in UTF-8", kClient, [](Tables& s) { s.display_name("V\xc3\xb6rtanis"); }, 0},
    {"empty display name", kClient, [](Tables& s) { s.display_name(""); }, 1},
    {"display name of 255 bytes", kClient, [](Tables& s) { s.display_name(std::string(255, 'V')); }, 0},
    {"display name of 256 bytes", kClient, [](Tables& s) { s.display_name(std::string(256, 'V')); }, 1},
    // Capability masks.
    {"mask above bit 22", kClient, [](Tables& s) { s.mask(0x800000); }, 1},
    {"mask bit the host lacks", kClient, [](Tables& s) { s.host_mask = 0x7FFFF1 & ~0x4000ull; }, 1},
    {"headless with bit 0x1", kHeadlessDescriptor, [](Tables& s) { s.mask(0x1); }, 1},
    {"headless with 0x2000 only", kHeadlessDescriptor, [](Tables& s) { s.mask(0x2000); }, 0},
    {"headless with clipboard bit", kHeadlessDescriptor, [](Tables& s) { s.mask(0xFE000 | 0x200000); }, 1},
    {"headless with an audio table", kHeadlessDescriptor,
     [](Tables& s) { b::store_pointer(s.entry.data(), entry_table::kAudio, s.audio.data()); }, 1},
    // Kinds.
    {"kind 0", kClient, [](Tables& s) { b::store_u32(s.descriptor.data(), Raw::kKindOffset, 0); }, 1},
    {"kind 3", kClient, [](Tables& s) { b::store_u32(s.descriptor.data(), Raw::kKindOffset, 3); }, 1},
    // Presentation table.
    {"no presentation table", kClient, [](Tables& s) { s.clear_entry_slot(entry_table::kPresentation); }, 1},
    {"misaligned presentation table", kClient,
     [](Tables& s) { b::store_pointer(s.entry.data(), entry_table::kPresentation, s.presentation.data() + 4); }, 1},
    {"presentation version 2", kClient, [](Tables& s) { b::store_u32(s.presentation.data(), 0, 2); }, 2},
    {"presentation size 112", kClient, [](Tables& s) { b::store_u32(s.presentation.data(), 4, 112); }, 0},
    {"presentation size 121", kClient, [](Tables& s) { b::store_u32(s.presentation.data(), 4, 121); }, 2},
    {"presentation size 128 without morph slot", kClient,
     [](Tables& s) {
       b::store_u32(s.presentation.data(), 4, 128);
       b::store_u64(s.presentation.data(), presentation_table::kMeshMorph, 0);
     },
     0},
    {"presentation size 120", kClient, [](Tables& s) { b::store_u32(s.presentation.data(), 4, 120); }, 0},
    {"presentation size 135", kClient, [](Tables& s) { b::store_u32(s.presentation.data(), 4, 135); }, 2},
    {"presentation size 104", kClient, [](Tables& s) { b::store_u32(s.presentation.data(), 4, 104); }, 2},
    {"presentation size 200", kClient, [](Tables& s) { b::store_u32(s.presentation.data(), 4, 200); }, 0},
    {"presentation missing terrain", kClient,
     [](Tables& s) { b::store_u64(s.presentation.data(), presentation_table::kTerrain, 0); }, 1},
    {"presentation reserved slot set", kClient,
     [](Tables& s) { b::store_function(s.presentation.data(), presentation_table::kReserved, &callback); }, 1},
    {"presentation optional slots absent", kClient,
     [](Tables& s) {
       // These three slots may be null at the full declared size. Terrain is the contrast, since
       // clearing it gives 1.
       for (std::size_t slot : {presentation_table::kMeshResidency, presentation_table::kMeshLodDither,
                                presentation_table::kMeshMorph}) {
         b::store_u64(s.presentation.data(), slot, 0);
       }
     },
     0},
    // Audio table.
    {"audio bit without audio table", kClient, [](Tables& s) { s.clear_entry_slot(entry_table::kAudio); }, 1},
    {"audio size 16", kClient, [](Tables& s) { b::store_u32(s.audio.data(), 4, 16); }, 0},
    {"audio size 24", kClient, [](Tables& s) { b::store_u32(s.audio.data(), 4, 24); }, 0},
    {"audio size 32", kClient, [](Tables& s) { b::store_u32(s.audio.data(), 4, 32); }, 0},
    {"audio size 39", kClient, [](Tables& s) { b::store_u32(s.audio.data(), 4, 39); }, 2},
    {"misaligned audio table", kClient,
     [](Tables& s) { b::store_pointer(s.entry.data(), entry_table::kAudio, s.audio.data() + 4); }, 1},
    {"audio size 20", kClient, [](Tables& s) { b::store_u32(s.audio.data(), 4, 20); }, 2},
    {"audio size 48", kClient, [](Tables& s) { b::store_u32(s.audio.data(), 4, 48); }, 0},
    {"audio version 0", kClient, [](Tables& s) { b::store_u32(s.audio.data(), 0, 0); }, 2},
    {"audio slot missing", kClient, [](Tables& s) { b::store_u64(s.audio.data(), audio_table::kAudio, 0); }, 1},
    {"audio table without the bit is still checked", kClient,
     [](Tables& s) {
       // Dropping the capability bit makes the table optional but does not switch off its checks.
       // The entry still points at it, so the bad size 20 gives 2.
       s.mask(0x7FFFF1 & ~0x1000ull);
       b::store_u32(s.audio.data(), 4, 20);
     },
     2},
};

TEST(EntryValidation, EveryStatusOfTheValidator) {
  for (const Case& c : kCases) {
    // A new object per row keeps one row's edits out of the next.
    Tables setup(c.base);
    c.change(setup);
    EXPECT_EQ(setup.validate(), c.expected) << c.name;
  }
}

TEST(EntryValidation, NullOrMisalignedPointersAreInvalid) {
  Tables s(kClient);
  EXPECT_EQ(qorvApplicationEntryValidateV1(nullptr, s.entry.data(), s.host_mask), 1u);
  EXPECT_EQ(qorvApplicationEntryValidateV1(s.descriptor.data(), nullptr, s.host_mask), 1u);
  // The shift by 4 breaks the 8-byte alignment. The word then found at the version's place is the
  // declared size, which would give 2 as a wrong version, so the expected 1 also shows that
  // alignment is checked before the header is judged.
  EXPECT_EQ(qorvApplicationEntryValidateV1(s.descriptor.data() + 4, s.entry.data(), s.host_mask), 1u);
  EXPECT_EQ(qorvApplicationEntryValidateV1(s.descriptor.data(), s.entry.data() + 1, s.host_mask), 1u);
}

TEST(EntryValidation, ValidIdentityNeedsTheTerminatingZero) {
  const std::uint8_t terminated[] = "qorv-game";
  // The text has 9 characters and the literal adds a zero at index 9, just past the given length.
  EXPECT_TRUE(valid_identity(terminated, 9));
  const std::uint8_t unterminated[] = {'q', 'o', 'r', 'v', 'x'};
  // With length 4 the byte at index 4 is 'x' instead of zero. The array holds that fifth byte on
  // purpose, so looking for the terminator stays inside it.
  EXPECT_FALSE(valid_identity(unterminated, 4));
  EXPECT_FALSE(valid_identity(nullptr, 4));
}

}  // namespace
}  // namespace entry_validation_test
}  // namespace qorv_entry_abi
