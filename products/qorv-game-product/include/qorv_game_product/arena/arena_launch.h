#pragma once
// The arena launch document and the catalogue worker. At start-up the host
// publishes, as content kind 5, which packaged arena catalogue to use and
// which arena the player asked for: "QRN1", a requested-arena flag, the
// catalogue path and the requested path, one per line. `read_launch` checks
// it on the main thread; `preparation::Pending` reads the catalogue through a
// worker read grant (resource kind 13) on thread "qorv-arena-catalogue",
// decodes it and confirms that a requested arena is listed. Nothing passes
// between the threads but the cancel flag and the worker's result slot.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_game_product/arena/arena_catalogue.h"
#include "qorv_host_api/host_resource_error.h"
#include "qorv_host_api/product_host.h"
#include "veva_varu/worker.h"

namespace qorv_game_product::arena_launch {

// The largest launch document read (the host writes at most 8,255 bytes).
inline constexpr std::size_t kMaxLaunchBytes = 8256;
// Content kind of the launch document and resource kind of the catalogue.
inline constexpr std::uint32_t kLaunchContentKind = 5;
inline constexpr std::uint32_t kCatalogueResourceKind = 13;

using arena_catalogue::valid_absolute_path;

// Why the launch failed; the client's start-up fails with `startup_code`.
struct GameArenaLaunchError {
  enum class Kind : std::uint8_t {
    Catalogue = 0,   // the catalogue did not decode (its kind kept)
    Unreadable = 1,  // the launch document could not be read
    Invalid = 2,     // a malformed document, no grant, no thread, an absent catalogue, an
                     // unlisted requested arena, a cancelled or faulted worker
    Host = 3,        // the host refused the grant or the catalogue read failed (its error kept)
  };
  Kind kind = Kind::Invalid;
  arena_catalogue::GameArenaCatalogueError catalogue{};  // Catalogue only
  qorv_host_api::HostResourceError host{};              // Host only
  // Invalid: which of its causes, a static clause ("the requested arena is
  // not listed in the catalogue"); commentary, not part of the error's
  // identity.
  std::string_view detail{};

  static GameArenaLaunchError of(Kind kind) { return {kind, {}, {}, {}}; }
  static GameArenaLaunchError invalid(std::string_view detail) { return {Kind::Invalid, {}, {}, detail}; }
  friend bool operator==(const GameArenaLaunchError& a, const GameArenaLaunchError& b) {
    return a.kind == b.kind && a.catalogue == b.catalogue && a.host == b.host;
  }
};

// "Catalogue(Json)", "Unreadable", "Invalid",
// "Host(Capacity { capacity: 262144, required: 262145 })".
std::string debug_string(const GameArenaLaunchError& error);

// The client update code: 73, 70, 72 and 71 for the kinds in order.
std::uint32_t startup_code(const GameArenaLaunchError& error);

// Why, in English: "the packaged arena catalogue is refused: it is not a
// catalogue document", "the arena launch document could not be read", "the
// arena launch is invalid: the requested arena is not listed in the
// catalogue", "the packaged arena catalogue could not be read: <host error>".
std::string message(const GameArenaLaunchError& error);

// The checked launch document.
struct GameArenaLaunch {
  std::string catalogue_path;                 // line 3
  std::optional<std::string> requested_path;  // line 4 when not empty
  std::uint32_t requested = 0;                // line 2: 0 or 1
  friend bool operator==(const GameArenaLaunch&, const GameArenaLaunch&) = default;
};

// The catalogue worker's result.
struct LoadedArenaLaunch {
  std::string catalogue_path;
  std::optional<std::string> requested_path;
  std::uint32_t requested = 0;
  arena_catalogue::GameArenaCatalogue catalogue;
};

// Checks the text of a launch document (the lines rules alone).
std::expected<GameArenaLaunch, GameArenaLaunchError> parse_launch(std::string_view bytes);

// Reads content kind 5 (at most 8,256 bytes) and checks it: no launch when
// the host has none; Unreadable for any read error; Invalid for a document
// that breaks a rule.
std::expected<std::optional<GameArenaLaunch>, GameArenaLaunchError> read_launch(qorv_host_api::ContentSource& host);

// The catalogue worker's body: reads the granted catalogue whole (at most
// 262,144 bytes) under `cancel`, decodes it against the launch's catalogue
// path and, for a requested launch, finds the requested path among the
// entries. Runs on any thread.
std::expected<LoadedArenaLaunch, GameArenaLaunchError> load_catalogue(qorv_host_api::WorkerResourceReader& reader,
                                                                     const std::atomic<bool>& cancel,
                                                                     GameArenaLaunch launch);

namespace preparation {

// The running catalogue worker; at most one, held by the client application.
// Dropping it raises the cancel flag and waits for the thread.
class Pending {
 public:
  static constexpr std::string_view kThreadName = "qorv-arena-catalogue";

  // Asks for the grant of the packaged catalogue (resource kind 13, no
  // locator) and starts the worker with it: Host for a refused grant,
  // Invalid for no grant or no thread.
  static std::expected<Pending, GameArenaLaunchError> start(qorv_host_api::LogicalResourceSource& host,
                                                            GameArenaLaunch launch);

  // The launch the worker was started for (its catalogue and requested
  // paths), for what a refusal names.
  const GameArenaLaunch& launch() const { return launch_; }

  // The worker has handed over its result; joining will not wait.
  bool finished() const { return worker_.finished(); }
  // Asks the worker to stop at its next check (it then ends with Invalid).
  void cancel() const { worker_.cancel(); }
  // Joins the worker (waiting only when it has not finished): its result,
  // Invalid for a worker that ended with a fault.
  std::expected<LoadedArenaLaunch, GameArenaLaunchError> join();

 private:
  using Result = std::expected<LoadedArenaLaunch, GameArenaLaunchError>;
  Pending(veva_varu::Worker<Result> worker, GameArenaLaunch launch)
      : worker_(std::move(worker)), launch_(std::move(launch)) {}
  veva_varu::Worker<Result> worker_;
  GameArenaLaunch launch_;
};

}  // namespace preparation

}  // namespace qorv_game_product::arena_launch
