// The logic half of packet crypto against a scripted crypto group: outputs
// zeroed before anything else, the checks that never reach the host, empty
// optional inputs sent as null, and every status mapped with the outputs
// zeroed again. The same operations against OpenSSL are tested with the
// native network services.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_entry_abi/network_group.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "scripted_groups.h"

namespace qorv_entry_abi {
namespace packet_crypto_logic_test {
namespace {

using qorv_host_api::HostGroup;
using qorv_host_api::PacketCryptoError;
using Kind = PacketCryptoError::Kind;
using Bytes = std::vector<std::uint8_t>;

// One host call as the scripted host saw it: every pointer argument's
// null-ness and every length, in argument order.
struct Call {
  std::string name;
  // The flags cover only the pointers a scripted function chooses to record, so an index here need
  // not match the same index in lengths. Key, nonce and tag pointers of fixed size are left out.
  std::vector<bool> null;
  std::vector<std::uint32_t> lengths;
};

// One instance is shared by a test and the scripted functions, which find it through the context
// pointer. It has to outlive the RawProductHost built on it. A test may change status between
// calls, because each function reads it when it is called.
struct ScriptedCrypto {
  std::vector<Call> calls;
  std::int32_t status = 0;
  std::uint8_t fill = 0xEE;  // what the host writes into every output, also when it fails
};

// The cast is right only because crypto_host registers a ScriptedCrypto as the group's context.
ScriptedCrypto& script(void* context) { return *static_cast<ScriptedCrypto*>(context); }

// 0xEE differs from the 0xAA of Buffers and from zero, so a check can tell untouched, host-written
// and zeroed bytes apart.
void fill(void* c, std::uint8_t* out, std::size_t n) { std::memset(out, script(c).fill, n); }

// The status goes back raw. Which values count as available is decided by the logic under test.
std::int32_t available(void* c) {
  script(c).calls.push_back({"available", {}, {}});
  return script(c).status;
}
std::int32_t hmac(void* c, const std::uint8_t* key, std::uint32_t key_length, const std::uint8_t* message,
                  std::uint32_t message_length, std::uint8_t* out) {
  script(c).calls.push_back({"hmac", {key == nullptr, message == nullptr}, {key_length, message_length}});
  // The output is written before the status is returned, so a failing call leaves 0xEE behind that
  // the logic has to clear.
  fill(c, out, 32);
  return script(c).status;
}
std::int32_t hkdf(void* c, const std::uint8_t* ikm, std::uint32_t ikm_length, const std::uint8_t* salt,
                  std::uint32_t salt_length, const std::uint8_t* info, std::uint32_t info_length, std::uint8_t* out,
                  std::uint32_t out_length) {
  // Three flags stand beside four lengths: the last length belongs to the output, whose pointer is
  // not recorded.
  script(c).calls.push_back(
      {"hkdf", {ikm == nullptr, salt == nullptr, info == nullptr}, {ikm_length, salt_length, info_length, out_length}});
  fill(c, out, out_length);
  return script(c).status;
}
// Both halves of the pair are filled even when the status is a failure, so zeroing just one of
// them would show.
std::int32_t generate(void* c, std::uint8_t* private_out, std::uint8_t* public_out) {
  script(c).calls.push_back({"generate", {}, {}});
  fill(c, private_out, 32);
  fill(c, public_out, 32);
  return script(c).status;
}
// The recorded name is "x25519", not the function's own name. The two key pointers are neither
// read nor recorded.
std::int32_t agree(void* c, const std::uint8_t*, const std::uint8_t*, std::uint8_t* shared) {
  script(c).calls.push_back({"x25519", {}, {}});
  fill(c, shared, 32);
  return script(c).status;
}
std::int32_t seal(void* c, const std::uint8_t*, const std::uint8_t*, const std::uint8_t* aad, std::uint32_t aad_length,
                  const std::uint8_t* plaintext, std::uint32_t plaintext_length, std::uint8_t* out,
                  std::uint32_t out_length, std::uint8_t* tag) {
  // The flags are for associated data, plaintext and output, in the same order as the lengths. The
  // key and nonce parameters stay unnamed because nothing here depends on them.
  script(c).calls.push_back(
      {"seal", {aad == nullptr, plaintext == nullptr, out == nullptr}, {aad_length, plaintext_length, out_length}});
  // The fill follows out_length rather than plaintext_length, so it writes as much as the logic
  // says the output holds.
  fill(c, out, out_length);
  fill(c, tag, 16);
  return script(c).status;
}
// Nothing is authenticated here. A failed tag check is played by setting status to -4.
std::int32_t open(void* c, const std::uint8_t*, const std::uint8_t*, const std::uint8_t* aad, std::uint32_t aad_length,
                  const std::uint8_t* ciphertext, std::uint32_t ciphertext_length, std::uint8_t* out,
                  std::uint32_t out_length, const std::uint8_t*) {
  script(c).calls.push_back({"open",
                             {aad == nullptr, ciphertext == nullptr, out == nullptr},
                             {aad_length, ciphertext_length, out_length}});
  fill(c, out, out_length);
  return script(c).status;
}
// The buffer is deliberately left as it came. Zeros seen after cleanse_secret therefore come from
// the logic and not from the host.
void cleanse(void* c, std::uint8_t* buffer, std::uint32_t length) {
  script(c).calls.push_back({"cleanse", {buffer == nullptr}, {length}});
}
// The bytes are not compared: the scripted status is the verdict, so a test can ask for "unequal"
// on identical inputs.
std::int32_t equal(void* c, const std::uint8_t*, const std::uint8_t*, std::uint32_t length) {
  script(c).calls.push_back({"equal", {}, {length}});
  return script(c).status;
}

using scripted::fn;

RawProductHost crypto_host(ScriptedCrypto& s) {
  // The position in this array decides which operation reaches which function. All entries have
  // the one type HostFunction, so the compiler cannot notice two that are swapped.
  const std::array<HostFunction, 9> functions{fn(&available), fn(&hmac), fn(&hkdf),    fn(&generate), fn(&agree),
                                              fn(&seal),      fn(&open), fn(&cleanse), fn(&equal)};
  return scripted::host_with(HostGroup::PacketCrypto, &s, functions);
}

// No context and no functions: this host stands for one that does not offer packet crypto.
RawProductHost empty_host() { return scripted::host_with(HostGroup::PacketCrypto, nullptr, {}); }

// True for an empty span whatever the value is, so a zero check on an output of length 0 proves
// nothing.
bool all(const std::span<const std::uint8_t> bytes, std::uint8_t value) {
  return std::ranges::all_of(bytes, [value](std::uint8_t b) { return b == value; });
}

// Buffers for one call of every output-writing operation, prefilled so that
// zeroing shows.
struct Buffers {
  // Key and nonce are plain zeros because the scripted host never looks at them; just their fixed
  // sizes matter.
  std::array<std::uint8_t, 32> key{};
  std::array<std::uint8_t, 12> nonce{};
  std::array<std::uint8_t, 16> tag;
  // a holds a MAC, a private key or a shared secret, depending on the operation; b is needed only
  // for the second half of a key pair.
  std::array<std::uint8_t, 32> a;
  std::array<std::uint8_t, 32> b;
  Bytes out;
  Bytes input;
  Bytes aad;
  // Input and output default to the same 8 bytes because sealing and opening refuse lengths that
  // differ. The fills 3 and 4 keep input and associated data distinct from zero and from each
  // other.
  explicit Buffers(std::size_t in = 8, std::size_t out_size = 8, std::size_t aad_size = 4)
      : out(out_size, 0xAA), input(in, 3), aad(aad_size, 4) {
    tag.fill(0xAA);
    a.fill(0xAA);
    b.fill(0xAA);
  }
};

// Each output-writing operation, with the outputs that must be zero after
// any failure.
struct Operation {
  const char* name;
  // Runs the operation with the given buffers; the caller passes fresh ones when it wants to see
  // zeroing.
  std::function<RawProductHost::CryptoResult(RawProductHost&, Buffers&)> run;
  // Looks at just the buffers this operation writes. Opening reads the tag, so its check leaves
  // the tag out.
  std::function<bool(const Buffers&)> outputs_zero;
};

const std::vector<Operation>& operations() {
  // Built once and shared by the tests, which works because the lambdas capture nothing and keep
  // no state. The aad buffer doubles as the HMAC message and as both salt and info for HKDF.
  static const std::vector<Operation> kOperations = {
      {"hmac", [](RawProductHost& h, Buffers& x) { return h.hmac_sha256(x.input, x.aad, x.a); },
       [](const Buffers& x) { return all(x.a, 0); }},
      {"hkdf", [](RawProductHost& h, Buffers& x) { return h.hkdf_sha256(x.input, x.aad, x.aad, x.out); },
       [](const Buffers& x) { return all(x.out, 0); }},
      {"generate", [](RawProductHost& h, Buffers& x) { return h.generate_x25519_key_pair(x.a, x.b); },
       [](const Buffers& x) { return all(x.a, 0) && all(x.b, 0); }},
      {"x25519", [](RawProductHost& h, Buffers& x) { return h.x25519(x.key, x.key, x.a); },
       [](const Buffers& x) { return all(x.a, 0); }},
      {"seal",
       [](RawProductHost& h, Buffers& x) { return h.aead_seal(x.key, x.nonce, x.aad, x.input, x.out, x.tag); },
       [](const Buffers& x) { return all(x.out, 0) && all(x.tag, 0); }},
      {"open",
       [](RawProductHost& h, Buffers& x) { return h.aead_open(x.key, x.nonce, x.aad, x.input, x.tag, x.out); },
       [](const Buffers& x) { return all(x.out, 0); }},
  };
  return kOperations;
}

TEST(PacketCryptoLogic, WithoutTheGroupOutputsAreZeroAndEverythingIsUnavailable) {
  RawProductHost host = empty_host();
  EXPECT_FALSE(host.packet_crypto_available());
  for (const Operation& op : operations()) {
    // Fresh buffers for each operation, so zeros left by an earlier one cannot make this check
    // pass.
    Buffers x;
    EXPECT_EQ(op.run(host, x).error(), PacketCryptoError{Kind::Unavailable}) << op.name;
    EXPECT_TRUE(op.outputs_zero(x)) << op.name;
  }
  const Bytes first(4, 1);
  // Equal inputs still give an error rather than true: without the host there is no comparison to
  // fall back on.
  EXPECT_EQ(host.constant_time_equal(first, first).error(), PacketCryptoError{Kind::Unavailable});
  Bytes secret(8, 9);
  // Cleansing is the exception that still does its work without the group, since it reports no
  // error and the secret must not stay.
  host.cleanse_secret(secret);
  EXPECT_EQ(secret, Bytes(8, 0));
}

TEST(PacketCryptoLogic, EveryStatusMapsAndZeroesWhatTheHostWrote) {
  struct Row {
    std::int32_t status;
    PacketCryptoError error;
  };
  // -1 and -3 share one kind, and only HostRejected carries the raw status. Positive values and
  // the unlisted -5 both end there, so an unknown status is never taken for success.
  const std::vector<Row> rows = {
      {-1, {Kind::Unavailable}},          {-2, {Kind::InvalidArgument}},   {-3, {Kind::Unavailable}},
      {-4, {Kind::AuthenticationFailed}}, {1, {Kind::HostRejected, 1}},    {2, {Kind::HostRejected, 2}},
      {-5, {Kind::HostRejected, -5}},
  };
  ScriptedCrypto s;
  RawProductHost host = crypto_host(s);
  for (const Operation& op : operations()) {
    SCOPED_TRACE(op.name);
    Buffers ok;
    s.status = 0;
    // The success run comes first as a control: it shows that the operation works and that
    // outputs_zero can fail. Without it the zero checks below could pass for the wrong reason.
    ASSERT_TRUE(op.run(host, ok).has_value());
    EXPECT_FALSE(op.outputs_zero(ok)) << "what the host wrote stays on success";
    for (const Row& row : rows) {
      Buffers x;
      s.status = row.status;
      // For hmac and -4, the script fills x.a with 0xEE and returns -4; the logic then has to
      // report AuthenticationFailed and set all 32 bytes to zero.
      EXPECT_EQ(op.run(host, x).error(), row.error) << row.status;
      EXPECT_TRUE(op.outputs_zero(x)) << row.status;
    }
  }
}

TEST(PacketCryptoLogic, ChecksWithoutTheHostComeAfterTheOutputsAreZeroed) {
  struct Row {
    const char* name;
    std::function<RawProductHost::CryptoResult(RawProductHost&, Buffers&)> run;
    Kind kind;
  };
  // Which buffers a row's operation writes: the MAC (x.a) or the output.
  const auto zeroed = [](const Row& row, const Buffers& x) {
    // The row's name selects the buffer, so a new MAC row must start with "hmac". For seal rows
    // only the output is checked here, not the tag.
    return std::string_view(row.name).starts_with("hmac") ? all(x.a, 0) : all(x.out, 0);
  };
  // One buffer serves as the oversized value for each kind of input, and the rows vary only which
  // argument receives it.
  const Bytes big(4097, 1);
  const Bytes empty;
  const std::vector<Row> rows = {
      {"hmac empty key", [&](RawProductHost& h, Buffers& x) { return h.hmac_sha256(empty, x.aad, x.a); },
       Kind::InvalidArgument},
      {"hmac key 4097", [&](RawProductHost& h, Buffers& x) { return h.hmac_sha256(big, x.aad, x.a); }, Kind::Capacity},
      {"hmac message 4097", [&](RawProductHost& h, Buffers& x) { return h.hmac_sha256(x.input, big, x.a); },
       Kind::Capacity},
      {"hkdf empty key material",
       [&](RawProductHost& h, Buffers& x) { return h.hkdf_sha256(empty, x.aad, x.aad, x.out); }, Kind::InvalidArgument},
      {"hkdf empty output",
       [&](RawProductHost& h, Buffers& x) {
         // With the output cleared its zero check passes trivially; the error kind is what this
         // row tests.
         x.out.clear();
         return h.hkdf_sha256(x.input, x.aad, x.aad, x.out);
       },
       Kind::InvalidArgument},
      {"hkdf key material 4097",
       [&](RawProductHost& h, Buffers& x) { return h.hkdf_sha256(big, x.aad, x.aad, x.out); }, Kind::Capacity},
      {"hkdf salt 4097", [&](RawProductHost& h, Buffers& x) { return h.hkdf_sha256(x.input, big, x.aad, x.out); },
       Kind::Capacity},
      {"hkdf info 4097", [&](RawProductHost& h, Buffers& x) { return h.hkdf_sha256(x.input, x.aad, big, x.out); },
       Kind::Capacity},
      {"hkdf output 4097",
       [&](RawProductHost& h, Buffers& x) {
         // Only the output is too long here, so Capacity cannot come from one of the inputs.
         x.out.assign(4097, 0xAA);
         return h.hkdf_sha256(x.input, x.aad, x.aad, x.out);
       },
       Kind::Capacity},
      {"seal output shorter",
       [&](RawProductHost& h, Buffers& x) {
         // 7 bytes of output against 8 of plaintext: the lengths have to match exactly.
         x.out.assign(7, 0xAA);
         return h.aead_seal(x.key, x.nonce, x.aad, x.input, x.out, x.tag);
       },
       Kind::InvalidArgument},
      {"seal associated data 4097",
       [&](RawProductHost& h, Buffers& x) { return h.aead_seal(x.key, x.nonce, big, x.input, x.out, x.tag); },
       Kind::Capacity},
      {"seal plaintext 4097",
       [&](RawProductHost& h, Buffers& x) {
         // The output grows with the plaintext. At its usual 8 bytes the lengths would differ as
         // well, and the row would not isolate the capacity check.
         x.out.assign(4097, 0xAA);
         return h.aead_seal(x.key, x.nonce, x.aad, big, x.out, x.tag);
       },
       Kind::Capacity},
      {"open output longer",
       [&](RawProductHost& h, Buffers& x) {
         // 9 against 8 covers the other direction: spare room in the output is refused too.
         x.out.assign(9, 0xAA);
         return h.aead_open(x.key, x.nonce, x.aad, x.input, x.tag, x.out);
       },
       Kind::InvalidArgument},
      {"open ciphertext 4097",
       [&](RawProductHost& h, Buffers& x) {
         // Sized like the ciphertext for the same reason as in the sealing row.
         x.out.assign(4097, 0xAA);
         return h.aead_open(x.key, x.nonce, x.aad, big, x.tag, x.out);
       },
       Kind::Capacity},
      {"open associated data 4097",
       [&](RawProductHost& h, Buffers& x) { return h.aead_open(x.key, x.nonce, big, x.input, x.tag, x.out); },
       Kind::Capacity},
  };
  // Status stays 0, so a check that was missing would let the call through and show up both as a
  // success and in calls.
  ScriptedCrypto s;
  RawProductHost host = crypto_host(s);
  for (const Row& row : rows) {
    Buffers x;
    EXPECT_EQ(row.run(host, x).error(), PacketCryptoError{row.kind}) << row.name;
    EXPECT_TRUE(zeroed(row, x)) << row.name;
  }
  EXPECT_TRUE(s.calls.empty()) << "none of these reaches the host";
}

TEST(PacketCryptoLogic, EmptyOptionalInputsReachTheHostAsNull) {
  ScriptedCrypto s;
  RawProductHost host = crypto_host(s);
  // All three variable buffers are empty, while the tag and x.a keep their fixed sizes.
  Buffers x(0, 0, 0);
  // The key must not be empty: for HMAC and HKDF an empty key is an error, not an optional input.
  const Bytes key(32, 1);
  ASSERT_TRUE(host.hmac_sha256(key, {}, x.a).has_value());
  // The 32 bytes of x.a serve as the HKDF output, which may not be empty either.
  ASSERT_TRUE(host.hkdf_sha256(key, {}, {}, std::span(x.a)).has_value());
  ASSERT_TRUE(host.aead_seal(x.key, x.nonce, {}, {}, {}, x.tag).has_value());
  ASSERT_TRUE(host.aead_open(x.key, x.nonce, {}, {}, x.tag, {}).has_value());
  // The indexes below rely on this order: hmac, hkdf, seal, open.
  ASSERT_EQ(s.calls.size(), 4u);
  EXPECT_EQ(s.calls[0].null, (std::vector<bool>{false, true}));
  EXPECT_EQ(s.calls[0].lengths, (std::vector<std::uint32_t>{32, 0}));
  EXPECT_EQ(s.calls[1].null, (std::vector<bool>{false, true, true}));
  // Key material 32, salt 0, info 0, output 32.
  EXPECT_EQ(s.calls[1].lengths, (std::vector<std::uint32_t>{32, 0, 0, 32}));
  // An empty plaintext still comes with an output the host may point at.
  EXPECT_EQ(s.calls[2].null, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(s.calls[2].lengths, (std::vector<std::uint32_t>{0, 0, 0}));
  // Opening follows the same rule as sealing: null for the empty inputs, but a usable output
  // pointer.
  EXPECT_EQ(s.calls[3].null, (std::vector<bool>{true, true, false}));
}

TEST(PacketCryptoLogic, SealingOrOpeningInPlaceIsRefusedWithTheBufferUntouched) {
  ScriptedCrypto s;
  RawProductHost host = crypto_host(s);
  Buffers x;
  // 0x42 makes any zeroing visible. The usual clearing of the output would destroy the input here,
  // so the overlap has to be found before it.
  Bytes packet(16, 0x42);
  const std::span<std::uint8_t> whole(packet);
  EXPECT_EQ(host.aead_seal(x.key, x.nonce, x.aad, whole, whole, x.tag).error(),
            PacketCryptoError{Kind::InvalidArgument});
  // Bytes 0 to 7 against bytes 4 to 11: they share 4 to 7, so a partial overlap is refused too.
  // Both are 8 long, which rules out the length check as the cause.
  EXPECT_EQ(host.aead_open(x.key, x.nonce, x.aad, whole.first(8), x.tag, whole.subspan(4, 8)).error(),
            PacketCryptoError{Kind::InvalidArgument});
  EXPECT_EQ(packet, Bytes(16, 0x42));
  // Neighbouring halves of one buffer do not overlap.
  ASSERT_TRUE(host.aead_seal(x.key, x.nonce, x.aad, whole.first(8), whole.subspan(8), x.tag).has_value());
  // Only the last seal got through; the two refusals were decided without the host.
  EXPECT_EQ(s.calls.size(), 1u);
}

TEST(PacketCryptoLogic, ConstantTimeEqualAndAvailability) {
  ScriptedCrypto s;
  RawProductHost host = crypto_host(s);
  const Bytes a32(32, 1);
  const Bytes a31(31, 1);
  const Bytes big(4097, 1);
  EXPECT_EQ(host.constant_time_equal({}, {}).error(), PacketCryptoError{Kind::InvalidArgument});
  // An empty side is an error even when the other side is not empty, so the answer is not simply
  // "different".
  EXPECT_EQ(host.constant_time_equal({}, a32).error(), PacketCryptoError{Kind::InvalidArgument});
  // Two non-empty inputs of different length are unequal, and that needs neither an error nor the
  // host.
  EXPECT_EQ(host.constant_time_equal(a32, a31), false);
  EXPECT_EQ(host.constant_time_equal(big, big).error(), PacketCryptoError{Kind::Capacity});
  EXPECT_TRUE(s.calls.empty());
  struct Row {
    std::int32_t status;
    std::expected<bool, PacketCryptoError> result;
  };
  // Here 1 means equal and 0 unequal, unlike the other operations, where 0 is success and 1 is a
  // rejection. The two mappings must stay separate.
  const std::vector<Row> rows = {{1, true},
                                 {0, false},
                                 {-2, std::unexpected(PacketCryptoError{Kind::InvalidArgument})},
                                 {-3, std::unexpected(PacketCryptoError{Kind::Unavailable})},
                                 {2, std::unexpected(PacketCryptoError{Kind::HostRejected, 2})}};
  for (const Row& row : rows) {
    s.status = row.status;
    // The inputs are identical in each row, so the result can only come from the scripted status.
    EXPECT_EQ(host.constant_time_equal(a32, a32), row.result) << row.status;
  }
  EXPECT_EQ(s.calls.back().lengths, (std::vector<std::uint32_t>{32}));

  // Only exactly 1 counts as available. Another positive value or an error status gives false,
  // because this query has no way to report an error.
  for (const auto& [status, expected] : std::vector<std::pair<std::int32_t, bool>>{{1, true}, {0, false}, {2, false}, {-3, false}}) {
    s.status = status;
    EXPECT_EQ(host.packet_crypto_available(), expected) << status;
  }
}

TEST(PacketCryptoLogic, CleanseZeroesHereAndAsksTheHost) {
  ScriptedCrypto s;
  RawProductHost host = crypto_host(s);
  host.cleanse_secret({});
  EXPECT_TRUE(s.calls.empty()) << "nothing for an empty buffer";
  Bytes secret(48, 0x77);
  host.cleanse_secret(secret);
  // The scripted cleanse leaves the buffer alone, so these zeros are written on this side.
  EXPECT_EQ(secret, Bytes(48, 0));
  ASSERT_EQ(s.calls.size(), 1u);
  // The host is still asked once, with the full length of 48.
  EXPECT_EQ(s.calls[0].lengths, (std::vector<std::uint32_t>{48}));
}

}  // namespace
}  // namespace packet_crypto_logic_test
}  // namespace qorv_entry_abi
