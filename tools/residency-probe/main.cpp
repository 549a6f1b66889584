// residency-probe: the native residency host from the command line.
//   residency-probe admit [key=value...]   builds a residency descriptor over
//                                          fake native tables and admits it
//   residency-probe script FILE            runs one residency command per line
//   residency-probe script FILE --native [-- GAME-OPTIONS]
//                                          runs it in a product under the
//                                          desktop host with the real native
//                                          tables, printing each output line
//                                          as "[residency-probe] <line>"
//   residency-probe bootstrap --native [-- GAME-OPTIONS]
//                                          the client's model residency in
//                                          such a product: the shipped model
//                                          catalogue to adoption, then the
//                                          always-wanted sounds until resident
// admit prints "ok audioPreparation=on|off audioPromotion=on|off
// offset24=0|1 offset112=0|1" (1: the descriptor still holds that device) or
// "error=<ResourceError>" (exit 1). A script prints one line per command:
// "ok", "handle=<scope>.<generation>.<slot>", "state=<state> error=<name|none>",
// the metrics as name=value, or "error=<ResourceError>" for a refused command.
// A malformed line or key is one line "residency-probe: <text>" on standard
// error (exit 1); a wrong command line or an unreadable file exits 2. See
// docs/residency-probe.md.
#include <algorithm>
#include <array>
#include <limits>
#include <chrono>
#include <thread>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <AL/alc.h>

#include <cstdlib>

#include "memory_native.h"
#include "qorv_game_product/model_residency/game_model_residency.h"
#include "qorv_entry_abi/application_descriptor.h"
#include "qorv_entry_abi/entry_point.h"
#include "qorv_entry_abi/presentation_tables.h"
#include "qorv_entry_abi/render_composition_record.h"
#include "qorv_host_api/capabilities.h"
#include "qorv_host_api/product_application.h"
#include "qorv_native/audio_context.h"
#include "qorv_native/desktop_host.h"
#include "qorv_native/desktop_residency.h"
#include "qorv_presentation/presentation_store.h"
#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/native_residency.h"
#include "qorv_host_api/product_host.h"
#include "qorv_tool/tool_io.h"
#include "veva_varu/hex.h"
#include "veva_varu/sha256.h"

namespace {

namespace rs = qorv_entry_abi::residency;
namespace bytes = qorv_entry_abi::bytes;
namespace cap = qorv_host_api::capability;
namespace mr = qorv_game_product::model_residency;
using qorv_residency::ResourceError;

constexpr std::string_view kTool = "residency-probe";
constexpr std::string_view kSynopsis =
    "residency-probe admit [key=value...] | residency-probe script FILE [--native [-- GAME-OPTIONS]] | "
    "residency-probe bootstrap --native [-- GAME-OPTIONS]";
// 1,048,576 bytes. It bounds the script text in both the in-memory and the native run.
constexpr std::size_t kMaxScriptBytes = std::size_t{1} << 20;
// The largest resource file a script may name.
constexpr std::size_t kMaxResourceFileBytes = std::size_t{64} << 20;
// The host resource kind the probe grants its files under.
constexpr std::uint32_t kFileResourceKind = 1;

// A malformed input: reported on standard error, exit 1.
struct Malformed {
  // The text carries neither the tool name nor a line number. The catching code adds them, since
  // the parsing helpers know only the word they were given.
  std::string text;
};

template <typename T>
std::optional<T> whole_number(std::string_view text) {
  T value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be consumed, so "12x" is refused although 12 parses. from_chars also
  // refuses a leading plus, a minus for unsigned types, and values too large for T: 300 does not
  // fit std::uint8_t.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The key serves only to name the culprit in the message. The range is that of T, so callers
// choose the type to match the field they fill.
template <typename T>
T number_or_throw(std::string_view key, std::string_view text) {
  const auto value = whole_number<T>(text);
  if (!value) throw Malformed{std::string(key) + " must be a whole number in range"};
  return *value;
}

// Splits on spaces, tabs and carriage returns, so scripts with CRLF line ends read the same. The
// views point into the line, which has to outlive them. A blank line gives no words.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t\r", at);
    if (start == std::string_view::npos) break;
    const std::size_t end = line.find_first_of(" \t\r", start);
    out.push_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    // Going on from the separator lets the next search skip a run of them. For "advance  3" with a
    // trailing carriage return, the words are found at 0 to 7 and 9 to 10, then the search from 10
    // finds nothing and the loop ends.
    at = end == std::string_view::npos ? line.size() : end;
  }
  return out;
}

// key=value words into a map, refusing keys outside `allowed`.
std::map<std::string, std::string> key_values(std::span<const std::string_view> items,
                                              std::span<const std::string_view> allowed) {
  std::map<std::string, std::string> out;
  for (const std::string_view item : items) {
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) throw Malformed{"expected key=value, got \"" + std::string(item) + "\""};
    // Only the first equals sign splits, so "file=a=b" has the value "a=b". The value may be
    // empty; a key that needs a number refuses that later.
    const std::string key(item.substr(0, equals));
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) throw Malformed{"unknown key " + key};
    // A repeated key keeps its last value.
    out[key] = std::string(item.substr(equals + 1));
  }
  return out;
}

// ---- admit -----------------------------------------------------------------

void noop_slot() {}
// Goes in the kReleaseDevice slots, which take the device pointer. Calling a function through a
// pointer of another type is undefined in C++, so noop_slot, which has no parameter, cannot stand
// there if the host calls the slot.
void release_device(void*) {}

// A fake native table: `none`, or "<version>/<size>" with every slot filled.
struct FakeTable {
  // Zeroed and aligned to 8 because function pointers are stored at multiples of 8. The version
  // sits at offset 0, the size at 4 and the slots from 8 on.
  alignas(8) std::array<std::uint8_t, 256> bytes{};
  bool present = false;

  // "1/120" stores version 1 and size 120. The size is only recorded and does not bound the
  // filling, so a table can claim a size that differs from what it holds. With "none" the table
  // stays absent and zeroed.
  void set(std::string_view key, std::string_view text) {
    if (text == "none") return;
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) throw Malformed{std::string(key) + " must be none or <version>/<size>"};
    const auto version = number_or_throw<std::uint32_t>(key, text.substr(0, slash));
    const auto size = number_or_throw<std::uint32_t>(key, text.substr(slash + 1));
    present = true;
    bytes::store_u32(this->bytes.data(), 0, version);
    bytes::store_u32(this->bytes.data(), 4, size);
    // Fills the 15 slots at 8, 16 and so on up to 120. Because it writes them all, set has to run
    // before slot, or a slot cleared by slot would be filled again.
    for (std::size_t at = 8; at < 128; at += 8) bytes::store_function(this->bytes.data(), at, &noop_slot);
  }
  // Writes the bytes but does not make the table present: audioPrepCreate=1 has no effect on the
  // descriptor while audioPrep is none, since pointer() still gives null.
  void slot(std::size_t offset, bool filled) {
    if (filled) {
      bytes::store_function(bytes.data(), offset, &noop_slot);
    } else {
      bytes::store_u64(bytes.data(), offset, 0);
    }
  }
  const void* pointer() const { return present ? bytes.data() : nullptr; }
};

