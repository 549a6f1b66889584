// Accept/refuse rules of the host value types, as one table of cases, plus the
// behaviour that a yes/no answer cannot show.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "qorv_host_api/artifact_bundle_values.h"
#include "qorv_host_api/community_http_values.h"
#include "qorv_host_api/content_transfer_values.h"
#include "qorv_host_api/datagram_values.h"
#include "qorv_host_api/document_values.h"
#include "qorv_host_api/host_paths.h"
#include "qorv_host_api/host_text_values.h"
#include "qorv_host_api/input_values.h"
#include "qorv_host_api/network_values.h"
#include "qorv_host_api/packet_crypto_error.h"
#include "qorv_host_api/physics_values.h"
#include "qorv_host_api/recovery_key.h"
#include "qorv_host_api/resource_grants.h"

namespace qorv_host_api {
namespace host_values_test {
namespace {

using std::string;

// Gives yes/no rules the same text form as rules with named errors, so that one table can hold
// both.
string ok_or(bool accepted) { return accepted ? "ok" : "refused"; }

// Names the error that came back, which lets the rows pin the order of the tests: 40 letters
// followed by '_' break both rules and must give "Invalid", while 33 plain letters give "TooLong".
string key(std::string_view text) {
  const auto k = RecoveryKey::try_new(text);
  if (k) return "ok";
  return k.error() == RecoveryKeyError::Invalid ? "Invalid" : "TooLong";
}

// Tells Capacity apart from the rest; another kind prints as "InvalidArgument". The 241-byte path
// is well formed and only too long, so it must give "Capacity".
string publication(std::string_view path) {
  const auto p = ArtifactBundlePublication::try_new(path);
  if (p) return "ok";
  return p.error().kind == ArtifactBundleError::Kind::Capacity ? "Capacity" : "InvalidArgument";
}

// Puts the detail stored in the error into the text, so a row checks not only that a state was
// refused but also which part was blamed. The button mask prints in decimal: 0x8000 gives "buttons
// 32768".
string gamepad(std::array<float, 6> axes, std::uint16_t buttons) {
  const auto g = StandardGamepadState::try_new(axes, buttons);
  if (g) return "ok";
  // The axis is an index from 0, so a NaN in the fourth place gives "axis 3".
  if (g.error().kind == GamepadStateError::Kind::Axis) return "axis " + std::to_string(g.error().axis);
  return "buttons " + std::to_string(g.error().buttons);
}

// Prints the kind of the shape that came out. try_new hands back a shape even on refusal, so there
// is no optional to test: an accepted sphere prints "6" and a refused one "255". The default kind
// is the sphere because it alone compares the three extents with each other; rows about a single
// bad extent pass kBox to keep that comparison out.
string shape(float a, float b, float c, std::uint8_t kind = PhysicsShape::kSphere) {
  // std::to_string prints a number even for an 8-bit kind, not the character with that code.
  return std::to_string(PhysicsShape::try_new({0, 0, 0}, {a, b, c}, kind).kind);
}

// The defaults suit a valid domain, so a row names only what it puts to the test. The origin goes
// to x while z stays 0. For the overflow rows, a cell of max / 2 + 1 is 2^62, and 3 columns span
// two cells, which makes 2^63, one more than the type holds. With 2 columns of 10, an origin of
// max - 5 passes the end by 5 and max - 10 lands exactly on the largest value.
string heightfield(std::uint32_t columns, std::uint32_t rows, std::int32_t low = 0, std::int32_t high = 0,
                   std::int64_t cell = 500, std::int64_t origin = 0) {
  return ok_or(PhysicsHeightfieldDomain::try_new(origin, 0, cell, columns, rows, low, high).has_value());
}

// Takes a body length instead of a body, since the rules under test depend on the size. By the
// names of the rows, method 0 is GET, 1 is POST and 2 is DELETE; 3 is the first number refused.
string http(std::string_view path, std::size_t body_bytes, std::uint8_t method,
            std::optional<std::string_view> token = std::nullopt) {
  // Built once and shared by the rows. It must stay at least as long as the largest length asked
  // for, 16385, because taking more than a span holds is undefined.
  static const std::vector<std::uint8_t> body(20000, 'x');
  CommunityHttpRequest request{path, std::span(body).first(body_bytes), token, method};
  return ok_or(request.is_valid());
}

// Commits one chunk to a fresh buffer, so no row depends on another. A chunk of 4 at offset 2
// covers bytes 2 to 5 of 10 and is a "Chunk"; 5 at offset 6 would end at 11 and is refused. The
// complete flag has to agree with the numbers: 10 of 10 without it is refused, and so is a partial
// chunk with it. Offset UINT64_MAX plus 2 would wrap to 1 in 64 bits and seem to lie inside the
// total, which is why that row exists.
string download(std::uint64_t length, std::uint64_t offset, std::uint64_t total, std::uint32_t status, bool complete,
                std::size_t capacity = 64) {
  // The size of this vector is the capacity the buffer sees; a capacity of 9 makes a 10-byte chunk
  // too big although its other numbers are right.
  std::vector<std::uint8_t> storage(capacity);
  ContentDownloadBuffer buffer(storage);
  // The length is passed on its own, while offset, total and status travel together in that order.
  const auto r = buffer.commit_receive(length, {offset, total, status}, complete);
  if (!r) return "InvalidHostResponse";
  switch (*r) {
    case ContentDownloadProgress::NoData: return "NoData";
    case ContentDownloadProgress::Chunk: return "Chunk";
    case ContentDownloadProgress::Complete: return "Complete";
  }
  // Matches no expected text, so an unknown progress value fails its row.
  return "?";
}

// Puts the title first because the other fields have defaults, whereas the request itself starts
// with the suggested name. Leaving the name out is accepted, but an empty name is not, so nullopt
// and "" must not be swapped.
string dialog(std::string_view title, std::optional<std::string_view> name = std::nullopt, std::uint8_t kind = 0,
              std::uint8_t mode = 0) {
  return ok_or(DocumentDialogRequest{name, title, kind, mode}.validate().has_value());
}

// Strings of the length their names give, mostly in pairs that sit on a limit and one byte past
// it. k255 is made of '!', byte 33, the lowest one a transfer address accepts, so it tests the
// length and the character range together.
const string k63(63, 'a'), k64(64, 'a'), k255(255, '!'), k128(128, 't'), k129(129, 't');
// 131072 is 128 x 1024; the second string of each pair is one byte longer, so nothing but its
// length can cause the refusal.
const string k131072(131072, 'm'), k131073(131073, 'm'), k4096(4096, 'r'), k4097(4097, 'r');
// The suffix adds 4 bytes: 236 + 4 = 240 and 237 + 4 = 241. It also splits the path into two plain
// segments.
const string k240 = string(236, 'p') + "/abc", k241 = string(237, 'p') + "/abc";
// The slash counts as one byte, so 1 + 1023 = 1024. Without it the path would be refused for its
// start and not for its length.
const string k1024 = "/" + string(1023, 'p'), k1025 = "/" + string(1024, 'p');
const string k512(512, 't'), k513(513, 't');

// One rule at one edge: run gives the outcome as text and expected is what it must be.
struct Case {
  // Printed when the row fails; the rows share one assertion, so its line number alone would not
  // tell which one it was.
  const char* name;
  // Holds the call without making it: the value is built when the test runs, not while the table
  // is set up. The lambdas need no captures because the strings above have namespace scope.
  std::function<string()> run;
  const char* expected;
};

const Case kCases[] = {
    // NetworkAddress: 1 to 63 bytes, no white space anywhere.
    {"address of 63 bytes", [] { return ok_or(NetworkAddress::try_new(k63).has_value()); }, "ok"},
    {"address of 64 bytes", [] { return ok_or(NetworkAddress::try_new(k64).has_value()); }, "refused"},
    {"empty address", [] { return ok_or(NetworkAddress::try_new("").has_value()); }, "refused"},
    {"address with inner blank", [] { return ok_or(NetworkAddress::try_new("10.0 .0.1").has_value()); }, "refused"},
    {"address with leading blank", [] { return ok_or(NetworkAddress::try_new(" host").has_value()); }, "refused"},
    {"address with U+3000", [] { return ok_or(NetworkAddress::try_new("host\u3000x").has_value()); }, "refused"},
    {"address with U+0085", [] { return ok_or(NetworkAddress::try_new("host\u0085").has_value()); }, "refused"},
    {"IPv6 address", [] { return ok_or(NetworkAddress::try_new("::1").has_value()); }, "ok"},
    // ContentTransferAddress: printable ASCII 33..126, 1 to 255 bytes.
    {"transfer address of 255 bytes", [] { return ok_or(ContentTransferAddress::try_new(k255).has_value()); }, "ok"},
    {"transfer address of 256 bytes",
     [] { return ok_or(ContentTransferAddress::try_new(k255 + "!").has_value()); }, "refused"},
    {"transfer address with byte 0x80",
     [] { return ok_or(ContentTransferAddress::try_new("host\x80").has_value()); }, "refused"},
    {"transfer address with tab", [] { return ok_or(ContentTransferAddress::try_new("ho\tst").has_value()); }, "refused"},
    {"transfer address with space", [] { return ok_or(ContentTransferAddress::try_new("ho st").has_value()); }, "refused"},
    // ContentServerRequest: root path 1..4096 without NUL, then the address.
    {"server request", [] { return ok_or(ContentServerRequest::try_new("0.0.0.0", 1, {}, {}, "/maps").has_value()); }, "ok"},
    {"server request with NUL in root",
     [] { return ok_or(ContentServerRequest::try_new("h", 1, {}, {}, string("/a\0b", 4)).has_value()); }, "refused"},
    {"server request with empty root", [] { return ok_or(ContentServerRequest::try_new("h", 1, {}, {}, "").has_value()); }, "refused"},
    {"server request with 4097-byte root",
     [] { return ok_or(ContentServerRequest::try_new("h", 1, {}, {}, k4097).has_value()); }, "refused"},
    {"server request with bad address",
     [] { return ok_or(ContentServerRequest::try_new("a b", 1, {}, {}, "/maps").has_value()); }, "refused"},
    // HostLogMessage: 1 to 131,072 bytes, no control character.
    {"log message of 131072 bytes", [] { return ok_or(HostLogMessage::try_new(k131072).has_value()); }, "ok"},
    {"log message of 131073 bytes", [] { return ok_or(HostLogMessage::try_new(k131073).has_value()); }, "refused"},
    {"empty log message", [] { return ok_or(HostLogMessage::try_new("").has_value()); }, "refused"},
    {"log message with tab", [] { return ok_or(HostLogMessage::try_new("a\tb").has_value()); }, "refused"},
    {"log message with C1 U+0085", [] { return ok_or(HostLogMessage::try_new("a\u0085").has_value()); }, "refused"},
    {"log message with DEL", [] { return ok_or(HostLogMessage::try_new("a\x7f").has_value()); }, "refused"},
    {"log message with U+00A0", [] { return ok_or(HostLogMessage::try_new("a\u00a0b").has_value()); }, "ok"},
    {"log message of broken UTF-8", [] { return ok_or(HostLogMessage::try_new("a\xc3").has_value()); }, "refused"},
    // HostResourceLocator: 1..4096, no surrounding white space, control or backslash.
    {"locator of 4096 bytes", [] { return ok_or(HostResourceLocator::try_new(k4096).has_value()); }, "ok"},
    {"locator of 4097 bytes", [] { return ok_or(HostResourceLocator::try_new(k4097).has_value()); }, "refused"},
    {"locator with inner blank", [] { return ok_or(HostResourceLocator::try_new("models/a b.glb").has_value()); }, "ok"},
    {"locator with trailing blank", [] { return ok_or(HostResourceLocator::try_new("a.glb ").has_value()); }, "refused"},
    {"locator with leading U+3000", [] { return ok_or(HostResourceLocator::try_new("\u3000a").has_value()); }, "refused"},
    {"locator with backslash", [] { return ok_or(HostResourceLocator::try_new("a\\b").has_value()); }, "refused"},
    {"locator with line feed", [] { return ok_or(HostResourceLocator::try_new("a\nb").has_value()); }, "refused"},
    // RecoveryKey: character test first, then the length.
    {"recovery key a-0", [] { return key("a-0"); }, "ok"},
    {"empty recovery key", [] { return key(""); }, "Invalid"},
    {"recovery key with upper case", [] { return key("Editor"); }, "Invalid"},
    {"recovery key of 32 bytes", [] { return key(string(32, 'k')); }, "ok"},
    {"recovery key of 33 bytes", [] { return key(string(33, 'k')); }, "TooLong"},
    {"long recovery key with a bad byte", [] { return key(string(40, 'k') + "_"); }, "Invalid"},
    // DocumentPath: any bytes, 1..4096.
    {"document path of 4096 bytes", [] { return ok_or(DocumentPath::try_new(k4096).has_value()); }, "ok"},
    {"document path of 4097 bytes", [] { return ok_or(DocumentPath::try_new(k4097).has_value()); }, "refused"},
    {"empty document path", [] { return ok_or(DocumentPath::try_new("").has_value()); }, "refused"},
    // DocumentDialogRequest.
    {"dialog title of 128 bytes", [] { return dialog(k128); }, "ok"},
    {"dialog title of 129 bytes", [] { return dialog(k129); }, "refused"},
    {"dialog title with line feed", [] { return dialog("Open\narena"); }, "refused"},
    {"empty dialog title", [] { return dialog(""); }, "refused"},
    {"dialog with suggested name", [] { return dialog("Save", "arena.json", 0, 1); }, "ok"},
    {"dialog with empty suggested name", [] { return dialog("Save", ""); }, "refused"},
    {"dialog with tab in suggested name", [] { return dialog("Save", "a\tb"); }, "refused"},
    {"dialog of kind 4", [] { return dialog("Open", std::nullopt, 4); }, "refused"},
    {"dialog of mode 2", [] { return dialog("Open", std::nullopt, 0, 2); }, "refused"},
    // Relative paths and bundle publications.
    {"two plain segments", [] { return publication("generated/abc"); }, "ok"},
    {"leading slash", [] { return publication("/generated/abc"); }, "InvalidArgument"},
    {"trailing slash", [] { return publication("generated/"); }, "InvalidArgument"},
    {"empty segment", [] { return publication("a//b"); }, "InvalidArgument"},
    {"dot segment", [] { return publication("a/./b"); }, "InvalidArgument"},
    {"dot-dot segment", [] { return publication("a/../b"); }, "InvalidArgument"},
    {"backslash", [] { return publication("a\\b"); }, "InvalidArgument"},
    {"control byte", [] { return publication("a\x01"); }, "InvalidArgument"},
    {"240-byte path", [] { return publication(k240); }, "ok"},
    {"241-byte path", [] { return publication(k241); }, "Capacity"},
    {"dotted file name", [] { return publication("a/.hidden/b..c"); }, "ok"},
    // Artifact bundle namespaces.
    {"namespace of 32 bytes", [] { return ok_or(ArtifactBundleNamespace::try_new(string(32, 'n')).has_value()); }, "ok"},
    {"namespace of 33 bytes", [] { return ok_or(ArtifactBundleNamespace::try_new(string(33, 'n')).has_value()); }, "refused"},
    {"namespace with underscore", [] { return ok_or(ArtifactBundleNamespace::try_new("asset_preview").has_value()); }, "refused"},
    // Community HTTP requests.
    {"GET without body", [] { return http("/api/v1/servers", 0, 0); }, "ok"},
    {"POST with empty body", [] { return http("/api/v1/party", 0, 1); }, "ok"},
    {"POST with 16384-byte body", [] { return http("/p", 16384, 1); }, "ok"},
    {"POST with 16385-byte body", [] { return http("/p", 16385, 1); }, "refused"},
    {"GET with body", [] { return http("/p", 1, 0); }, "refused"},
    {"DELETE with body", [] { return http("/p", 1, 2); }, "refused"},
    {"path without leading slash", [] { return http("api", 0, 0); }, "refused"},
    {"path of 1024 bytes", [] { return http(k1024, 0, 0); }, "ok"},
    {"path of 1025 bytes", [] { return http(k1025, 0, 0); }, "refused"},
    {"token of 512 bytes", [] { return http("/p", 0, 0, k512); }, "ok"},
    {"token of 513 bytes", [] { return http("/p", 0, 0, k513); }, "refused"},
    {"token with NUL", [] { return http("/p", 0, 0, std::string_view("a\0b", 3)); }, "refused"},
    {"method 3", [] { return http("/p", 0, 3); }, "refused"},
    // StandardGamepadState.
    {"gamepad at the limits", [] { return gamepad({1, -1, 0, 1, 0, -1}, 0x7fff); }, "ok"},
    {"gamepad axis 3 beyond 1", [] { return gamepad({0, 0, 0, 1.0000001f, 0, 0}, 0); }, "axis 3"},
    {"gamepad axis 3 NaN", [] { return gamepad({0, 0, 0, std::nanf(""), 0, 0}, 0); }, "axis 3"},
    {"gamepad infinite axis 0", [] { return gamepad({INFINITY, 0, 0, 0, 0, 0}, 0); }, "axis 0"},
    {"gamepad bit 15", [] { return gamepad({0, 0, 0, 0, 0, 0}, 0x8000); }, "buttons 32768"},
    // PhysicsShape: kind 255 marks a refusal.
    {"sphere within 4 ulp", [] { return shape(1.0f, 1.0f, 1.0000002f); }, "6"},
    {"sphere off by 0.001", [] { return shape(1.0f, 1.0f, 1.001f); }, "255"},
    {"sphere first pair off", [] { return shape(1.001f, 1.0f, 1.0f); }, "255"},
    {"box with different extents", [] { return shape(1.0f, 2.0f, 3.0f, PhysicsShape::kBox); }, "4"},
    {"zero extent", [] { return shape(0.0f, 1.0f, 1.0f, PhysicsShape::kBox); }, "255"},
    {"negative extent", [] { return shape(1.0f, -1.0f, 1.0f, PhysicsShape::kBox); }, "255"},
    {"infinite extent", [] { return shape(1.0f, 1.0f, INFINITY, PhysicsShape::kBox); }, "255"},
    {"NaN extent", [] { return shape(std::nanf(""), 1.0f, 1.0f, PhysicsShape::kBox); }, "255"},
    {"kind 5", [] { return shape(1.0f, 1.0f, 1.0f, 5); }, "255"},
    {"hull corners", [] { return shape(1.0f, 1.0f, 1.0f, PhysicsShape::kHullCorners); }, "7"},
    // PhysicsHeightfieldDomain.
    {"512 x 512 samples", [] { return heightfield(512, 512); }, "ok"},
    {"513 x 512 samples", [] { return heightfield(513, 512); }, "refused"},
    {"one column", [] { return heightfield(1, 512); }, "refused"},
    {"one row", [] { return heightfield(2, 1); }, "refused"},
    {"equal heights", [] { return heightfield(2, 2, 7, 7); }, "ok"},
    {"lowest above highest", [] { return heightfield(2, 2, 8, 7); }, "refused"},
    {"zero cell size", [] { return heightfield(2, 2, 0, 0, 0); }, "refused"},
    {"extent overflows i64", [] { return heightfield(3, 2, 0, 0, std::numeric_limits<std::int64_t>::max() / 2 + 1); }, "refused"},
    {"far edge overflows i64", [] { return heightfield(2, 2, 0, 0, 10, std::numeric_limits<std::int64_t>::max() - 5); }, "refused"},
    {"far edge just fits", [] { return heightfield(2, 2, 0, 0, 10, std::numeric_limits<std::int64_t>::max() - 10); }, "ok"},
    // ContentDownloadBuffer::commit_receive.
    {"whole package, complete", [] { return download(10, 0, 10, 200, true); }, "Complete"},
    {"whole package, not complete", [] { return download(10, 0, 10, 200, false); }, "InvalidHostResponse"},
    {"partial chunk", [] { return download(4, 2, 10, 206, false); }, "Chunk"},
    {"partial chunk marked complete", [] { return download(4, 2, 10, 206, true); }, "InvalidHostResponse"},
    {"no data yet", [] { return download(0, 0, 10, 200, false); }, "NoData"},
    {"chunk beyond capacity", [] { return download(10, 0, 10, 200, true, 9); }, "InvalidHostResponse"},
    {"status 304", [] { return download(10, 0, 10, 304, true); }, "InvalidHostResponse"},
    {"chunk past the total", [] { return download(5, 6, 10, 206, false); }, "InvalidHostResponse"},
    {"zero total", [] { return download(0, 0, 0, 200, true); }, "InvalidHostResponse"},
    {"total above 16 MiB", [] { return download(0, 0, 16777217, 200, false); }, "InvalidHostResponse"},
    {"offset overflows", [] { return download(2, UINT64_MAX, 10, 206, false); }, "InvalidHostResponse"},
};

TEST(HostValues, EveryRuleAcceptsAndRefusesItsEdges) {
  for (const Case& c : kCases) {
    // EXPECT lets the loop go on after a failure, so one run reports all bad rows. A string is
    // compared with a char pointer here, which compares the text and not the addresses.
    EXPECT_EQ(c.run(), c.expected) << c.name;
  }
}

// Checks that accepted text comes back unchanged, which an "ok" in the table does not show. The
// first results are used without a test, so their inputs must stay ones that the rules accept.
TEST(HostValues, InlineValuesKeepTheirText) {
  EXPECT_EQ(NetworkAddress::try_new("127.0.0.1")->as_str(), "127.0.0.1");
  EXPECT_EQ(RecoveryKey::try_new("arena-editor")->as_str(), "arena-editor");
  EXPECT_EQ(ArtifactBundlePublication::try_new("generated/x/y")->as_str(), "generated/x/y");
  // Identity and digest start with different bytes, 1 and 2, so the checks below would notice if
  // the two were swapped.
  const auto request = ContentServerRequest::try_new("0.0.0.0", 47071, {1}, {2}, "/srv/maps");
  // The lines below dereference the request, so the test has to stop here if it was refused.
  ASSERT_TRUE(request);
  EXPECT_EQ(request->root_path(), "/srv/maps");
  EXPECT_EQ(request->address().as_str(), "0.0.0.0");
  EXPECT_EQ(request->port(), 47071);
  EXPECT_EQ(request->package_identity()[0], 1);
  EXPECT_EQ(request->content_digest()[0], 2);
}

// A refused commit must not leave the numbers of the chunk before it in place, or a caller could
// take old bytes for new ones.
TEST(HostValues, RefusedDownloadChunkForgetsTheLastAcceptedOne) {
  std::vector<std::uint8_t> storage(16);
  ContentDownloadBuffer buffer(storage);
  // Bytes 0 to 3 of 10 are accepted first, so that there is something to forget.
  ASSERT_EQ(buffer.commit_receive(4, {0, 10, 206}, false), ContentDownloadProgress::Chunk);
  EXPECT_EQ(buffer.length(), 4u);
  EXPECT_EQ(buffer.total(), 10u);
  EXPECT_EQ(buffer.http_status(), 206u);
  // 8 + 4 = 12 passes the total of 10. The 4 bytes would fit the 16-byte storage, so the total is
  // the reason for the refusal.
  EXPECT_FALSE(buffer.commit_receive(4, {8, 10, 206}, false));
  // Length, offset, total and status all read 0 after the refusal, so no part of the earlier chunk
  // can be mistaken for a current one.
  EXPECT_EQ(buffer.length(), 0u);
  EXPECT_EQ(buffer.offset(), 0u);
  EXPECT_EQ(buffer.total(), 0u);
  EXPECT_EQ(buffer.http_status(), 0u);
}

// Clearing works on the caller's own storage and covers the part reported as filled, not the whole
// of it.
TEST(HostValues, ResponseBufferClearsWhatWasFilled) {
  std::vector<std::uint8_t> storage = {'s', 'e', 'c', 'r', 'e', 't'};
  CommunityHttpResponseBuffer buffer(storage);
  // The storage holds 6 bytes, so a claim of 7 is refused.
  EXPECT_FALSE(buffer.set_filled(7));
  // Four of the six bytes count as filled, which leaves two to show where clearing stops.
  ASSERT_TRUE(buffer.set_filled(4));
  EXPECT_EQ(buffer.body().size(), 4u);
  buffer.clear_sensitive();
  EXPECT_TRUE(buffer.body().empty());
  // Looks at the storage itself, because an empty body alone would not prove that the bytes were
  // overwritten. The first four are 0, and 'e' and 't' stay because they were never reported as
  // filled.
  EXPECT_EQ(storage, (std::vector<std::uint8_t>{0, 0, 0, 0, 'e', 't'}));
}

TEST(HostValues, NetworkErrorTexts) {
  using K = HostNetworkError::Kind;
  EXPECT_EQ(error_text(HostNetworkError{K::Unavailable}), "network transport is unavailable");
  EXPECT_EQ(error_text(HostNetworkError{K::AddressMismatch}), "network endpoints do not match");
  // A negative and a positive status are both printed with their own value, so the sign must
  // survive on the way to the text.
  EXPECT_EQ(error_text(HostNetworkError{K::HostRejected, -9}), "network host rejected status -9");
  EXPECT_EQ(error_text(HostNetworkError{K::HostRejected, 7}), "network host rejected status 7");
  EXPECT_EQ(error_text(HostNetworkError{K::InvalidHostResponse}), "network host returned invalid data");
}

TEST(HostValues, NetworkStatusesMapToTheirErrors) {
  using K = HostNetworkError::Kind;
  // Five statuses have a kind of their own. The other two, 1 and -6, become HostRejected and carry
  // the number along, so an unexpected status is not lost. A new mapping needs a row here.
  const std::vector<std::pair<std::int32_t, HostNetworkError>> rows = {
      {-1, {K::NotInitialized}}, {-2, {K::InvalidArgument}},   {-3, {K::Unavailable}},
      {-4, {K::AuthenticationFailed}}, {2, {K::AddressMismatch}}, {1, {K::HostRejected, 1}},
      {-6, {K::HostRejected, -6}}};
  // The status is added to the message because the rows have no names.
  for (const auto& [status, error] : rows) EXPECT_EQ(network_error_from_status(status), error) << status;
}

// The numbers do not mean the same as in the network table: -1 is Unavailable here but
// NotInitialized there, and 2 is HostRejected here but AddressMismatch there. The two mappings
// must therefore not be merged.
TEST(HostValues, PacketCryptoErrorsMapAndPrint) {
  using K = PacketCryptoError::Kind;
  // -1 and -3 lead to the same kind, so the status cannot be recovered from an Unavailable error.
  const std::vector<std::pair<std::int32_t, PacketCryptoError>> rows = {
      {-1, {K::Unavailable}}, {-3, {K::Unavailable}}, {-2, {K::InvalidArgument}},
      {-4, {K::AuthenticationFailed}}, {2, {K::HostRejected, 2}}, {-7, {K::HostRejected, -7}}};
  for (const auto& [status, error] : rows) EXPECT_EQ(packet_crypto_error_from_status(status), error) << status;
  EXPECT_EQ(error_text(PacketCryptoError{K::AuthenticationFailed}), "packet crypto authentication failed");
  EXPECT_EQ(error_text(PacketCryptoError{K::HostRejected, -7}), "packet crypto host rejected status -7");
  // The debug form gives the bare name of the kind, and adds the status in braces for
  // HostRejected.
  EXPECT_EQ(debug_string(PacketCryptoError{K::Capacity}), "Capacity");
  EXPECT_EQ(debug_string(PacketCryptoError{K::HostRejected, 9}), "HostRejected { status: 9 }");
}

TEST(HostValues, DatagramEndpointNeedsAPortAndAnAddress) {
  // The address is a good one, so port 0 alone causes the refusal.
  EXPECT_FALSE(DatagramEndpoint::try_new("127.0.0.1", 0).has_value());
  // Here the port is fine and the blank in the address is at fault.
  EXPECT_FALSE(DatagramEndpoint::try_new("no such", 9).has_value());
  const auto endpoint = DatagramEndpoint::try_new("localhost", 47070);
  ASSERT_TRUE(endpoint.has_value());
  // The name comes back as it was given, not as a numeric address.
  EXPECT_EQ(endpoint->address().as_str(), "localhost");
  EXPECT_EQ(endpoint->port(), 47070);
}

// Gives the grant test objects to point to. That test compares pointers and reference counts and
// does not call read.
class CountingReader : public WorkerResourceReader {
 public:
  std::expected<WorkerRead, HostResourceError> read(veva_varu::BoundedVec<std::uint8_t>&,
                                                    const std::atomic<bool>*) override {
    return WorkerRead::Absent;
  }
};

// Follows the lookup through entries that differ in one respect at a time: same locator with
// another kind, same kind without a locator, and a duplicate.
TEST(HostValues, GrantSetMatchesKindAndLocatorPresence) {
  auto by_name = std::make_shared<CountingReader>();
  auto unnamed = std::make_shared<CountingReader>();
  auto other_kind = std::make_shared<CountingReader>();
  // The last entry repeats the key of the second, no locator and kind 3, but holds another reader,
  // so the result shows which of the two was chosen.
  const ResourceGrantSet set({{string("ships/a.json"), 3, by_name}, {std::nullopt, 3, unnamed},
                              {string("ships/a.json"), 4, other_kind}, {std::nullopt, 3, other_kind}});
  EXPECT_EQ(set.grant_resource("ships/a.json", 3), by_name);
  EXPECT_EQ(set.grant_resource(std::nullopt, 3), unnamed);  // the first match wins
  // The first entry has this locator too but kind 3, so the scan has to pass it by.
  EXPECT_EQ(set.grant_resource("ships/a.json", 4), other_kind);
  // An unknown locator does not fall back to the unnamed entry of the same kind.
  EXPECT_FALSE(set.grant_resource("ships/b.json", 3));
  // Kind 4 has only an entry with a locator, so a request without one finds nothing.
  EXPECT_FALSE(set.grant_resource(std::nullopt, 4));
  // Read beforehand because the set holds references of its own; what matters is the change, not
  // the total.
  const long before = by_name.use_count();
  // Kept in a variable so that its reference still exists when the count is read. The rise by one
  // shows that a grant shares ownership of the reader and so keeps it alive by itself.
  const auto grant = set.grant_resource("ships/a.json", 3);
  EXPECT_EQ(by_name.use_count(), before + 1);
}

// Drive letters do not count, in upper or lower case, and neither does an empty path.
TEST(HostPaths, OnlyALeadingSlashMakesAPathAbsolute) {
  EXPECT_TRUE(host_path_is_absolute("/home/pilot/arena.json"));
  EXPECT_FALSE(host_path_is_absolute("C:/x"));
  EXPECT_FALSE(host_path_is_absolute("c:/Users/pilot"));
  EXPECT_FALSE(host_path_is_absolute("arena.json"));
  EXPECT_FALSE(host_path_is_absolute(""));
}

// A selected path must be absolute and free of ".." segments, backslashes and line feeds. A "."
// segment is accepted here, although a bundle publication refuses it.
TEST(HostPaths, SelectedPathRule) {
  EXPECT_TRUE(valid_selected_path("/home/pilot/./arena.json"));
  // The root alone passes, so nothing has to follow the slash.
  EXPECT_TRUE(valid_selected_path("/"));
  EXPECT_FALSE(valid_selected_path("C:/x"));  // would resolve inside the working directory
  EXPECT_FALSE(valid_selected_path("relative/arena.json"));
  EXPECT_FALSE(valid_selected_path("/home/../etc/passwd"));
  // A ".." at the very end has no slash after it, so a search for "/../" would miss it.
  EXPECT_FALSE(valid_selected_path("/home/.."));
  EXPECT_FALSE(valid_selected_path("/home\\pilot"));
  EXPECT_FALSE(valid_selected_path("/home/pi\nlot"));
  EXPECT_FALSE(valid_selected_path(""));
  // Two dots inside a longer name are harmless, so segments have to be compared whole and not
  // searched for "..".
  EXPECT_TRUE(valid_selected_path("/home/..hidden/a..b"));
}

}  // namespace
}  // namespace host_values_test
}  // namespace qorv_host_api
