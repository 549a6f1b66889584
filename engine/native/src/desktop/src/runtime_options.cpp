// The desktop launcher's options: parsing, the mode rules, the tooling
// snapshot, the exported environment and the mode banner.
#include "qorv_native/runtime_options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qorv_native/asset_preview_artifacts.h"
#include "qorv_native/packaged_launch.h"
#include "veva_varu/numeric.h"
#include "launch_refusal.h"

namespace qorv_native {
namespace {

// The numeric values index kModeNames, and parse_arguments turns a name back into a mode by
// subtracting 1 from its code, so both lists must keep the same order. For example, "editor" is
// the third name, gets code 3, and becomes value 2, which is Mode::Editor.
enum class Mode { Game, Forge, Editor, Playtest, AssetPreview };

constexpr const char* kModeNames[] = {"game", "forge", "editor", "playtest", "asset-preview"};

// A name's position plus one is the code stored in ToolingLaunch::camera: fly is 1, orbit is 2,
// material-detail is 10. Reordering the list changes those codes, and 0 stays reserved for an
// unrecognised name.
constexpr const char* kCameraNames[] = {"fly",         "orbit",       "walk",           "inspect",
                                        "celestial",   "underpass-a", "underpass-b",    "underpass-relay",
                                        "underpass-choke", "material-detail"};
// Codes count from 1 in this order, and other functions test them as plain numbers: cockpit is 10,
// and beauty-opposite to concept-opposite are 11 to 14. Inserting a name before those would shift
// the ranges that check_asset_preview and build_tooling_snapshot compare against.
constexpr const char* kViewNames[] = {"beauty",         "top",           "side",          "front",
                                      "rear",           "rear-high",     "rear-low",      "near-end-on",
                                      "engineering",    "cockpit",       "beauty-opposite", "side-opposite",
                                      "concept-primary", "concept-opposite"};
// Team and control codes are zero-based once converted, unlike cameras and views: neutral is 0,
// red 1, green 2, and the controls run from idle at 0 to up at 6.
constexpr const char* kTeamNames[] = {"neutral", "red", "green"};
constexpr const char* kControlNames[] = {"idle", "forward", "boost-forward", "reverse", "left", "right", "up"};

// Display choices.
constexpr int kDisplayUnset = 0;
constexpr int kDisplayFullscreen = 1;
constexpr int kDisplayWindowed = 2;

// What the command line said. Texts point into the argument vector.
struct Options {
  Mode mode = Mode::Game;
  const char* map = nullptr;
  const char* watch = nullptr;
  const char* selection = nullptr;
  const char* camera = nullptr;
  const char* previewSession = nullptr;
  const char* asset = nullptr;
  const char* assetManifest = nullptr;
  // These four defaults are literals that the matching parsers accept, so an asset preview can be
  // built and printed without testing them for null.
  const char* view = "beauty";
  const char* team = "neutral";
  const char* control = "idle";
  const char* pitch = "0";
  // The given flags record that an option appeared, even when its value equals the default. They
  // drive the refusal outside asset-preview mode, and the control and pitch flags also raise the
  // protocol number.
  bool viewGiven = false;
  bool teamGiven = false;
  bool controlGiven = false;
  bool pitchGiven = false;
  // When --fullscreen and --windowed both appear, the later one wins. Unset means
  // export_environment leaves QORV_FULLSCREEN as it was inherited.
  int display = kDisplayUnset;
  const char* connectHost = nullptr;
  const char* connectPort = nullptr;
  const char* playerName = nullptr;
};

// The renderer-owned fixtures the environment asks for.
struct Fixtures {
  bool hangarCassette = false;
  bool deckGroove = false;
  bool barrierFamily = false;
  bool towerScreen = false;
  bool hangarCore = false;
  bool habDoorway = false;
  bool arenaMotion = false;
  bool habGridLighting = false;
  bool candidate = false;
  bool redClear = false;
  bool hangarCoreTeamA = false;
  bool closeTerrain = false;
  bool explosion = false;