// Lays the given items over a full set of defaults, builds the tables and the 120-byte descriptor
// from the result, and asks the host to admit it. Numbers are checked here only for their type,
// and the two device-independent parts, sizes and versions, go to the host as written, so the
// host's own verdict is what gets printed.
int admit(std::span<const std::string_view> items) {
  static constexpr std::array<std::string_view, 20> kKeys = {
      "workers",        "requests",        "leases",          "promotions",       "source",
      "device",         "promotionBytes",  "promotionNs",     "firstUpload",      "secondUpload",
      "modelPrep",      "modelPromotion",  "modelDevice",     "modelPrepCreate",  "audioPrep",
      "audioPrepCreate", "audioPrepDestroy", "audioPromotion", "audioPromotionView", "audioDevice"};
  // Has an entry for each of the 20 allowed keys, so the v.at calls below always find one. A key
  // added to kKeys needs a default here too.
  std::map<std::string, std::string> v = {
      {"workers", "2"},          {"requests", "2048"},        {"leases", "2048"},
      {"promotions", "16"},      {"source", "805306368"},     {"device", "536870912"},
      {"promotionBytes", "4194304"}, {"promotionNs", "1000000"}, {"firstUpload", "1048576"},
      {"secondUpload", "262144"}, {"modelPrep", "1/120"},     {"modelPromotion", "1/56"},
      {"modelDevice", "1"},      {"modelPrepCreate", "1"},    {"audioPrep", "none"},
      {"audioPrepCreate", "1"},  {"audioPrepDestroy", "1"},   {"audioPromotion", "none"},
      {"audioPromotionView", "1"}, {"audioDevice", "0"}};
  for (auto& [key, value] : key_values(items, kKeys)) v[key] = value;
  // Anything but 0 or 1 is malformed rather than taken as true.
  const auto flag = [&](const std::string& key) {
    const auto value = number_or_throw<std::uint32_t>(key, v.at(key));
    if (value > 1) throw Malformed{key + " must be 0 or 1"};
    return value == 1;
  };

  FakeTable model_preparation, model_promotion, audio_preparation, audio_promotion;
  model_preparation.set("modelPrep", v.at("modelPrep"));
  model_promotion.set("modelPromotion", v.at("modelPromotion"));
  audio_preparation.set("audioPrep", v.at("audioPrep"));
  audio_promotion.set("audioPromotion", v.at("audioPromotion"));
  model_preparation.slot(rs::model_preparation::kCreatePreparation, flag("modelPrepCreate"));
  model_promotion.slot(rs::model_promotion::kReleaseDevice, true);
  bytes::store_function(model_promotion.bytes.data(), rs::model_promotion::kReleaseDevice, &release_device);
  audio_preparation.slot(rs::audio_preparation::kCreatePreparation, flag("audioPrepCreate"));
  audio_preparation.slot(rs::audio_preparation::kDestroyPreparation, flag("audioPrepDestroy"));
  audio_promotion.slot(rs::audio_promotion::kView, flag("audioPromotionView"));
  bytes::store_function(audio_promotion.bytes.data(), rs::audio_promotion::kReleaseDevice, &release_device);

  // Only the addresses matter: two distinct, non-null device pointers. The values are not used
  // here.
  int model_device = 0;
  int audio_device = 0;
  // The record is written by offset: version and length first, pointers at 8 to 24 and 96 to 112,
  // 32-bit counts at 32 to 44 and 64-bit amounts at 48 to 88. The last pointer ends at 120, which
  // is both the array's length and the size stored at offset 4.
  alignas(8) std::array<std::uint8_t, 120> d{};
  bytes::store_u32(d.data(), 0, 1);
  bytes::store_u32(d.data(), 4, 120);
  bytes::store_pointer(d.data(), 8, model_preparation.pointer());
  bytes::store_pointer(d.data(), 16, model_promotion.pointer());
  bytes::store_pointer(d.data(), 24, flag("modelDevice") ? &model_device : nullptr);
  bytes::store_u32(d.data(), 32, number_or_throw<std::uint32_t>("workers", v.at("workers")));
  bytes::store_u32(d.data(), 36, number_or_throw<std::uint32_t>("requests", v.at("requests")));
  bytes::store_u32(d.data(), 40, number_or_throw<std::uint32_t>("leases", v.at("leases")));
  bytes::store_u32(d.data(), 44, number_or_throw<std::uint32_t>("promotions", v.at("promotions")));
  bytes::store_u64(d.data(), 48, number_or_throw<std::uint64_t>("source", v.at("source")));
  bytes::store_u64(d.data(), 56, number_or_throw<std::uint64_t>("device", v.at("device")));
  bytes::store_u64(d.data(), 64, number_or_throw<std::uint64_t>("promotionBytes", v.at("promotionBytes")));
  bytes::store_u64(d.data(), 72, number_or_throw<std::uint64_t>("promotionNs", v.at("promotionNs")));
  bytes::store_u64(d.data(), 80, number_or_throw<std::uint64_t>("firstUpload", v.at("firstUpload")));
  bytes::store_u64(d.data(), 88, number_or_throw<std::uint64_t>("secondUpload", v.at("secondUpload")));
  bytes::store_pointer(d.data(), 96, audio_preparation.pointer());
  bytes::store_pointer(d.data(), 104, audio_promotion.pointer());
  bytes::store_pointer(d.data(), 112, flag("audioDevice") ? &audio_device : nullptr);

  // Declared after the tables, devices and record, so the host is destroyed before them when the
  // function returns.
  const auto host = rs::bootstrap::admit_native(d.data());
  if (!host) {
    std::printf("error=%s\n", std::string(qorv_residency::name(host.error())).c_str());
    return qorv_tool::kExitRefused;
  }
  const auto on = [](bool value) { return value ? "on" : "off"; };
  // The two device pointers are read back from the record after admission, so the line shows what
  // admission left there and not what was put in. A refused descriptor returns above without
  // showing them.
  std::printf("ok audioPreparation=%s audioPromotion=%s offset24=%d offset112=%d\n", on((*host)->has_audio_preparation()),
              on((*host)->has_audio_promotion()), bytes::load_pointer(d.data(), 24) != nullptr ? 1 : 0,
              bytes::load_pointer(d.data(), 112) != nullptr ? 1 : 0);
  return qorv_tool::kExitOk;
}

// ---- script ----------------------------------------------------------------

// Reads one granted file on a worker thread.
class FileReader final : public qorv_host_api::WorkerResourceReader {
 public:
  // Keeps just the path. The file is opened in read, so a grant can be made for a file that does
  // not exist.
  explicit FileReader(std::string path) : path_(std::move(path)) {}
  // Fills the buffer one byte at a time and looks at the cancel flag for each byte, so a long read
  // stops soon after cancellation. The flag may be null, which means the read cannot be cancelled.
  // Every result other than Found leaves the buffer empty, so partial content is not passed on.
  std::expected<qorv_host_api::WorkerRead, qorv_host_api::HostResourceError> read(
      veva_varu::BoundedVec<std::uint8_t>& buffer, const std::atomic<bool>* cancel) override {
    buffer.clear();
    std::ifstream in(path_, std::ios::binary);
    // A file that cannot be opened is reported as Absent, not as an error.
    if (!in) return qorv_host_api::WorkerRead::Absent;
    for (char c; in.get(c);) {
      if (cancel != nullptr && cancel->load()) {
        buffer.clear();
        return qorv_host_api::WorkerRead::Cancelled;
      }
      // push fails once the buffer's bound is reached, so a file longer than the bound ends as a
      // Capacity error instead of being cut short.
      if (!buffer.push(static_cast<std::uint8_t>(c))) {
        buffer.clear();
        return std::unexpected(qorv_host_api::HostResourceError{qorv_host_api::HostResourceError::Kind::Capacity});
      }
    }
    return qorv_host_api::WorkerRead::Found;
  }

