/*
 * Turns a short launch document and the packaged arena catalogue into a LoadedArenaLaunch.
 * read_launch fetches the document from the host and parse_launch checks its lines; Pending::start
 * then asks the host for a catalogue read grant and runs load_catalogue on a worker, whose result
 * Pending::join hands back. The catalogue's bytes come from the granted reader, while the path in
 * the launch serves to build the paths of the entries. Failures travel as a GameArenaLaunchError,
 * which the functions near the top turn into texts and a start-up code.
 */
#include "qorv_game_product/arena/arena_launch.h"

#include <charconv>
#include <new>
#include <utility>

#include "veva_varu/bounded_vec.h"
#include "veva_varu/utf8.h"

namespace qorv_game_product::arena_launch {

namespace {

using Error = GameArenaLaunchError;
using Kind = Error::Kind;

std::unexpected<Error> fail(Kind kind) { return std::unexpected(Error::of(kind)); }
std::unexpected<Error> invalid(std::string_view detail) { return std::unexpected(Error::invalid(detail)); }

constexpr std::string_view kMalformed = "the launch document breaks its line rules";
constexpr std::string_view kCancelled = "the catalogue worker was cancelled";

// An unsigned 32-bit decimal number; a leading "+" is taken.
std::optional<std::uint32_t> decimal_u32(std::string_view text) {
  // from_chars does not take a plus sign, so it is removed first. Just one goes: "+1" gives 1,
  // while "+" and "++1" are refused.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "4294967296" is all digits but one too large for 32 bits, and is refused here through the
  // error code.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string debug_string(const GameArenaLaunchError& error) {
  switch (error.kind) {
    case Kind::Catalogue: return "Catalogue(" + std::string(arena_catalogue::error_name(error.catalogue)) + ")";
    case Kind::Unreadable: return "Unreadable";
    case Kind::Invalid: return "Invalid";
    case Kind::Host: return "Host(" + qorv_host_api::debug_string(error.host) + ")";
  }
  return "Invalid";
}

// Gives each kind its own code from 70 to 73; a value outside the enumeration counts as Invalid,
// as it does in debug_string and message.
std::uint32_t startup_code(const GameArenaLaunchError& error) {
  switch (error.kind) {
    case Kind::Catalogue: return 73;
    case Kind::Unreadable: return 70;
    case Kind::Invalid: return 72;
    case Kind::Host: return 71;
  }
  return 72;
}

std::string message(const GameArenaLaunchError& error) {
  switch (error.kind) {
    case Kind::Catalogue:
      return "the packaged arena catalogue is refused: " + std::string(arena_catalogue::error_text(error.catalogue));
    case Kind::Unreadable: return "the arena launch document could not be read";
    case Kind::Invalid:
      return error.detail.empty() ? std::string("the arena launch is invalid")
                                  : "the arena launch is invalid: " + std::string(error.detail);
    case Kind::Host: return "the packaged arena catalogue could not be read: " + qorv_host_api::debug_string(error.host);
  }
  return "the arena launch is invalid";
}

// Accepts "QRN1", a flag of 0 or 1, the catalogue path and an optional requested path, one to a
// line. Lines end in a bare line feed: a carriage return would already make the first piece differ
// from "QRN1".
std::expected<GameArenaLaunch, GameArenaLaunchError> parse_launch(std::string_view bytes) {
  if (!veva_varu::utf8::is_valid(bytes)) return invalid(kMalformed);
  // The pieces between line feeds, counted as written: a final line feed
  // leaves an empty last piece.
  std::string_view pieces[5];
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t feed = bytes.find('\n', start);
    // Tested before the write, so a sixth piece cannot run past the array.
    if (count == 5) return invalid(kMalformed);
    pieces[count++] = bytes.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  // "QRN1\n0\n/d/c.json\n" has four pieces, the last one empty, and passes. A final line feed
  // after a requested path makes five and is refused.
  if (count < 3 || count > 4) return invalid(kMalformed);
  if (pieces[0] != "QRN1") return invalid(kMalformed);
  const auto flag = decimal_u32(pieces[1]);
  if (!flag || *flag >= 2) return invalid(kMalformed);
  if (!valid_absolute_path(pieces[2])) return invalid(kMalformed);
  GameArenaLaunch launch;
  launch.requested = *flag;
  launch.catalogue_path.assign(pieces[2]);
  // A path given with flag 0 is still checked and kept, though load_catalogue does not look it up
  // in the catalogue.
  if (count == 4 && !pieces[3].empty()) {
    if (!valid_absolute_path(pieces[3])) return invalid(kMalformed);
    launch.requested_path.emplace(pieces[3]);
  }
  // Upholds the rule that flag 1 comes with a path, which load_catalogue relies on when it
  // dereferences requested_path.
  if (launch.requested == 1 && !launch.requested_path) return invalid(kMalformed);
  return launch;
}

// Keeps three outcomes apart: an absent document is a success holding an empty optional, a failed
// read is Unreadable, and a document that breaks the rules carries parse_launch's error.
std::expected<std::optional<GameArenaLaunch>, GameArenaLaunchError> read_launch(qorv_host_api::ContentSource& host) {
  auto buffer = veva_varu::BoundedVec<std::uint8_t>::with_capacity(kMaxLaunchBytes);
  const auto read = host.read_content(kLaunchContentKind, buffer);
  if (!read) return fail(Kind::Unreadable);
  if (*read == qorv_host_api::ContentRead::Absent) return std::optional<GameArenaLaunch>{};
  const std::string_view text(reinterpret_cast<const char*>(buffer.data()), buffer.size());
  auto launch = parse_launch(text);
  if (!launch) return std::unexpected(launch.error());
  return std::optional<GameArenaLaunch>(std::move(*launch));
}

// Runs on the worker and owns its launch. Cancellation is polled before the read, after it and
// before returning, so a cancelled run does not hand over a catalogue it has finished decoding.
std::expected<LoadedArenaLaunch, GameArenaLaunchError> load_catalogue(qorv_host_api::WorkerResourceReader& reader,
                                                                     const std::atomic<bool>& cancel,
                                                                     GameArenaLaunch launch) {
  const auto cancelled = [&cancel] { return cancel.load(std::memory_order_acquire); };
  if (cancelled()) return invalid(kCancelled);
  arena_catalogue::GameArenaCatalogue catalogue;
  {
    auto buffer = veva_varu::BoundedVec<std::uint8_t>::with_capacity(arena_catalogue::kMaxCatalogueBytes);
    const auto read = reader.read(buffer, &cancel);
    // Comes before the read's own result is looked at, so a read that was cut short by cancelling
    // is reported as cancelled and not as a host error.
    if (cancelled()) return invalid(kCancelled);
    if (!read) return std::unexpected(Error{Kind::Host, {}, read.error(), {}});
    if (*read != qorv_host_api::WorkerRead::Found) return invalid("the catalogue is absent");
    const std::string_view text(reinterpret_cast<const char*>(buffer.data()), buffer.size());
    auto decoded = arena_catalogue::GameArenaCatalogue::decode(text, launch.catalogue_path);
    if (!decoded) return std::unexpected(Error{Kind::Catalogue, decoded.error(), {}, {}});
    // The decoded catalogue owns its strings, so the read buffer can be released at the end of
    // this block.
    catalogue = std::move(*decoded);
  }
  if (launch.requested == 1) {
    bool listed = false;
    for (const auto& entry : catalogue.entries) {
      // An exact byte comparison with the path that decode built: for the catalogue "/d/c.json"
      // the request must read "/d/Maps/" followed by a listed file name in the same letter case.
      if (entry.path == *launch.requested_path) {
        listed = true;
        break;
      }
    }
    if (!listed) return invalid("the requested arena is not listed in the catalogue");
  }
  if (cancelled()) return invalid(kCancelled);
  return LoadedArenaLaunch{std::move(launch.catalogue_path), std::move(launch.requested_path), launch.requested,
                           std::move(catalogue)};
}

namespace preparation {

// Returns once the worker is started, without waiting for the catalogue. A refused grant is a Host
// error; an empty grant or a worker that cannot start is an Invalid one.
std::expected<Pending, GameArenaLaunchError> Pending::start(qorv_host_api::LogicalResourceSource& host,
                                                           GameArenaLaunch launch) {
  const auto grant = host.grant_resource(qorv_host_api::HostResourceRequest{std::nullopt, kCatalogueResourceKind});
  if (!grant) return std::unexpected(Error{Kind::Host, {}, grant.error(), {}});
  // The grant can be empty at two levels, and both must be ruled out before the reader is moved
  // into the worker.
  if (!*grant || !**grant) return invalid("the host gave no catalogue read grant");
  constexpr std::string_view kNoWorker = "the catalogue worker could not start";
  veva_varu::CancelFlag cancel;
  try {
    cancel = veva_varu::new_cancel_flag();
  } catch (const std::bad_alloc&) {
    return invalid(kNoWorker);
  }
  // Copied before the lambda's capture moves `launch` away, so the Pending keeps its own copy
  // while the worker uses the other.
  GameArenaLaunch named = launch;
  auto worker = veva_varu::Worker<Result>::spawn(
      std::string(kThreadName), std::move(cancel),
      [reader = std::move(**grant), launch = std::move(launch)](const std::atomic<bool>& flag) mutable {
        return load_catalogue(*reader, flag, std::move(launch));
      });
  if (!worker) return invalid(kNoWorker);
  return Pending(std::move(*worker), std::move(named));
}

// Unwraps two layers: a worker that did not end normally becomes an Invalid error, otherwise
// load_catalogue's own value or error is passed on unchanged.
std::expected<LoadedArenaLaunch, GameArenaLaunchError> Pending::join() {
  auto joined = worker_.join();
  if (!joined) return invalid("the catalogue worker ended abnormally");
  return std::move(*joined);
}

}  // namespace preparation

}  // namespace qorv_game_product::arena_launch