  // Each bool adds 0 or 1, so the sum is the number of active fixtures. The explosion and
  // close-terrain fixtures are left out because read_fixtures applies its own rules to them.
  int cameraFixtures() const {
    return hangarCassette + deckGroove + barrierFamily + towerScreen + hangarCore + habDoorway + arenaMotion +
           habGridLighting;
  }
};

// The process-wide tooling launch and its text storage.
struct ToolingState {
  // The text pointers of this launch are filled in on the caller's copy by
  // runtimeOptionsGetToolingLaunch, not here. The buffers below hold the text itself, with one
  // extra byte each for the terminator.
  ToolingLaunch launch;
  char previewSession[kPreviewSessionBytes + 1] = {};
  char watch[kToolingPathBytes + 1] = {};
  char selection[kToolingPathBytes + 1] = {};
  char asset[kToolingPathBytes + 1] = {};
  char manifest[kToolingPathBytes + 1] = {};
  // An empty buffer cannot tell an absent option from an empty one, so presence is kept separately
  // and decides whether a reader gets a pointer or null.
  bool sessionPresent = false;
  bool watchPresent = false;
  bool selectionPresent = false;
  bool assetPresent = false;
  bool manifestPresent = false;
};

// Both globals are reset at the start of configureRuntimeOptions and are accessed without a lock,
// so configuration must not overlap with another configuration or with the getters.
ToolingState g_tooling;
Mode g_mode = Mode::Game;

// Each line advertises one protocol. Version 2 adds controls to version 1, and version 3 adds five
// more views and the cannon pitch. These lists repeat the name tables and the pitch limits by
// hand, so a change to either must be made here too.
constexpr const char* kCapabilityLines[] = {
    "[tooling-capabilities] protocols=asset-preview-v1 "
    "assetViews=beauty,top,side,front,rear,rear-high,rear-low,near-end-on,engineering "
    "assetTeams=neutral,red,green watchPolicy=restart",
    "[tooling-capabilities] protocols=asset-preview-v2 "
    "assetViews=beauty,top,side,front,rear,rear-high,rear-low,near-end-on,engineering "
    "assetTeams=neutral,red,green assetControls=idle,forward,boost-forward,reverse,left,right,up "
    "actuatorFx=manifest-owned watchPolicy=restart",
    "[tooling-capabilities] protocols=asset-preview-v3 "
    "assetViews=beauty,top,side,front,rear,rear-high,rear-low,near-end-on,engineering,cockpit,beauty-opposite,"
    "side-opposite,concept-primary,concept-opposite assetTeams=neutral,red,green "
    "assetControls=idle,forward,boost-forward,reverse,left,right,up actuatorFx=manifest-owned "
    "mechanicalJoints=bounded-revolute cannonPitchDegrees=-12..12 watchPolicy=restart",
};

// Looks a name up by exact, case-sensitive comparison and returns first plus its index. Zero means
// null or no match, so callers pass a first of at least 1; with 0, the first name would look like
// a failure. With first 1, "green" in kTeamNames gives 3.
template <std::size_t N>
std::uint32_t code_of(const char* text, const char* const (&names)[N], std::uint32_t first) {
  if (text == nullptr) return 0;
  for (std::size_t i = 0; i < N; ++i) {
    if (std::strcmp(text, names[i]) == 0) return first + static_cast<std::uint32_t>(i);
  }
  return 0;
}

// Null compares as not equal, so results of std::getenv and null entries of the argument vector
// can be passed in directly.
bool equals(const char* text, const char* expected) { return text != nullptr && std::strcmp(text, expected) == 0; }

// A decimal number parsed whole: an optional '+', then digits only.
bool parse_whole_unsigned(const char* text, unsigned long long* value) {
  if (text == nullptr) return false;
  // The sign and digits are checked by hand because strtoull itself would also accept leading
  // spaces and a minus sign. "+7777" passes, while "-1", " 80", "80x" and "+" are refused.
  const char* digits = text[0] == '+' ? text + 1 : text;
  if (digits[0] < '0' || digits[0] > '9') return false;
  for (const char* c = digits; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  // strtoull reports overflow through errno and does not clear it on success, so a stale value has
  // to be removed first.
  errno = 0;
  char* end = nullptr;
  *value = std::strtoull(digits, &end, 10);
  return errno == 0 && end != nullptr && *end == '\0';
}

// A finite decimal number parsed whole, from -12 to 12.
bool parse_cannon_pitch(const char* text, double* value) {
  if (text == nullptr || text[0] == '\0') return false;
  // This filter keeps out forms that strtod would otherwise take, such as "inf", "nan",
  // hexadecimal numbers and leading spaces. It does not check the order of the characters; "1-2"
  // gets through here and fails below because strtod stops before the minus sign.
  for (const char* c = text; *c != '\0'; ++c) {
    if (std::strchr("+-0123456789.eE", *c) == nullptr) return false;
  }
  // Cleared so that the test after strtod sees only this conversion's range error. "1e999"
  // overflows and is refused there.
  errno = 0;
  char* end = nullptr;
  const double parsed = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || !std::isfinite(parsed)) return false;
  // Both limits are inclusive. The output is written only after this check, so a refused text
  // leaves the caller's value unchanged.
  if (parsed < -12.0 || parsed > 12.0) return false;
  *value = parsed;
  return true;
}

// The text must not be null; parse_arguments tests that first. The length limit also guarantees
// that an accepted session fits its buffer in ToolingState.
bool preview_session_valid(const char* text) {
  const std::size_t length = std::strlen(text);
  if (length < 1 || length > kPreviewSessionBytes) return false;
  for (std::size_t i = 0; i < length; ++i) {
    // Without the unsigned conversion, bytes from 0x80 up could be negative on platforms with
    // signed char and would be refused as control characters. As written, UTF-8 text passes and so
    // does a space, 0x20.
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return false;
  }
  return true;
}

// With replace false, a value already in the environment wins, which makes the call a default.
// setenv copies both strings, so the caller's buffers need not outlive the call.
void set_variable(const char* name, const char* value, bool replace) { ::setenv(name, value, replace ? 1 : 0); }

const char* or_none(const char* text) { return text != nullptr && text[0] != '\0' ? text : "none"; }

// What the option loop decided.
enum class Parsed { Continue, Finished, Failed };

// Prints as is and yields Failed, so a branch of the option loop can refuse in one statement. The
// messages carry their own newline.
Parsed refuse(const char* message) {
  std::fputs(message, stderr);
  return Parsed::Failed;
}

// Walks the vector once and stores texts without copying them. Repeated options overwrite earlier
// ones. Checks here concern a single option and its operand; rules that depend on the mode wait
// until the whole line is read, so --mode may come after the options it governs.
Parsed parse_arguments(int count, const char* const* vector, Options& o) {
  const char* program = vector[0] != nullptr ? vector[0] : "Game";
  for (int i = 1; i < count; ++i) {
    const char* argument = vector[i];
    // Null when the option is the last argument. Branches validate it before calling take, so the
    // index moves past an operand only once it is accepted.
    const char* operand = i + 1 < count ? vector[i + 1] : nullptr;
    const auto take = [&]() {
      ++i;
      return operand;
    };
    if (equals(argument, "--help") || equals(argument, "-h")) {
      printUsage(program);
      return Parsed::Finished;
    } else if (equals(argument, "--mode")) {
      // A missing operand and an unknown name both give code 0 and share one refusal. Otherwise
      // the code is one above the enum value: "playtest" gives 4 and becomes 3.
      const std::uint32_t code = code_of(operand, kModeNames, 1);
      if (code == 0) return refuse("--mode requires game, forge, editor, playtest, or asset-preview\n");
      o.mode = static_cast<Mode>(code - 1);
      take();
    } else if (equals(argument, "--map")) {
      if (operand == nullptr) return refuse("--map requires a runtime-arena path\n");
      o.map = take();
    } else if (equals(argument, "--watch")) {
      if (operand == nullptr) return refuse("--watch requires a path\n");
      o.watch = take();
    } else if (equals(argument, "--selection")) {
      if (operand == nullptr) return refuse("--selection requires a sidecar path\n");
      o.selection = take();
    } else if (equals(argument, "--camera")) {
      if (toolingCameraFromString(operand) == 0) {
        return refuse(
                   "--camera requires fly, orbit, walk, inspect, celestial, underpass-a, underpass-b, "
                   "underpass-relay, underpass-choke, or material-detail\n");
      }
      o.camera = take();
    } else if (equals(argument, "--preview-session")) {
      if (operand == nullptr || !preview_session_valid(operand)) {
        return refuse("--preview-session requires 1-96 bytes without control characters\n");
      }
      o.previewSession = take();
    } else if (equals(argument, "--asset")) {
      if (operand == nullptr) return refuse("--asset requires a GLB path\n");
      o.asset = take();
    } else if (equals(argument, "--asset-manifest")) {
      if (operand == nullptr) return refuse("--asset-manifest requires a JSON path\n");
      o.assetManifest = take();
    } else if (equals(argument, "--asset-view")) {
      if (toolingAssetViewFromString(operand) == 0) {
        return refuse(
                   "--asset-view requires beauty, top, side, front, rear, rear-high, rear-low, near-end-on, "
                   "engineering, cockpit, beauty-opposite, side-opposite, concept-primary, or concept-opposite\n");
      }
      o.view = take();
      o.viewGiven = true;
    } else if (equals(argument, "--asset-team")) {
      if (code_of(operand, kTeamNames, 1) == 0) {
        return refuse("--asset-team requires neutral, red, or green\n");
      }
      o.team = take();
      o.teamGiven = true;
    } else if (equals(argument, "--asset-control")) {
      if (code_of(operand, kControlNames, 1) == 0) {
        return refuse("--asset-control requires idle, forward, boost-forward, reverse, left, right, or up\n");
      }
      o.control = take();
      o.controlGiven = true;
    } else if (equals(argument, "--asset-cannon-pitch")) {
      double pitch = 0.0;
      // The number is used only for the check and then dropped. The original text is kept so that
      // the banner prints it as typed, and build_tooling_snapshot parses it again.
      if (!parse_cannon_pitch(operand, &pitch)) {
        return refuse("--asset-cannon-pitch requires a finite value from -12 to 12 degrees\n");
      }
      o.pitch = take();
      o.pitchGiven = true;
    } else if (equals(argument, "--window-width") || equals(argument, "--window-height")) {
      // A missing size fails without a message.
      if (operand == nullptr) return Parsed::Failed;
      // Unlike most options, the sizes and --no-stats go into the environment during parsing
      // instead of through Options. The size is passed on as text, without a check that it is a
      // number.
      set_variable(equals(argument, "--window-width") ? "QORV_WINDOW_WIDTH" : "QORV_WINDOW_HEIGHT", take(), true);
    } else if (equals(argument, "--fullscreen")) {
      o.display = kDisplayFullscreen;
    } else if (equals(argument, "--windowed")) {
      o.display = kDisplayWindowed;
    } else if (equals(argument, "--no-stats")) {
      set_variable("QORV_HIDE_STATS", "1", true);
    } else if (equals(argument, "--connect")) {
      // This option takes two operands, so it looks two places ahead and later advances the index
      // by 2 instead of using take.
      const char* port = i + 2 < count ? vector[i + 2] : nullptr;
      if (operand == nullptr || port == nullptr) return refuse("--connect requires HOST PORT\n");
      unsigned long long value = 0;
      // The port is checked as a number but stored as text, since the environment needs text. "0"
      // and "65536" are refused, and "65535" is the highest accepted.
      if (!parse_whole_unsigned(port, &value) || value < 1 || value > 65535) {
        return refuse("--connect port must be between 1 and 65535\n");
      }
      o.connectHost = operand;
      o.connectPort = port;
      i += 2;
    } else if (equals(argument, "--player-name")) {
      if (operand == nullptr || operand[0] == '\0') {
        return refuse("--player-name requires a non-empty name\n");
      }
      o.playerName = take();
    } else {
      std::fprintf(stderr, "Unknown option: %s\n", argument != nullptr ? argument : "");
      printUsage(program);
      return Parsed::Failed;
    }
  }
  return Parsed::Continue;
}

// The asset-preview checks; `resolved*` receive the resolved paths.
int check_asset_preview(const Options& o, char* resolvedAsset, char* resolvedManifest, char* resolvedWatch,
                        char* stagedAsset) {
  // The view text is the default or one that parse_arguments accepted, so the code is from 1 to
  // 14. Views 1 to 9 work without a manifest. These tests come first, so a cockpit request lacking
  // both manifest and asset is told about the manifest.
  const std::uint32_t view = toolingAssetViewFromString(o.view);
  if (view == 10 && o.assetManifest == nullptr) {
    return fail("cockpit preview requires --asset-manifest with a compiled cockpit cell\n");
  }
  if (view >= 11 && view <= 14 && o.assetManifest == nullptr) {
    return fail("assembly comparison preview requires --asset-manifest with a compiled assembly\n");
  }
  if (o.asset == nullptr) return fail("--mode asset-preview requires --asset PATH.glb\n");
  if (o.map != nullptr || o.selection != nullptr || o.camera != nullptr || o.connectHost != nullptr) {
    return fail("asset-preview is isolated and does not accept map, selection, camera, or network options\n");
  }
  // The resolved path is written before the container check reads it, so the order of the two
  // calls matters.
  if (!resolveArtifactPath(o.asset, ".glb", kMaxPreviewGlbBytes, resolvedAsset) ||
      !validateGlbContainer(resolvedAsset)) {
    return fail("--asset must resolve to a bounded GLB 2.0 binary\n");
  }
  // The limit is 16 MiB, 16 times 1024 times 1024. Without a manifest the output buffer stays
  // empty, and later code tests the option itself rather than the buffer.
  if (o.assetManifest != nullptr && !resolveArtifactPath(o.assetManifest, ".json", 16777216, resolvedManifest)) {
    return fail("--asset-manifest must resolve to a bounded JSON file\n");
  }
  if (o.watch != nullptr &&
      (!resolveArtifactPath(o.watch, ".glb", kMaxPreviewGlbBytes, resolvedWatch) || !validateGlbContainer(resolvedWatch))) {
    return fail("--watch must resolve to a bounded GLB 2.0 binary in asset-preview mode\n");
  }
  // Staging comes last, after the asset, manifest and watch paths have passed their checks. The
  // staged path goes into the snapshot, while the banner prints the resolved one.
  if (!stageAssetForPreview(resolvedAsset, stagedAsset)) return fail("Failed to stage the asset-preview GLB safely\n");
  return 0;
}

int read_fixtures(const Options& o, Fixtures& f) {
  f.hangarCassette = launcher::environmentFlagEnabled("QORV_HANGAR_CASSETTE_VISUAL_FIXTURE");
  f.deckGroove = launcher::environmentFlagEnabled("QORV_DECK_GROOVE_VISUAL_FIXTURE");
  f.barrierFamily = launcher::environmentFlagEnabled("QORV_BARRIER_FAMILY_VISUAL_FIXTURE");
  f.towerScreen = launcher::environmentFlagEnabled("QORV_TOWER_SCREEN_VISUAL_FIXTURE");
  f.hangarCore = launcher::environmentFlagEnabled("QORV_HANGAR_CORE_VISUAL_FIXTURE");
  f.habDoorway = launcher::environmentFlagEnabled("QORV_HAB_DOORWAY_VISUAL_FIXTURE");
  f.arenaMotion = launcher::environmentFlagEnabled("QORV_ARENA_MOTION_FIXTURE");
  f.habGridLighting = launcher::environmentFlagEnabled("QORV_HAB_GRID_LIGHTING_VISUAL_FIXTURE");
  f.candidate = launcher::environmentFlagEnabled("TESSIVAR_CANDIDATE");
  // The diagnostic depends on the candidate flag, so its variable alone has no effect.
  f.redClear = f.candidate && launcher::environmentFlagEnabled("TESSIVAR_DIAGNOSTIC_RED_CLEAR");

  // Merely having this variable set demands the hangar-core fixture and a known owner, in every
  // mode; a leftover or empty value stops the launch. "green" selects team A, "red" selects team
  // B.
  if (const char* owner = std::getenv("QORV_HANGAR_CORE_VISUAL_OWNER")) {
    const bool teamA = equals(owner, "1") || equals(owner, "team-a") || equals(owner, "green");
    const bool teamB = equals(owner, "2") || equals(owner, "team-b") || equals(owner, "red");
    if (!f.hangarCore || (!teamA && !teamB)) {
      return fail(
          "QORV_HANGAR_CORE_VISUAL_OWNER requires the hangar-core fixture and team-a/green/1 or team-b/red/2\n");
    }
    f.hangarCoreTeamA = teamA;
  }
  f.closeTerrain = equals(std::getenv("QORV_TERRAIN_VISUAL_SCENARIO"), "terrain-close-v1");
  // Presence alone turns this on, even with the value "0", whereas the flags above must be exactly
  // "1".
  f.explosion = std::getenv("QORV_EXPLOSION_VISUAL_FIXTURE") != nullptr;

  const int cameraFixtures = f.cameraFixtures();
  // Fixtures need both the candidate flag and playtest mode. The checks below can therefore assume
  // a playtest whenever a fixture is active.
  if ((cameraFixtures > 0 || f.closeTerrain || f.explosion) && (!f.candidate || o.mode != Mode::Playtest)) {
    return fail("Renderer-owned visual fixtures require an Tessivar playtest\n");
  }
  // The explosion counts as a camera fixture here, so it cannot be combined with one: one camera
  // fixture plus the explosion gives 2 and is refused. Close terrain is not counted and has its
  // own rule below.
  if (cameraFixtures + (f.explosion ? 1 : 0) > 1) {
    return fail("Only one renderer-owned camera fixture may run at a time\n");
  }
  if (f.arenaMotion && (o.camera != nullptr || o.watch != nullptr || o.selection != nullptr)) {
    return fail("Arena motion owns its fixed camera and map snapshot\n");
  }
  if (f.closeTerrain && (o.camera != nullptr || cameraFixtures > 0 || f.explosion)) {
    return fail("Close-terrain production camera acceptance cannot use a tooling camera\n");
  }
  return 0;
}

// Combines the options and fixtures into one bit set. It runs only for launches that get a
// snapshot, so in game or forge mode none of these bits are published.
std::uint32_t tooling_flags(const Options& o, const Fixtures& f) {
  namespace tf = tooling_flag;
  std::uint32_t flags = 0;
  if (o.watch != nullptr) flags |= tf::kWatch;
  if (o.selection != nullptr) flags |= tf::kSelection;
  // The thruster-orbit acceptance belongs to the asset preview alone.
  if (o.mode == Mode::AssetPreview && f.candidate && launcher::environmentFlagEnabled("QORV_THRUSTER_ORBIT_ACCEPTANCE")) {
    flags |= tf::kThrusterOrbit;
  }
  if (f.hangarCassette) flags |= tf::kHangarCassette;
  if (f.deckGroove) flags |= tf::kDeckGroove;
  if (f.closeTerrain) flags |= tf::kCloseTerrain;
  if (f.barrierFamily) flags |= tf::kBarrierFamily;
  if (f.towerScreen) flags |= tf::kTowerScreen;
  if (f.hangarCore) flags |= tf::kHangarCore;
  // Team A is the marked case; hangar core without this bit stands for team B or for no owner
  // given.
  if (f.hangarCore && f.hangarCoreTeamA) flags |= tf::kHangarCoreTeamA;
  if (f.habDoorway) flags |= tf::kHabDoorway;
  if (f.candidate && f.redClear) flags |= tf::kDiagnosticRedClear;
  if (f.habGridLighting) flags |= tf::kHabGridLighting;
  if (f.arenaMotion) flags |= tf::kArenaMotion;
  return flags;
}

int build_tooling_snapshot(const Options& o, const Fixtures& f, const char* resolvedManifest,
                           const char* resolvedWatch, const char* stagedAsset) {
  ToolingLaunch& t = g_tooling.launch;
  // Picks the launch kind. The editor falls back to the orbit camera. A playtest gets a snapshot
  // only if it has a fixture or an explicit camera, and with a fixture alone the camera code is 0.
  if (o.mode == Mode::Editor) {
    t.mode = tooling_mode::kEditorPreview;
    t.camera = o.camera != nullptr ? toolingCameraFromString(o.camera) : toolingCameraFromString("orbit");
  } else if (o.mode == Mode::Playtest &&
             (f.cameraFixtures() > 0 || f.closeTerrain || f.explosion || o.camera != nullptr)) {
    t.mode = tooling_mode::kPlaytest;
    t.camera = toolingCameraFromString(o.camera);
  } else if (o.mode == Mode::AssetPreview) {
    t.mode = tooling_mode::kAssetPreview;
    t.assetView = toolingAssetViewFromString(o.view);
    t.assetTeam = toolingAssetTeamFromString(o.team);
    t.assetControl = toolingAssetControlFromString(o.control);
    // Chooses the lowest protocol that can express the request. "--asset-view cockpit" is view 10
    // and gives 3; "--asset-control idle" gives 2 although idle is the default; a plain asset
    // gives 1.
    t.assetProtocol = o.pitchGiven || (t.assetView >= 10 && t.assetView <= 14) ? 3 : o.controlGiven ? 2 : 1;
    double pitch = 0.0;
    // The result can be ignored because the text is either "0" or one that parse_arguments already
    // accepted.
    parse_cannon_pitch(o.pitch, &pitch);
    t.assetCannonPitch = veva_varu::numeric::f64_to_f32(pitch);
  } else {
    // Game, forge and plain playtest launches leave the tooling state as configureRuntimeOptions
    // reset it.
    return 0;
  }
  t.flags = tooling_flags(o, f);
  // Asset previews publish the resolved watch path; the other modes publish the path as typed.
  // Null here means absent and carries through to the presence flag.
  const char* watch = o.mode == Mode::AssetPreview ? (o.watch != nullptr ? resolvedWatch : nullptr) : o.watch;
  const char* asset = o.mode == Mode::AssetPreview ? stagedAsset : nullptr;
  const char* manifest = o.mode == Mode::AssetPreview && o.assetManifest != nullptr ? resolvedManifest : nullptr;
  // Stops at the first text that does not fit its buffer. Presence flags are set only once all
  // five are stored, so a failure leaves them false.
  const bool fits = retainToolingText(g_tooling.previewSession, sizeof g_tooling.previewSession, o.previewSession) &&
                    retainToolingText(g_tooling.watch, sizeof g_tooling.watch, watch) &&
                    retainToolingText(g_tooling.selection, sizeof g_tooling.selection, o.selection) &&
                    retainToolingText(g_tooling.asset, sizeof g_tooling.asset, asset) &&
                    retainToolingText(g_tooling.manifest, sizeof g_tooling.manifest, manifest);
  if (!fits) return fail("Rendered tooling launch snapshot exceeds its bounded capacity\n");
  g_tooling.sessionPresent = o.previewSession != nullptr;
  g_tooling.watchPresent = watch != nullptr;
  g_tooling.selectionPresent = o.selection != nullptr;
  g_tooling.assetPresent = asset != nullptr;
  g_tooling.manifestPresent = manifest != nullptr;
  return 0;
}

// Publishes the accepted options as environment variables. Values that come from the command line
// replace inherited ones, while most mode defaults yield to them. The map argument is the
// effective one, which in game mode may be the packaged default rather than o.map.
int export_environment(const Options& o, const char* map) {
  if (o.display != kDisplayUnset) set_variable("QORV_FULLSCREEN", o.display == kDisplayFullscreen ? "1" : "0", true);
  set_variable("QORV_RUNTIME_MODE", kModeNames[static_cast<int>(o.mode)], true);
  if (map != nullptr) set_variable("QORV_RUNTIME_ARENA", map, true);
  // Called with a null map too, as in forge and asset-preview modes. A negative result ends the
  // export before the preview, network and title variables are written.
  if (configureExplicitArenaLaunch(map) < 0) return -1;
  // An asset preview's watch path is left out here and reaches readers through the tooling
  // snapshot.
  if (o.watch != nullptr && o.mode != Mode::AssetPreview) set_variable("QORV_EDITOR_PREVIEW_WATCH", o.watch, true);
  if (o.previewSession != nullptr) set_variable("QORV_EDITOR_PREVIEW_SESSION", o.previewSession, true);
  if (o.selection != nullptr) set_variable("QORV_EDITOR_SELECTION_PATH", o.selection, true);
  if (o.camera != nullptr) set_variable("QORV_EDITOR_CAMERA_MODE", o.camera, true);
  if (o.connectHost != nullptr) {
    set_variable("QORV_NETWORK_MODE", "client", true);
    set_variable("QORV_NETWORK_HOST", o.connectHost, true);
    set_variable("QORV_NETWORK_PORT", o.connectPort, true);
    if (o.playerName != nullptr) {
      set_variable("QORV_PLAYER_NAME", o.playerName, true);
    } else {
      // The fallback name applies only if the environment does not already supply one.
      set_variable("QORV_PLAYER_NAME", "Pilot", false);
    }
  } else {
    // Offline is only a default, so a network mode inherited from the environment survives when
    // --connect is not used.
    set_variable("QORV_NETWORK_MODE", "offline", false);
    if (o.playerName != nullptr) set_variable("QORV_PLAYER_NAME", o.playerName, true);
  }
  switch (o.mode) {
    case Mode::Editor:
      set_variable("QORV_WINDOW_TITLE", "Vortanis Map Preview", false);
      set_variable("QORV_AUDIO_DISABLED", "1", false);
      break;
    case Mode::Playtest: set_variable("QORV_WINDOW_TITLE", "Vortanis Playtest", false); break;
    case Mode::Forge:
      set_variable("QORV_WINDOW_TITLE", "QORV Forge", false);
      set_variable("QORV_HIDE_STATS", "1", false);
      // Forge and asset preview force audio off, while the editor above merely defaults to it and
      // lets an inherited value stand.
      set_variable("QORV_AUDIO_DISABLED", "1", true);
      break;
    case Mode::AssetPreview:
      set_variable("QORV_WINDOW_TITLE", "Vortanis Asset Preview", false);
      set_variable("QORV_AUDIO_DISABLED", "1", true);
      break;
    case Mode::Game: break;
  }
  return 0;
}

// Prints one line per launch with its protocol number, or nothing in game mode. It must run after
// build_tooling_snapshot, which sets the asset protocol that selects the format. Each asset format
// lists only the fields its protocol knows, so the control appears from version 2 and the pitch
// from version 3.
void print_banner(const Options& o, const char* resolvedAsset, const char* resolvedManifest,
                  const char* resolvedWatch) {
  const char* session = or_none(o.previewSession);
  switch (o.mode) {
    case Mode::AssetPreview: {
      const char* manifest = o.assetManifest != nullptr ? resolvedManifest : "none";
      const char* watch = o.watch != nullptr ? resolvedWatch : "none";
      if (g_tooling.launch.assetProtocol == 3) {
        std::printf(
            "[asset-preview] protocol=3 asset=%s view=%s team=%s control=%s cannonPitch=%s manifest=%s watch=%s "
            "session=%s\n",
            resolvedAsset, o.view, o.team, o.control, o.pitch, manifest, watch, session);
      } else if (g_tooling.launch.assetProtocol == 2) {
        std::printf("[asset-preview] protocol=2 asset=%s view=%s team=%s control=%s manifest=%s watch=%s session=%s\n",
                    resolvedAsset, o.view, o.team, o.control, manifest, watch, session);
      } else {
        std::printf("[asset-preview] protocol=1 asset=%s view=%s team=%s manifest=%s watch=%s session=%s\n",
                    resolvedAsset, o.view, o.team, manifest, watch, session);
      }
      break;
    }
    case Mode::Forge: std::printf("[forge] protocol=1 shell=engine-native viewport=production process=single\n"); break;
    case Mode::Editor:
    case Mode::Playtest:
      // The map is printed without a null test because configureRuntimeOptions has already refused
      // these two modes without --map.
      std::printf("[preview] protocol=1 mode=%s session=%s map=%s watch=%s\n", kModeNames[static_cast<int>(o.mode)],
                  session, o.map, or_none(o.watch));
      break;
    case Mode::Game: break;
  }
  // A piped stdout is normally buffered, so without the flush a parent process could wait for this
  // line.
  std::fflush(stdout);
}

}  // namespace

// Only the exact text "1" counts. Unset, empty, "true" and "01" all read as off.
bool launcher::environmentFlagEnabled(const char* name) {
  return name != nullptr && equals(std::getenv(name), "1");
}

std::uint32_t toolingCameraFromString(const char* text) { return code_of(text, kCameraNames, 1); }
std::uint32_t toolingAssetViewFromString(const char* text) { return code_of(text, kViewNames, 1); }
// Shifts the one-based lookup down so that neutral is 0. An unknown or null name also gives 0, so
// the result cannot reveal a bad name; parse_arguments uses code_of directly for that.
std::uint32_t toolingAssetTeamFromString(const char* text) {
  const std::uint32_t code = code_of(text, kTeamNames, 1);
  return code == 0 ? 0 : code - 1;
}
std::uint32_t toolingAssetControlFromString(const char* text) {
  const std::uint32_t code = code_of(text, kControlNames, 1);
  return code == 0 ? 0 : code - 1;
}

// Copies the text with its terminator, or refuses it whole instead of cutting it short. A capacity
// of 8 holds at most 7 characters. Null is accepted and stored as an empty string.
bool retainToolingText(char* destination, std::uint32_t capacity, const char* text) {
  if (destination == nullptr || capacity == 0) return false;
  // Emptied before the length check, so a refused text leaves a valid empty string and not the
  // previous contents.
  destination[0] = '\0';
  if (text == nullptr) return true;
  const std::size_t length = std::strlen(text);
  if (length >= capacity) return false;
  std::memcpy(destination, text, length + 1);
  return true;
}

void printUsage(const char* program) {
  const char* p = program != nullptr ? program : "Game";
  std::printf("Usage: %s [--mode game|forge|editor|playtest] [--map PATH] [--watch PATH] [--selection PATH]\n", p);
  std::printf(
      "       [--camera "
      "fly|orbit|walk|inspect|celestial|underpass-a|underpass-b|underpass-relay|underpass-choke|material-detail] "
      "[--no-stats]\n");
  std::printf(
      "       [--preview-session ID] [--window-width PIXELS] [--window-height PIXELS] [--fullscreen|--windowed]\n");
  std::printf("       [--connect HOST PORT] [--player-name NAME]\n");
  std::printf("       %s --mode asset-preview --asset PATH.glb [--asset-manifest PATH.json]\n", p);
  std::printf(
      "       [--asset-view "
      "beauty|top|side|front|rear|rear-high|rear-low|near-end-on|engineering|cockpit|beauty-opposite|side-opposite|"
      "concept-primary|concept-opposite]\n");
  std::printf("       [--asset-team neutral|red|green] [--asset-control idle|forward|boost-forward|reverse|left|right|up]\n");
  std::printf("       [--asset-cannon-pitch DEGREES]\n");
  std::printf("       [--watch PATH.glb]\n");
  std::printf("       %s --tooling-capabilities\n", p);
  std::fflush(stdout);
}

// Returns 0 when the launch should go on, 1 when the request was answered by printing, and a
// negative value on refusal. Stages run in a fixed order: parsing, mode rules, artifact checks,
// fixtures, snapshot, environment, banner. Later stages rely on the earlier checks.
int configureRuntimeOptions(int count, const char* const* vector) {
  // Clearing first drops the results of an earlier call, including the storage that previously
  // returned tooling pointers refer to.
  g_tooling = ToolingState{};
  g_mode = Mode::Game;
  resetPackagedLaunch();
  if (count < 1 || vector == nullptr) return -1;
  Options o;
  // The environment can make forge the starting mode; an explicit --mode then overrides it.
  o.mode = equals(std::getenv("QORV_RUNTIME_DEFAULT_MODE"), "forge") ? Mode::Forge : Mode::Game;

  // Handled before normal parsing, which does not know this option and would refuse it. A count of
  // 2 means the program name and this option, so adding even --help is an error.
  for (int i = 1; i < count; ++i) {
    if (!equals(vector[i], "--tooling-capabilities")) continue;
    if (count != 2) return fail("--tooling-capabilities must be used alone\n");
    for (const char* line : kCapabilityLines) std::printf("%s\n", line);
    std::fflush(stdout);
    return 1;
  }

  switch (parse_arguments(count, vector, o)) {
    case Parsed::Finished: return 1;
    case Parsed::Failed: return -1;
    case Parsed::Continue: break;
  }

  // Mode rules, in order.
  const char* map = o.map;
  if (o.mode == Mode::Game) {
    PackagedCatalogueOutcome packaged;
    if (configurePackagedMapCatalogue(o.map, &packaged) < 0) return -1;
    if (configurePackagedCommunityLaunch(packaged.packaged) < 0) return -1;
    // An explicit --map wins over the packaged default. The choice goes into a separate variable,
    // so o.map still says what the user asked for.
    if (map == nullptr) map = packaged.defaultArena;
  }
  if ((o.mode == Mode::Editor || o.mode == Mode::Playtest) && o.map == nullptr) {
    std::fprintf(stderr, "--mode %s requires --map PATH\n", kModeNames[static_cast<int>(o.mode)]);
    return -1;
  }
  if (o.mode == Mode::Forge && (o.map != nullptr || o.watch != nullptr || o.previewSession != nullptr ||
                                o.selection != nullptr || o.camera != nullptr || o.connectHost != nullptr)) {
    return fail(
        "forge is isolated and does not accept map, watch, selection, camera, preview-session, or network options\n");
  }
  if (o.mode != Mode::AssetPreview && (o.asset != nullptr || o.assetManifest != nullptr || o.viewGiven ||
                                       o.teamGiven || o.controlGiven || o.pitchGiven)) {
    return fail(
        "--asset, --asset-manifest, --asset-view, --asset-team, --asset-control, and --asset-cannon-pitch require "
        "--mode asset-preview\n");
  }
  // Static storage is shared between calls, which is why the buffers are emptied below before use.
  // The snapshot copies what it needs, so nothing published points into them.
  static char resolvedAsset[kArtifactPathCapacity];
  static char resolvedManifest[kArtifactPathCapacity];
  static char resolvedWatch[kArtifactPathCapacity];
  static char stagedAsset[kArtifactPathCapacity];
  resolvedAsset[0] = resolvedManifest[0] = resolvedWatch[0] = stagedAsset[0] = '\0';
  if (o.mode == Mode::AssetPreview &&
      check_asset_preview(o, resolvedAsset, resolvedManifest, resolvedWatch, stagedAsset) < 0) {
    return -1;
  }
  Fixtures fixtures;
  if (read_fixtures(o, fixtures) < 0) return -1;
  if (build_tooling_snapshot(o, fixtures, resolvedManifest, resolvedWatch, stagedAsset) < 0) return -1;
  if (export_environment(o, map) < 0) return -1;
  // Set only after every stage has succeeded. After a refusal or a printed answer,
  // runtimeOptionsModeName still reports "game".
  g_mode = o.mode;
  print_banner(o, resolvedAsset, resolvedManifest, resolvedWatch);
  return 0;
}

// Returns 1 and fills the copy, or returns 0 and leaves it untouched when there is no tooling
// launch. The pointers lead into g_tooling, so the caller must not free them, and their text lasts
// until the next configureRuntimeOptions call.
int runtimeOptionsGetToolingLaunch(ToolingLaunch* out) {
  if (out == nullptr || g_tooling.launch.mode == tooling_mode::kNone) return 0;
  *out = g_tooling.launch;
  out->previewSession = g_tooling.sessionPresent ? g_tooling.previewSession : nullptr;
  out->watchPath = g_tooling.watchPresent ? g_tooling.watch : nullptr;
  out->selectionPath = g_tooling.selectionPresent ? g_tooling.selection : nullptr;
  out->assetPath = g_tooling.assetPresent ? g_tooling.asset : nullptr;
  out->assetManifestPath = g_tooling.manifestPresent ? g_tooling.manifest : nullptr;
  return 1;
}

const char* runtimeOptionsModeName() { return kModeNames[static_cast<int>(g_mode)]; }

}  // namespace qorv_native