 private:
  std::string path_;
};

// Grants every file the script declared, under its path.
class ProbeGrants final : public qorv_host_api::LogicalResourceSource {
 public:
  std::expected<std::optional<qorv_host_api::ResourceReadGrant>, qorv_host_api::HostResourceError> grant_resource(
      const qorv_host_api::HostResourceRequest& request) override {
    // A request without a locator, or of another kind, gets a successful answer holding no grant.
    // That is distinct from an error. Otherwise the locator text is used directly as the file
    // path.
    if (!request.locator || request.kind != kFileResourceKind) return std::optional<qorv_host_api::ResourceReadGrant>{};
    return std::optional<qorv_host_api::ResourceReadGrant>(
        std::make_shared<FileReader>(std::string(request.locator->as_str())));
  }
  std::expected<qorv_host_api::ResourceRead, qorv_host_api::HostResourceError> read_resource(
      const qorv_host_api::HostResourceRequest&, veva_varu::BoundedVec<std::uint8_t>& buffer) override {
    // Direct reads find nothing: files are reached only through the grants above.
    buffer.clear();
    return qorv_host_api::ResourceRead::Absent;
  }
};

// Prints scope, generation, slot, the order parse_handle reads, so a printed handle can be pasted
// into a later command. Request and lease handles look alike; the command decides which it takes.
std::string handle_text(std::uint64_t scope, std::uint32_t generation, std::uint32_t slot) {
  return "handle=" + std::to_string(scope) + "." + std::to_string(generation) + "." + std::to_string(slot);
}

template <typename Handle>
Handle parse_handle(std::string_view text) {
  const std::size_t first = text.find('.');
  const std::size_t second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) throw Malformed{"a handle is <scope>.<generation>.<slot>"};
  return Handle{number_or_throw<std::uint64_t>("scope", text.substr(0, first)),
                number_or_throw<std::uint32_t>("generation", text.substr(first + 1, second - first - 1)),
                number_or_throw<std::uint32_t>("slot", text.substr(second + 1))};
}

qorv_residency::ResourceId resource_id(std::string_view text) {
  const auto value = whole_number<std::uint32_t>(text);
  // Text that is no number and a number that ResourceId refuses end in the same message.
  const auto id = value ? qorv_residency::ResourceId::try_new(*value) : std::nullopt;
  if (!id) throw Malformed{"a resource id is a whole number from 1"};
  return *id;
}

// Runs the commands of one script against a single session. resource lines collect specs in
// pending_, open turns them into a manifest and a session, and request, poll, retain and the rest
// then work on that session. On its own the class drives host_ over in-memory tables; in a product
// host_ stays null and opening goes through product_, which is set only for the length of a
// callback.
class Script {
 public:
  // In a product under the desktop host: the session comes from the
  // product's host, which also advances it once per host frame.
  struct InProduct {};
  // Leaves host_ null, so attach must have set product_ before an open is run. ScriptProduct
  // handles advance itself, which keeps that command from reaching host_.
  explicit Script(InProduct) {}

  Script() {
    // The host's defaults over the in-memory renderer and audio engine.
    alignas(8) std::array<std::uint8_t, 120> d{};
    // The numbers are the defaults admit uses, but here both audio tables and an audio device are
    // given, so sounds can be loaded as well as models.
    bytes::store_u32(d.data(), 0, 1);
    bytes::store_u32(d.data(), 4, 120);
    bytes::store_pointer(d.data(), 8, native_.model_preparation.data());
    bytes::store_pointer(d.data(), 16, native_.model_promotion.data());
    bytes::store_pointer(d.data(), 24, &native_.model_device);
    bytes::store_u32(d.data(), 32, 2);
    bytes::store_u32(d.data(), 36, 2048);
    bytes::store_u32(d.data(), 40, 2048);
    bytes::store_u32(d.data(), 44, 16);
    bytes::store_u64(d.data(), 48, 805306368);
    bytes::store_u64(d.data(), 56, 536870912);
    bytes::store_u64(d.data(), 64, 4194304);
    bytes::store_u64(d.data(), 72, 1000000);
    bytes::store_u64(d.data(), 80, 1048576);
    bytes::store_u64(d.data(), 88, 262144);
    bytes::store_pointer(d.data(), 96, native_.audio_preparation.data());
    bytes::store_pointer(d.data(), 104, native_.audio_promotion.data());
    bytes::store_pointer(d.data(), 112, &native_.audio_device);
    // value() throws if the descriptor is refused, so a Script built this way always has a host.
    host_ = std::move(rs::bootstrap::admit_native(d.data()).value());
  }

  // The output line of one command.
  std::string run(const std::vector<std::string_view>& w) {
    // The line must have at least one word; callers drop blank lines first. Bad syntax throws
    // Malformed and ends the script, while a refusal by the host or session comes back as an
    // "error=" line and the script goes on.
    const std::string_view command = w[0];
    const std::span<const std::string_view> rest(w.data() + 1, w.size() - 1);
    // Both commands work through host_, which does not exist in a product.
    if (product_ != nullptr && (command == "extend" || command == "retire")) {
      throw Malformed{std::string(command) + " is not available with --native"};
    }
    if (command == "draw") return draw(rest);
    if (command == "limits") return limits(rest);
    if (command == "resource") return resource(rest);
    if (command == "open") return outcome(open());
    if (command == "extend") return outcome(extend());
    if (command == "retire") return outcome(retire(rest));
    if (command == "metrics") return metrics();
    if (command == "advance") return advance(rest);
    if (command == "blob") return blob(rest);
    if (command == "request") return request(rest);
    // These commands share one rule, exactly one handle, checked once for them all before the
    // dispatch below.
    static constexpr std::array<std::string_view, 5> kHandleCommands = {"cancel", "forget", "release", "retain", "poll"};
    if (std::find(kHandleCommands.begin(), kHandleCommands.end(), command) == kHandleCommands.end()) {
      throw Malformed{"unknown command " + std::string(command)};
    }
    if (rest.size() != 1) throw Malformed{std::string(command) + " takes one handle"};
    if (command == "cancel") return outcome(with_session([&] { return session_->cancel(parse_handle<qorv_residency::RequestHandle>(rest[0])); }));
    if (command == "forget") return outcome(with_session([&] { return session_->forget(parse_handle<qorv_residency::RequestHandle>(rest[0])); }));
    if (command == "release") return outcome(with_session([&] { return session_->release(parse_handle<qorv_residency::LeaseHandle>(rest[0])); }));
    // Takes a request handle and prints a lease handle. That lease is what release, blob and draw
    // expect.
    if (command == "retain") {
      if (!session_) return error(ResourceError::Unavailable);
      const auto lease = session_->retain(parse_handle<qorv_residency::RequestHandle>(rest[0]));
      return lease ? handle_text(lease->scope, lease->generation, lease->slot) : error(lease.error());
    }
    if (command == "poll") {
      if (!session_) return error(ResourceError::Unavailable);
      const auto status = session_->poll(parse_handle<qorv_residency::RequestHandle>(rest[0]));
      if (!status) return error(status.error());
      // The error shown belongs to the polled request. A poll that itself fails returns through
      // the line above and prints only "error=".
      return "state=" + std::string(qorv_residency::name(status->state)) +
             " error=" + (status->error ? std::string(qorv_residency::name(*status->error)) : "none");
    }
    throw Malformed{"unknown command " + std::string(command)};
  }

 private:
  static std::string error(ResourceError e) { return "error=" + std::string(qorv_residency::name(e)); }
  static std::string outcome(const std::expected<void, ResourceError>& r) { return r ? "ok" : error(r.error()); }

  // The handle is parsed inside the callable, so without a session the answer is Unavailable even
  // when the handle text is malformed.
  template <typename F>
  std::expected<void, ResourceError> with_session(F&& f) {
    if (!session_) return std::unexpected(ResourceError::Unavailable);
    return f();
  }

  // Changes only the limits named and keeps the others from earlier lines. open_session reads
  // limits_ at the time of an open, so a change has no effect on a session already open.
  std::string limits(std::span<const std::string_view> items) {
    static constexpr std::array<std::string_view, 8> kKeys = {"source",   "device",   "promotionBytes", "promotionNs",
                                                              "promotions", "requests", "leases",       "workers"};
    for (const auto& [key, value] : key_values(items, kKeys)) {
      if (key == "source") limits_.source_bytes = number_or_throw<std::uint64_t>(key, value);
      if (key == "device") limits_.device_bytes = number_or_throw<std::uint64_t>(key, value);
      if (key == "promotionBytes") limits_.promotion_bytes_per_frame = number_or_throw<std::uint64_t>(key, value);
      if (key == "promotionNs") limits_.promotion_nanoseconds_per_frame = number_or_throw<std::uint64_t>(key, value);
      if (key == "promotions") limits_.promotions_per_frame = number_or_throw<std::uint32_t>(key, value);
      if (key == "requests") limits_.request_slots = number_or_throw<std::uint32_t>(key, value);
      if (key == "leases") limits_.lease_slots = number_or_throw<std::uint32_t>(key, value);
      // workers is read as 8 bits, so 256 is refused as out of range here and does not reach the
      // host.
      if (key == "workers") limits_.workers = number_or_throw<std::uint8_t>(key, value);
    }
    return "ok";
  }

  // Builds one spec and queues it in pending_; the host hears of it at the next open or extend.
  // Unless overridden, digest and byte limits come from the file as it is now.
  std::string resource(std::span<const std::string_view> items) {
    if (items.empty()) throw Malformed{"resource takes an id"};
    static constexpr std::array<std::string_view, 7> kKeys = {"kind", "file", "format", "prepared",
                                                              "device", "deps", "digest"};
    const qorv_residency::ResourceId id = resource_id(items[0]);
    const auto v = key_values(items.subspan(1), kKeys);
    if (!v.contains("kind")) throw Malformed{"resource takes kind="};
    const auto kind = number_or_throw<std::uint32_t>("kind", v.at("kind"));
    std::vector<qorv_residency::ResourceId> deps;
    if (const auto found = v.find("deps"); found != v.end()) {
      std::string_view list = found->second;
      // "3,7" gives 3, then 7, then an empty rest that ends the loop. A trailing comma is
      // therefore accepted, while an empty item before a comma is refused by resource_id.
      while (!list.empty()) {
        const std::size_t comma = list.find(',');
        deps.push_back(resource_id(list.substr(0, comma)));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      }
    }
    // A starting value only. With file= the whole spec is replaced below; without it a dependency
    // group just receives its dependencies.
    qorv_residency::ResourceSpec entry = qorv_residency::ResourceSpec::dependency_group(id, {});
    if (kind == qorv_residency::resource_kind::kDependencyGroup && !v.contains("file")) {
      entry.dependencies = std::move(deps);
    } else {
      if (!v.contains("file")) throw Malformed{"resource of kind " + std::to_string(kind) + " takes file="};
      const std::string path = v.at("file");
      // The content is read here for its digest and length and then dropped. FileReader reads the
      // file again when the resource is loaded, so changing the file in between makes it differ
      // from the declared digest.
      const auto content = qorv_tool::read_bounded(path, kMaxResourceFileBytes);
      if (!content) throw Malformed{path + ": " + std::string(qorv_tool::message(content.error().kind))};
      const auto source = qorv_residency::ResourceSource::try_new(kFileResourceKind, path);
      if (!source) throw Malformed{"the file path is not a valid locator"};
      entry = qorv_residency::ResourceSpec{.id = id, .source = *source, .digest = veva_varu::sha256::digest(*content),
                                          .kind = kind, .format = 1, .limits = {}, .dependencies = std::move(deps)};
      entry.limits.input_bytes = content->size();
      // The prepared size defaults to the input size. A format that grows when prepared needs
      // prepared= to raise it.
      entry.limits.prepared_bytes = content->size();
      // Replaces the computed digest, so a script can declare one that does not match the file.
      // Without a file, digest= is accepted but not used.
      if (const auto found = v.find("digest"); found != v.end()) {
        if (!veva_varu::hex::decode_lower_into(found->second, entry.digest)) {
          throw Malformed{"digest= takes 64 lower-case hex digits"};
        }
      }
    }
    // These overrides come after the spec is built, since assigning the whole spec would wipe them
    // out. They apply to dependency groups too.
    if (const auto found = v.find("format"); found != v.end()) {
      entry.format = number_or_throw<std::uint32_t>("format", found->second);
    }
    if (const auto found = v.find("prepared"); found != v.end()) {
      entry.limits.prepared_bytes = number_or_throw<std::uint64_t>("prepared", found->second);
    }
    if (const auto found = v.find("device"); found != v.end()) {
      entry.limits.device_bytes = number_or_throw<std::uint64_t>("device", found->second);
    }
    pending_.push_back(std::move(entry));
    return "ok";
  }

  // The URI of every dependency of every glTF model: the dependency's path.
  std::vector<qorv_residency::ModelUriBinding> bindings(const qorv_residency::ResourceManifest& m) const {
    // Gives one binding per model and dependency pair. A glTF model 1 that depends on resource 2
    // at "tex.png" yields {"tex.png", 1, 2}, so the URI inside the model has to equal the path in
    // the script. Dependencies of other kinds of resource are left out.
    std::vector<qorv_residency::ModelUriBinding> out;
    for (const qorv_residency::ResourceId id : m.order()) {
      const qorv_residency::ResourceSpec& entry = *m.resource(id);
      if (entry.kind != qorv_residency::resource_kind::kGltfModel) continue;
      for (const qorv_residency::ResourceId dep : entry.dependencies) {
        const qorv_residency::ResourceSpec* d = m.resource(dep);
        out.push_back({std::string(d != nullptr ? d->source.locator() : ""), id, dep});
      }
    }
    return out;
  }

 public:
  // The product's host of this frame (native mode).
  void attach(qorv_host_api::ProductHost* host) { product_ = host; }
  bool in_product() const { return product_ != nullptr; }
  // The lease `draw` named, if any.
  const std::optional<qorv_residency::LeaseHandle>& drawn() const { return drawn_; }

 private:
  std::expected<std::unique_ptr<qorv_residency::ResourceSession>, ResourceError> open_session(
      const qorv_residency::ResourceManifest& m) {
    // The product's host is not handed grants_: its grants were fixed by native_script before the
    // product was made.
    if (product_ != nullptr) return product_->open_residency_with_model_uris(m, limits_, bindings(m));
    return host_->open(grants_, m, limits_, bindings(m));
  }

  std::string draw(std::span<const std::string_view> rest) {
    if (product_ == nullptr) throw Malformed{"draw needs --native"};
    if (rest.size() != 1) throw Malformed{"draw takes one lease"};
    // Only remembers the handle. ScriptProduct::publish puts it into each following frame until
    // another draw replaces it, and a lease the store refuses ends the run there.
    drawn_ = parse_handle<qorv_residency::LeaseHandle>(rest[0]);
    return "ok";
  }

  std::expected<void, ResourceError> open() {
    // With nothing new declared, the current manifest is opened again. The old session stays alive
    // during the call and is replaced only if the host grants another.
    if (manifest_ && pending_.empty()) {  // open again: the host answers
      auto again = open_session(*manifest_);
      if (!again) return std::unexpected(again.error());
      session_ = std::move(*again);
      return {};
    }
    // The new manifest holds just the pending resources, not those of an earlier manifest; adding
    // to what is open is the job of extend. A first open with nothing declared also comes this
    // way.
    auto m = qorv_residency::ResourceManifest::try_new(pending_);
    if (!m) return std::unexpected(ResourceError::InvalidRequest);
    auto session = open_session(*m);
    if (!session) return std::unexpected(session.error());
    // State changes only after the host has accepted. A refused open keeps pending_, the old
    // manifest and the old session, so the script can adjust its limits or add resources and try
    // again.
    pending_.clear();
    session_ = std::move(*session);
    manifest_ = std::move(*m);
    return {};
  }

  std::expected<void, ResourceError> extend() {
    if (!manifest_) return std::unexpected(ResourceError::Unavailable);
    // Joins the pending specs to the current manifest. As in open, pending_ and manifest_ change
    // only after the host agrees; the session stays the same one throughout.
    auto m = manifest_->try_extend(pending_);
    if (!m) return std::unexpected(ResourceError::InvalidRequest);
    auto done = host_->extend_with_grants(grants_, *m, bindings(*m), {});
    if (!done) return done;
    pending_.clear();
    manifest_ = std::move(*m);
    return {};
  }

  std::expected<void, ResourceError> retire(std::span<const std::string_view> ids) {
    if (!manifest_) return std::unexpected(ResourceError::Unavailable);
    std::vector<qorv_residency::ResourceId> gone;
    for (const std::string_view text : ids) gone.push_back(resource_id(text));
    std::vector<qorv_residency::ResourceSpec> kept;
    // Copies the specs to keep in manifest order. An id that is not in the manifest matches
    // nothing and is passed over. Building a fresh manifest from the remainder checks it again,
    // and resources still pending are not touched.
    for (const qorv_residency::ResourceId id : manifest_->order()) {
      if (std::find(gone.begin(), gone.end(), id) == gone.end()) kept.push_back(*manifest_->resource(id));
    }
    auto m = qorv_residency::ResourceManifest::try_new(std::move(kept));
    if (!m) return std::unexpected(ResourceError::InvalidRequest);
    auto done = host_->retire(*m);
    if (!done) return done;
    manifest_ = std::move(*m);
    return {};
  }

  std::string request(std::span<const std::string_view> items) {
    if (items.empty()) throw Malformed{"request takes an id"};
    static constexpr std::array<std::string_view, 3> kKeys = {"prio", "deadline", "retry"};
    const qorv_residency::ResourceId id = resource_id(items[0]);
    // Options not named keep the defaults of RequestOptions.
    qorv_residency::RequestOptions options;
    for (const auto& [key, value] : key_values(items.subspan(1), kKeys)) {
      if (key == "prio") options.priority = number_or_throw<std::uint8_t>(key, value);
      if (key == "deadline") options.deadline = number_or_throw<std::uint64_t>(key, value);
      if (key == "retry") options.retry_failed = number_or_throw<std::uint8_t>(key, value) != 0;
    }
    // Checked after the words are parsed, so a malformed request line is reported as such even
    // without a session.
    if (!session_) return error(ResourceError::Unavailable);
    const auto handle = session_->request(id, options);
    return handle ? handle_text(handle->scope, handle->generation, handle->slot) : error(handle.error());
  }

  std::string metrics() {
    if (!session_) return error(ResourceError::Unavailable);
    const auto m = session_->metrics();
    if (!m) return error(m.error());
    // The array fixes the order of the printed fields; scripts that compare output depend on it.
    const std::pair<const char*, std::uint64_t> fields[] = {
        {"requests", m->requests},
        {"coalesced_requests", m->coalesced_requests},
        {"resident_hits", m->resident_hits},
        {"cancellations", m->cancellations},
        {"evictions", m->evictions},
        {"failures", m->failures},
        {"discarded_events", m->discarded_events},
        {"deadline_misses", m->deadline_misses},
        {"queue_nanoseconds", m->queue_nanoseconds},
        {"read_nanoseconds", m->read_nanoseconds},
        {"prepare_nanoseconds", m->prepare_nanoseconds},
        {"source_bytes_in_use", m->source_bytes_in_use},
        {"device_bytes_in_use", m->device_bytes_in_use},
        {"promotions", m->promotions},
        {"promoted_bytes", m->promoted_bytes},
        {"promotion_nanoseconds", m->promotion_nanoseconds},
        {"promotion_overruns", m->promotion_overruns},
    };
    std::string out;
    // The separator is added only once out has text, so the line has no leading space.
    for (const auto& [name, value] : fields) out += (out.empty() ? "" : " ") + std::string(name) + "=" + std::to_string(value);
    return out;
  }

  // `N` frames (1 when absent), 1 ms apart on the probe's clock and in real
  // time; `now=` and `frame=` set the first frame's time and number.
  std::string advance(std::span<const std::string_view> rest) {
    // A word without an equals sign is the frame count, and the last one wins. "advance 0" can
    // still set now and frame without running a frame.
    std::uint64_t frames = 1;
    std::vector<std::string_view> keys;
    for (const std::string_view word : rest) {
      if (word.find('=') == std::string_view::npos) {
        frames = number_or_throw<std::uint64_t>("frames", word);
      } else {
        keys.push_back(word);
      }
    }
    static constexpr std::array<std::string_view, 2> kAdvanceKeys = {"now", "frame"};
    const auto v = key_values(keys, kAdvanceKeys);
    // now_ and frame_ are members, so a later advance goes on from where this one stopped unless
    // the script sets them again.
    if (const auto found = v.find("now"); found != v.end()) now_ = number_or_throw<std::uint64_t>("now", found->second);
    if (const auto found = v.find("frame"); found != v.end()) {
      frame_ = number_or_throw<std::uint64_t>("frame", found->second);
    }
    for (std::uint64_t done = 0; done < frames; ++done) {
      // Waits between frames but not before the first. The real pause gives the worker threads
      // time to finish reads, which the probe's own clock alone would not.
      if (done != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // From the starting values, "advance 3" passes times 1000000000, 1001000000 and 1002000000
      // with frames 1, 2 and 3, and leaves 1003000000 and 4 for the next command. A refused frame
      // returns before the clock moves, so a repeated advance uses the same time and number.
      if (auto r = host_->advance(now_, frame_); !r) return error(r.error());
      now_ += 1000000;
      ++frame_;
    }
    return "ok";
  }

  // The SHA-256 and length of a leased resource's raw bytes.
  std::string blob(std::span<const std::string_view> rest) {
    if (rest.size() != 1) throw Malformed{"blob takes one lease"};
    if (!session_) return error(ResourceError::Unavailable);
    // The bytes are available only inside visit, so the digest and length are taken there and the
    // data is not kept.
    struct Digest final : qorv_residency::BlobVisitor {
      void visit(std::span<const std::uint8_t> data) override {
        digest = veva_varu::sha256::digest(data);
        length = data.size();
      }
      veva_varu::sha256::Digest digest{};
      std::size_t length = 0;
    } visitor;
    if (auto r = session_->visit_blob(parse_handle<qorv_residency::LeaseHandle>(rest[0]), visitor); !r) {
      return error(r.error());
    }
    return "sha256=" + veva_varu::hex::encode(visitor.digest) + " bytes=" + std::to_string(visitor.length);
  }

  // Members are destroyed in reverse order of declaration. The session goes first, then the grants
  // and the host, and last these tables and devices, to which the host was given pointers. Keep
  // native_ ahead of host_ and session_ at the end.
  residency_probe::MemoryNative native_;
  std::unique_ptr<rs::NativeResidency> host_;
  // Not owned. Null means the script runs on its own host_; in a product it is set only while a
  // callback runs.
  qorv_host_api::ProductHost* product_ = nullptr;
  std::optional<qorv_residency::LeaseHandle> drawn_;
  // Nanoseconds: one frame adds 1000000, which is 1 ms.
  std::uint64_t now_ = 1000000000;
  std::uint64_t frame_ = 1;
  ProbeGrants grants_;
  // The client application's limits.
  qorv_residency::ResidencyLimits limits_{805306368, 536870912, 4194304, 1000000, 256, 256, 16, 2};
  std::vector<qorv_residency::ResourceSpec> pending_;  // declared since the last open or extension
  // The manifest last accepted by the host, the base for extend, retire and opening again.
  std::optional<qorv_residency::ResourceManifest> manifest_;
  std::unique_ptr<qorv_residency::ResourceSession> session_;
};

// Output is gathered and printed at the end, so a malformed line leaves standard output empty even
// if commands before it ran. An "error=" line does not stop the script or change the exit status.
int script(const char* path) {
  const auto text = qorv_tool::read_bounded_text(path, kMaxScriptBytes);
  if (!text) return qorv_tool::report(kTool, text.error());
  Script s;
  std::string out;
  std::istringstream in(*text);
  std::size_t number = 0;
  for (std::string line; std::getline(in, line);) {
    // Counts blank and comment lines too, so the reported number matches the script as seen in an
    // editor.
    ++number;
    // The words are views into line and hold only until the next getline.
    const std::vector<std::string_view> w = words(line);
    if (w.empty() || w[0].starts_with('#')) continue;
    try {
      out += s.run(w) + "\n";
    } catch (const Malformed& m) {
      return qorv_tool::fail(kTool, "line " + std::to_string(number) + ": " + m.text, qorv_tool::kExitRefused);
    }
  }
  std::fputs(out.c_str(), stdout);
  return qorv_tool::kExitOk;
}

// ---- script --native ----------------------------------------------------------

constexpr std::string_view kLinePrefix = "[residency-probe] ";
constexpr std::uint32_t kCanvasWidth = 1280;
constexpr std::uint32_t kCanvasHeight = 720;

// The script a product under the desktop host runs, one command after the
// other; `advance N` holds the script for N host frames.
struct NativeScript {
  // Blank and comment lines are left out when this is filled, so w[0] exists for each entry. The
  // original line number is kept beside the text because the index no longer matches it.
  std::vector<std::pair<std::size_t, std::string>> lines;  // line number, text
  std::size_t next = 0;
  std::uint64_t waiting = 0;  // host frames the current advance still waits
  // Optional because a default-built Script would set up the in-memory host. native_script fills
  // it with the InProduct form, and shutdown empties it while the product's host still exists.
  std::optional<Script> script;
};

// run_product_entry takes the product as a type, not as an object, so the parsed script reaches
// ScriptProduct through this global. It has to be filled before the run starts.
NativeScript g_native;

void emit(const std::string& line) {
  std::printf("%.*s%s\n", static_cast<int>(kLinePrefix.size()), kLinePrefix.data(), line.c_str());
  // Flushed per line so that output appears as the frames go by and is not lost in a buffer if the
  // run ends abruptly.
  std::fflush(stdout);
}

// Plays g_native one step at a time from the host's callbacks. initialize runs up to the first
// open or advance, each update runs on from there and publishes a frame, and the end of the script
// asks the host to exit. The callbacks attach the host to the script and detach it again before
// they return.
class ScriptProduct final : public qorv_host_api::ProductApplication, public qorv_entry_abi::ProductPresentation {
 public:
  // The host opens a residency session only while the product initialises:
  // the script runs here up to its first open (or advance).
  std::expected<void, std::uint32_t> initialize(qorv_host_api::ProductHost& host) override {
    Script& script = *g_native.script;
    script.attach(&host);
    const bool running = run_commands(host, script, true);
    script.attach(nullptr);
    // A malformed line has already been reported with its number; the error makes the host end the
    // run.
    if (!running) return std::unexpected(1u);
    return {};
  }

  std::expected<void, std::uint32_t> update(qorv_host_api::ProductHost& host, double, float) override {
    Script& script = *g_native.script;
    script.attach(&host);
    const bool running = run_commands(host, script, false);
    script.attach(nullptr);
    if (!running) return std::unexpected(1u);
    return publish(script);
  }

  // Drops the script, and with it its session, while the host that opened the session is still
  // there.
  void shutdown(qorv_host_api::ProductHost&) override { g_native.script.reset(); }

  const qorv_presentation::PresentationFrame* published_presentation() const override { return &store_.frame(); }
  const qorv_presentation::audio::AudioFrame* published_audio() const override { return nullptr; }

 private:
  // Runs commands until an advance holds the script, an open was run while
  // `untilOpen`, or the script ends (then asks the host to exit); false for
  // a malformed line.
  bool run_commands(qorv_host_api::ProductHost& host, Script& script, bool untilOpen) {
    // "advance 3" sets waiting to 3 and returns. The next two calls bring it to 2 and 1 and
    // return; the third reaches 0, prints the "ok" and goes straight on with the following
    // command.
    if (g_native.waiting != 0) {
      if (--g_native.waiting != 0) return true;
      emit("ok");
    }
    while (g_native.next < g_native.lines.size()) {
      // next moves on before the command runs, so a command that holds the script is not run again
      // on the following frame.
      const auto& [number, text] = g_native.lines[g_native.next++];
      const std::vector<std::string_view> w = words(text);
      try {
        if (w[0] == "advance") {
          std::uint64_t frames = 1;
          // The host supplies time and frame numbers here, so now= and frame= are not accepted.
          if (w.size() > 2) throw Malformed{"advance takes a frame count with --native"};
          if (w.size() == 2) frames = number_or_throw<std::uint64_t>("frames", w[1]);
          // Zero frames must be answered at once: with waiting at 0 the next call would skip the
          // branch that prints the "ok".
          if (frames == 0) {
            emit("ok");
            continue;
          }
          g_native.waiting = frames;
          return true;
        }
        emit(script.run(w));
        // Stops after an open whether it was granted or refused. Later commands wait for the first
        // update, when the host has begun its frames.
        if (untilOpen && w[0] == "open") return true;
      } catch (const Malformed& m) {
        std::fprintf(stderr, "%.*s: line %zu: %s\n", static_cast<int>(kTool.size()), kTool.data(), number,
                     m.text.c_str());
        return false;
      }
    }
    // Updates may still come after the script has ended, so the request is made just once.
    if (!exitRequested_) {
      exitRequested_ = true;
      host.request_exit();
    }
    return true;
  }

  // The drawn lease's model at the origin, seen from (0, 0, 5).
  std::expected<void, std::uint32_t> publish(const Script& script) {
    auto draft = store_.begin(kCanvasWidth, kCanvasHeight, 1.0f);
    if (!draft) return std::unexpected(1u);
    if (const auto& lease = script.drawn()) {
      qorv_presentation::Camera camera;
      camera.eye = {0.0f, 0.0f, 5.0f};
      camera.target = {0.0f, 0.0f, 0.0f};
      camera.vertical_fov_degrees = 60.0f;
      qorv_presentation::MeshInstance mesh;
      mesh.id = 1;
      mesh.locator = *qorv_presentation::AssetLocator::try_new("residency-probe/drawn");
      // The order differs from the lease handle: slot comes before generation here. Both are
      // 32-bit numbers, so swapping them would compile and name another resource.
      mesh.resources.resident = {lease->scope, lease->slot, lease->generation};
      // All bits are set, so no render component of the model is masked out.
      mesh.resources.render_component_mask = ~std::uint64_t{0};
      if (!draft->set_camera(camera) || !draft->push_mesh(mesh)) {
        std::fprintf(stderr, "%.*s: the drawn lease is refused by the presentation store\n",
                     static_cast<int>(kTool.size()), kTool.data());
        return std::unexpected(1u);
      }
    }
    // A frame is published even when nothing has been drawn; it is then empty.
    draft->publish();
    return {};
  }

  qorv_presentation::PresentationStore store_ =
      qorv_presentation::PresentationStore::new_with_particle_emitters(qorv_presentation::PresentationCapacity{16, 4, 4, 4}, 0);
  bool exitRequested_ = false;
};

constexpr qorv_entry_abi::ApplicationDescriptor kNativeDescriptor{
    "qorv-residency-probe", "Vortanis Residency Probe",
    cap::kInputSnapshot | cap::kExitRequest | cap::kResourceReads, qorv_entry_abi::kKindWindowedClient};

// OpenAL Soft on its null back end, lent to the host runs as their audio
// context, so sounds are promoted without an audio device.
class NullAudio {
 public:
  NullAudio() {
    // OpenAL Soft reads this variable when it starts up, so it has to be set before the device is
    // opened. The final 1 replaces a value already in the environment.
    setenv("ALSOFT_DRIVERS", "null", 1);
    device_ = alcOpenDevice(nullptr);
    context_ = device_ != nullptr ? alcCreateContext(device_, nullptr) : nullptr;
    // Failing here is not fatal: the warning is printed, lent_ stays null and the run goes on
    // without sound promotion.
    if (context_ == nullptr || alcMakeContextCurrent(context_) != ALC_TRUE) {
      std::fprintf(stderr, "%.*s: OpenAL's null back end is unavailable; sounds are not promoted\n",
                   static_cast<int>(kTool.size()), kTool.data());
      return;
    }
    lent_ = qorv_native::lendAudioContext(context_);
    qorv_native::desktopResidencyLendAudioContext(lent_);
  }
  // The order matters. The context is first withdrawn from the residency host so that it is no
  // longer used, then the lent wrapper goes, then the context stops being current. OpenAL wants
  // the context destroyed before its device is closed.
  ~NullAudio() {
    qorv_native::desktopResidencyLendAudioContext(nullptr);
    qorv_native::destroyAudioContext(lent_);
    alcMakeContextCurrent(nullptr);
    if (context_ != nullptr) alcDestroyContext(context_);
    if (device_ != nullptr) alcCloseDevice(device_);
  }
  // The object owns raw OpenAL handles, and a copy would release them a second time.
  NullAudio(const NullAudio&) = delete;
  NullAudio& operator=(const NullAudio&) = delete;

 private:
  ALCdevice* device_ = nullptr;
  ALCcontext* context_ = nullptr;
  qorv_native::AudioContext* lent_ = nullptr;
};

// Goes through the script before anything runs, to collect its lines and the files they name. The
// commands are not checked here, so a malformed one is reported only when its turn comes in a
// frame.
int native_script(const char* path, std::span<char* const> gameOptions) {
  const auto text = qorv_tool::read_bounded_text(path, kMaxScriptBytes);
  if (!text) return qorv_tool::report(kTool, text.error());
  // Every file a resource names is granted before the product exists.
  std::vector<qorv_host_api::ResourceGrantEntry> grants;
  std::istringstream in(*text);
  std::size_t number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    const std::vector<std::string_view> w = words(line);
    if (w.empty() || w[0].starts_with('#')) continue;
    g_native.lines.emplace_back(number, line);
    if (w[0] != "resource") continue;
    // Looks at the raw words for file=, without judging the rest of the line. The granted path is
    // the same text the resource command later uses as locator, so the two match.
    for (const std::string_view item : w) {
      if (!item.starts_with("file=")) continue;
      const std::string file(item.substr(5));
      grants.push_back({file, kFileResourceKind, std::make_shared<FileReader>(file)});
    }
  }
  // initialize and update dereference the script without a test, so it must be in place before the
  // run.
  g_native.script.emplace(Script::InProduct{});
  // Declared before the run so that the audio context outlives the product and its session.
  NullAudio audio;
  // The program name comes first, as in argv, and the options after "--" follow it unchanged.
  std::vector<std::string> game{"Game"};
  game.insert(game.end(), gameOptions.begin(), gameOptions.end());
  auto presentation = qorv_entry_abi::PresentationCallbacksV1::presenting<ScriptProduct>(
      &qorv_entry_abi::render_composition::game_composition_callback);
  qorv_entry_abi::EntryConstructor constructor;
  constructor.grants.emplace(std::move(grants));
  const int status = qorv_entry_abi::run_product_entry<ScriptProduct>(game, kNativeDescriptor, constructor,
                                                                       presentation.data(), nullptr,
                                                                       &qorvRunGameDesktopV1);
  // Covers a run that ended without shutdown being called; otherwise the script is already gone.
  g_native.script.reset();
  return status;
}

// ---- bootstrap --native ---------------------------------------------------------

// The client's model residency in a product under the desktop host: the
// shipped model catalogue (resource kind 17, resolved by the host under the
// asset root) is bootstrapped to adoption, then the always-wanted sounds are
// reconciled until they are resident. Bounded by kBootstrapFrames frames.
constexpr std::uint64_t kBootstrapFrames = 3000;

// initialize opens the residency, then each update takes one bootstrap step until the catalogue is
// adopted. From the next frames on it reconciles the sounds until the wanted ones are playable,
// prints them and asks to exit. An error at any stage prints a line and ends the run.
class BootstrapProduct final : public qorv_host_api::ProductApplication, public qorv_entry_abi::ProductPresentation {
 public:
  std::expected<void, std::uint32_t> initialize(qorv_host_api::ProductHost& host) override {
    auto opened = mr::GameModelResidency::open(host, mr::kClientResidencyLimits);
    if (!opened) {
      emit("open error=" + std::to_string(opened.error()));
      return std::unexpected(opened.error());
    }
    residency_ = std::move(*opened);
    emit("open manifest=" + std::to_string(residency_->current_manifest()->size()));
    return {};
  }

  std::expected<void, std::uint32_t> update(qorv_host_api::ProductHost& host, double, float) override {
    // Counts updates across both phases: number 3000 still runs and number 3001 ends with the
    // timeout line.
    if (++frames_ > kBootstrapFrames) {
      emit("timeout frames=" + std::to_string(kBootstrapFrames));
      return std::unexpected(1u);
    }
    if (residency_->bootstrapping()) {
      const auto step = residency_->step_bootstrap(host);
      if (!step) {
        emit("bootstrap error=" + std::to_string(step.error()));
        return std::unexpected(step.error());
      }
      if (*step == mr::PhaseOutcome::Finished) adopted();
    } else if (!done_) {
      const auto reconciled = residency_->audio().reconcile(residency_->session(), {});
      if (!reconciled) {
        emit(std::string("audio error=") + std::string(qorv_residency::name(reconciled.error())));
        return std::unexpected(1u);
      }
      std::size_t resident = 0;
      for (const auto& [asset, sound] : residency_->audio().assets()) {
        // A sound counts once it can be played, so one that has merely been requested does not.
        if (sound.always_wanted && residency_->audio().playable(asset)) ++resident;
      }
      // The 5 is the expected number of always-wanted sounds and has to follow the catalogue. With
      // fewer of them the count would not be reached and the run would end at the frame limit.
      if (resident == 5) {
        for (const auto& [asset, sound] : residency_->audio().assets()) {
          if (sound.always_wanted) emit("resident asset=" + asset + " id=" + std::to_string(sound.resource_id));
        }
        // Keeps the lines from being printed again in updates that come between the exit request
        // and shutdown.
        done_ = true;
        host.request_exit();
      }
    }
    // An empty frame is published on each update, since the run shows nothing.
    auto draft = store_.begin(kCanvasWidth, kCanvasHeight, 1.0f);
    if (!draft) return std::unexpected(1u);
    draft->publish();
    return {};
  }

  void shutdown(qorv_host_api::ProductHost&) override {
    // Null if the open in initialize failed. Otherwise audio demand and retained leases are given
    // back before the residency is destroyed, with the host still present. The results are
    // ignored, so teardown goes on whatever they say.
    if (residency_) {
      (void)residency_->retire_audio_demand();
      (void)residency_->release_retained();
    }
    residency_.reset();
  }

  const qorv_presentation::PresentationFrame* published_presentation() const override { return &store_.frame(); }
  const qorv_presentation::audio::AudioFrame* published_audio() const override { return nullptr; }

 private:
  void adopted() {
    // Starts at the largest value so that the first sound's id replaces it. For ids 40, 41 and 45
    // the line shows firstSound=40 and lastSound=45.
    std::uint32_t first = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t last = 0;
    std::uint32_t highest_model = 0;
    for (const auto& [asset, sound] : residency_->audio().assets()) {
      first = std::min(first, sound.resource_id);
      last = std::max(last, sound.resource_id);
    }
    for (const auto& [key, model] : residency_->models()) highest_model = std::max(highest_model, model.resource_id);
    emit("adopted models=" + std::to_string(residency_->models().size()) +
         " highestModel=" + std::to_string(highest_model) +
         " sounds=" + std::to_string(residency_->audio().assets().size()) + " firstSound=" + std::to_string(first) +
         " lastSound=" + std::to_string(last) + " manifest=" + std::to_string(residency_->current_manifest()->size()));
  }

  std::unique_ptr<mr::GameModelResidency> residency_;
  qorv_presentation::PresentationStore store_ =
      qorv_presentation::PresentationStore::new_with_particle_emitters(qorv_presentation::PresentationCapacity{16, 4, 4, 4}, 0);
  std::uint64_t frames_ = 0;
  bool done_ = false;
};

int native_bootstrap(std::span<char* const> gameOptions) {
  NullAudio audio;
  std::vector<std::string> game{"Game"};
  game.insert(game.end(), gameOptions.begin(), gameOptions.end());
  auto presentation = qorv_entry_abi::PresentationCallbacksV1::presenting<BootstrapProduct>(
      &qorv_entry_abi::render_composition::game_composition_callback);
  // No grants are added here, unlike native_script: the catalogue is resolved by the host.
  qorv_entry_abi::EntryConstructor constructor;
  return qorv_entry_abi::run_product_entry<BootstrapProduct>(game, kNativeDescriptor, constructor,
                                                             presentation.data(), nullptr, &qorvRunGameDesktopV1);
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] {
    const std::string_view command = argc >= 2 ? argv[1] : "";
    if (command == "admit") {
      std::vector<std::string_view> items(argv + 2, argv + argc);
      try {
        return admit(items);
      } catch (const Malformed& m) {
        // A malformed item on the command line ends with the usage status, while a malformed
        // script line ends with the refused status.
        return qorv_tool::fail(kTool, m.text, qorv_tool::kExitUsage);
      }
    }
    if (command == "script" && argc == 3) return script(argv[2]);
    if (command == "script" && argc >= 4 && std::string_view(argv[3]) == "--native") {
      // Anything after --native has to be introduced by "--", so a mistyped option is answered
      // with the synopsis instead of being passed to the game.
      if (argc > 4 && std::string_view(argv[4]) != "--") return qorv_tool::usage(kSynopsis);
      // The minimum keeps the range valid when "--" is missing. With "script F --native" argc is 4
      // and the range is empty; with "-- a" added argc is 6 and the range holds just "a".
      return native_script(argv[2], std::span<char* const>(argv + std::min(argc, 5), argv + argc));
    }
    if (command == "bootstrap" && argc >= 3 && std::string_view(argv[2]) == "--native") {
      if (argc > 3 && std::string_view(argv[3]) != "--") return qorv_tool::usage(kSynopsis);
      // As above, one place earlier, because bootstrap takes no script file.
      return native_bootstrap(std::span<char* const>(argv + std::min(argc, 4), argv + argc));
    }
    return qorv_tool::usage(kSynopsis);
  });
}
