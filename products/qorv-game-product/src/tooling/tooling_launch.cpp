/*
 * Turns the tooling lines of a newline-separated launch plan into a ToolingLaunch and merges
 * outside switches into it. read_launch fetches the bytes, checks size and encoding, splits them
 * and hands the lines to read_lines, which in turn uses decode_visual_fixture and
 * asset_preview::read_asset_launch. Reading ends in one of three ways: an error code, an empty
 * optional when there is no plan or its mode is None, or a launch. The merge functions then edit
 * that launch in place, and a refusal from them leaves it unchanged.
 */
#include "qorv_game_product/tooling/tooling_launch.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <vector>

#include "qorv_game_product/game_launch.h"
#include "qorv_game_product/tooling/fixtures/hab_grid.h"
#include "qorv_game_product/tooling/fixtures/hangar_cassette.h"
#include "qorv_game_product/tooling/fixtures/hangar_core.h"
#include "veva_varu/bounded_vec.h"
#include "veva_varu/unicode.h"
#include "veva_varu/utf8.h"

namespace qorv_game_product::tooling {
namespace {

// Converts to the error side of each std::expected with a std::uint32_t error, so readers with
// different value types can return it directly.
const std::unexpected<std::uint32_t> kRefused{kToolingLaunchError};

constexpr std::string_view kTeammateLabel = "teammate-label-acceptance-v1";

// The fixture bits in the order of the kinds they arm, from kind 8.
constexpr std::array<std::uint32_t, 8> kFixtureBitOfKind = {1u << 13, 1u << 3, 1u << 4,  1u << 6,
                                                            1u << 7,  1u << 8, 1u << 10, 1u << 12};

// Works on decoded code points, not bytes. Text from the plan has passed the UTF-8 check in
// read_launch before it gets here.
bool free_of_controls(std::string_view text) {
  return veva_varu::utf8::none_of(text, [](char32_t c) { return veva_varu::unicode::is_control(c); });
}

// At most `bytes` bytes and no control character.
bool bounded_text(std::string_view text, std::size_t bytes) { return text.size() <= bytes && free_of_controls(text); }

// An unsigned decimal with an optional leading '+', nothing else.
std::optional<std::uint32_t> unsigned_decimal(std::string_view text) {
  // std::from_chars takes no leading '+', so one is removed here. A lone "+" becomes empty and is
  // refused, and "++5" fails in the parse.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow shows up in error, while trailing characters show up in end: "12x" parses as 12 but
  // stops one character early. Leading zeros pass, so "007" is 7.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "0" to "9", or "10" to the two-digit `largest`, exactly; -1 otherwise.
int numbered_choice(std::string_view text, int largest) {
  const auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : -1; };
  int value = -1;
  if (text.size() == 1) value = digit(text[0]);
  // Two characters must start with '1', which keeps padded forms such as "07" out. "12" gives 10 +
  // 2 = 12.
  if (text.size() == 2 && text[0] == '1' && digit(text[1]) >= 0) value = 10 + digit(text[1]);
  // The unparsed value -1 also passes this comparison and is returned as it is, so callers need
  // only test for a negative result.
  return value <= largest ? value : -1;
}

// A finite decimal number of at most `magnitude`.
std::optional<float> bounded_decimal(std::string_view text, float magnitude) {
  float value = 0.0f;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // std::from_chars accepts the words "inf" and "nan". NaN would slip past the magnitude
  // comparison, which is false for it, so finiteness is tested first.
  if (!std::isfinite(value) || std::fabs(value) > magnitude) return std::nullopt;
  return value;
}

}  // namespace

namespace launch {

// Reduces the flag word to at most one fixture kind and, for the hangar core, its owner.
std::expected<VisualFixture, std::uint32_t> decode_visual_fixture(std::uint32_t flags) {
  VisualFixture out;
  const std::uint32_t armed = flags & kVisualFixtureBits;
  // Fixtures exclude each other, so two armed bits are an error rather than a matter of
  // precedence.
  if (std::popcount(armed) > 1) return kRefused;
  for (std::size_t i = 0; i < kFixtureBitOfKind.size(); ++i) {
    // With no bit armed nothing matches, as each table entry is nonzero, and kind keeps its
    // default. Bit 3 alone matches index 1 and gives the second kind, 9.
    if (armed == kFixtureBitOfKind[i]) out.kind = static_cast<std::uint8_t>(kIsolatedVisualFixture + i);
  }
  // This flag only modifies the hangar core fixture. On its own or beside another fixture it is
  // refused instead of ignored.
  if ((flags & kHangarCoreTeamOneFlag) != 0) {
    if (armed != kHangarCoreFlag) return kRefused;
    out.hangar_core_owner = 1;
  }
  return out;
}

// Returns true for a combination that must be refused. A fixture takes over the decision: it needs
// playtest mode without close terrain, and the camera is not weighed here.
bool invalid_tooling_camera_contract(ToolingMode mode, std::uint8_t camera, std::uint8_t fixture,
                                     bool close_terrain) {
  if (fixture != kNoVisualFixture) return mode != ToolingMode::Playtest || close_terrain;
  const bool has_camera = camera != kNoToolingCamera;
  if (has_camera && close_terrain) return true;
  switch (mode) {
    case ToolingMode::Editor:
      // Close terrain with a camera has already been refused above, so an editor launch can never
      // have close terrain.
      return !has_camera;
    case ToolingMode::Playtest:
      // Together with the check above, a playtest without a fixture needs exactly one of camera
      // and close terrain.
      return !has_camera && !close_terrain;
    case ToolingMode::None:
    case ToolingMode::AssetPreview:
      return close_terrain;
  }
  return true;
}

// An endpoint that is not given counts as valid, and so does an empty one.
bool invalid_direct_endpoint(std::optional<std::string_view> text) {
  return text && !bounded_text(*text, kMaxDirectEndpointBytes);
}

bool valid_community_source(std::string_view text) {
  return text.empty() || text == "packaged-production" || text == "explicit-current-launch";
}

namespace {

// The lines of a plan whose tag matches its line count.
std::expected<std::optional<ToolingLaunch>, std::uint32_t> read_lines(std::span<const std::string_view> lines,
                                                                      int version,
                                                                      std::optional<ExplosionFixture> explosion) {
  // The indexes below are not checked against the size. They rely on the version matching the line
  // count, with lines[23] the highest, read from version 6 on.
  ToolingLaunch out;

  // Lines 2 to 5: mode, camera, flags and the session.
  const std::string_view mode = lines[1];
  if (mode.size() != 1 || mode[0] < '0' || mode[0] > '3') return kRefused;
  out.mode = static_cast<ToolingMode>(mode[0] - '0');
  const int camera = numbered_choice(lines[2], kMaxToolingCamera);
  if (camera < 0) return kRefused;
  // The camera line counts from one, with "0" for no camera: "1" is stored as camera 0 and "10" as
  // camera 9.
  out.camera = camera == 0 ? kNoToolingCamera : static_cast<std::uint8_t>(camera - 1);
  const auto flags = unsigned_decimal(lines[3]);
  if (!flags || *flags > kMaxToolingFlags) return kRefused;
  out.flags = *flags;
  const auto fixture = decode_visual_fixture(out.flags);
  if (!fixture) return std::unexpected(fixture.error());
  out.fixture = fixture->kind;
  out.hangar_core_owner = fixture->hangar_core_owner;
  out.watch = (out.flags & kWatchFlag) != 0;
  out.selection = (out.flags & kSelectionFlag) != 0;
  out.diagnostic_red_clear = (out.flags & kDiagnosticRedClearFlag) != 0;
  if (!bounded_text(lines[4], kMaxPreviewSessionBytes)) return kRefused;
  out.session = std::string(lines[4]);

  // Lines 6 to 10: the asset launch, kept in asset-preview mode only.
  auto asset = asset_preview::read_asset_launch(lines.subspan(5, 5), out.mode, out.flags);
  // The asset lines are read in each mode, because outside asset preview the reader still refuses
  // values that are not neutral.
  if (!asset) return std::unexpected(asset.error());
  if (out.mode == ToolingMode::AssetPreview) out.asset = *asset;

  // Lines 11 to 19 belong to the network reader; 20 on are checked here too.
  if (!bounded_text(lines[19], kMaxScenarioLineBytes)) return kRefused;
  // Each version keeps the lines of the earlier ones, so the checks add up: a version 6 plan
  // passes through all three blocks.
  if (version >= 4) {
    if (!lines[20].empty() && lines[20] != kTeammateLabel) return kRefused;
    // The lobby scenario's value is the network half's to judge (a refusal
    // there is the network launch's); a tooling launch, whose network half
    // may never be read, checks it here.
    if (out.mode != ToolingMode::None && !game_launch::parsing::parse_lobby_acceptance(lines[21])) return kRefused;
  }
  if (version >= 5 && invalid_direct_endpoint(lines[22])) return kRefused;
  if (version >= 6 && !valid_community_source(lines[23])) return kRefused;

  // The camera contract weighs the environment's explosion case when the
  // plan arms no fixture of its own.
  const std::uint8_t weighed = out.fixture != kNoVisualFixture ? out.fixture
                               : explosion                     ? static_cast<std::uint8_t>(*explosion)
                                                               : kNoVisualFixture;
  // With an explosion case weighed in, a playtest with neither camera nor close terrain passes,
  // which would otherwise be refused. out.fixture is not changed here; merge_explosion_case writes
  // the case later.
  if (invalid_tooling_camera_contract(out.mode, out.camera, weighed, (out.flags & kCloseTerrainFlag) != 0)) {
    return kRefused;
  }
  // The arena motion fixture runs its own scripted camera, apart from the
  // editor's watch and selection.
  if (out.fixture == kIsolatedVisualFixture && (out.camera != kNoToolingCamera || out.watch || out.selection)) {
    return kRefused;
  }
  // The camera contract lets an asset preview with a camera through, so it is refused here.
  if (out.mode == ToolingMode::AssetPreview && out.camera != kNoToolingCamera) return kRefused;
  if (out.selection && out.mode != ToolingMode::Editor) return kRefused;

  // Mode None leaves only after all the checks, so a malformed plan is refused even when it asks
  // for no tooling.
  if (out.mode == ToolingMode::None) return std::optional<ToolingLaunch>();
  return std::optional<ToolingLaunch>(std::move(out));
}

}  // namespace

// The explosion case given here only affects validation. The same case has to go to
// merge_explosion_case afterwards to take effect.
std::expected<std::optional<ToolingLaunch>, std::uint32_t> read_launch(qorv_host_api::ContentSource& content,
                                                                       std::optional<ExplosionFixture> explosion) {
  auto buffer = veva_varu::BoundedVec<std::uint8_t>::with_capacity(game_launch::kMaxPlanBytes);
  const auto read = content.read_content(game_launch::kLaunchPlanContentKind, buffer);
  if (!read) return kRefused;
  if (*read == qorv_host_api::ContentRead::Absent) return std::optional<ToolingLaunch>();
  if (buffer.size() > game_launch::kMaxPlanBytes) return kRefused;
  // text and the lines split from it are views into buffer, which must therefore outlive
  // read_lines. The session is copied into its own string for that reason.
  const std::string_view text(reinterpret_cast<const char*>(buffer.data()), buffer.size());
  if (!veva_varu::utf8::is_valid(text)) return kRefused;
  const std::vector<std::string_view> lines = game_launch::parsing::split(text, '\n');
  const int version = game_launch::parsing::plan_version(lines);
  if (version == 0) return kRefused;
  return read_lines(lines, version, explosion);
}

// Arms the environment's explosion case on a playtest launch that is otherwise bare; without a
// case the launch stays as it is.
std::expected<void, SwitchRefusal> merge_explosion_case(std::optional<ToolingLaunch>& launch,
                                                        std::optional<ExplosionFixture> explosion) {
  if (!explosion) return {};
  const auto refused = [](const char* why) {
    return std::unexpected(SwitchRefusal{kObserverSwitchError, "QORV_EXPLOSION_VISUAL_FIXTURE", why});
  };
  if (!launch) return refused("an explosion fixture needs a tooling launch (--mode playtest)");
  if (launch->mode != ToolingMode::Playtest || launch->fixture != kNoVisualFixture ||
      launch->camera != kNoToolingCamera || launch->watch || launch->selection) {
    return refused("an explosion fixture needs a playtest launch without another fixture, camera, watch or selection");
  }
  // The enumerator's value is used directly as the fixture kind.
  launch->fixture = static_cast<std::uint8_t>(*explosion);
  return {};
}

// Sets the phase a fixture's tour starts from. Without the switch nothing changes, and with it the
// launch must already carry its fixture.
std::expected<void, SwitchRefusal> merge_fixture_start_phase(std::optional<ToolingLaunch>& launch,
                                                             std::optional<std::string_view> text) {
  if (!text) return {};
  const auto refused = [](std::string why) {
    return std::unexpected(SwitchRefusal{kObserverSwitchError, kFixtureStartPhaseSwitch, std::move(why)});
  };
  // The fixtures whose tours can start later, by kind.
  struct Tour {
    // Matches the kind numbers that decode_visual_fixture gives, so renumbering the fixtures means
    // changing this table too.
    std::uint8_t kind;
    const char* name;
    std::uint32_t phases;
  };
  constexpr std::array<Tour, 3> kTours{{
      {9, "hangar cassette", fixtures::kCassettePhases},
      {13, "hangar core", fixtures::HangarCoreVisualFixture::kPhases},
      {15, "hab grid", fixtures::kHabGridTourPhases},
  }};
  const Tour* tour = nullptr;
  if (launch && launch->mode == ToolingMode::Playtest) {
    for (const Tour& t : kTours) {
      if (t.kind == launch->fixture) tour = &t;
    }
  }
  if (tour == nullptr) {
    return refused("it needs a playtest launch of the hangar cassette, hangar core or hab grid fixture");
  }
  std::uint32_t phase = 0;
  const bool digits = !text->empty() && std::ranges::all_of(*text, [](char c) { return c >= '0' && c <= '9'; });
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), phase);
  // Once the text is all digits, the parse can still fail on overflow, as with "4294967296".
  if (!digits || error != std::errc() || end != text->data() + text->size()) {
    return refused("it must be a phase number in decimal digits, 0 for the first phase");
  }
  // Phases count from 0, so a tour of 4 phases accepts 0 to 3.
  if (phase >= tour->phases) {
    return refused(std::string("the ") + tour->name + " tour has " + std::to_string(tour->phases) +
                   " phases, numbered 0 to " + std::to_string(tour->phases - 1));
  }
  launch->fixture_start_phase = phase;
  return {};
}

}  // namespace launch

namespace asset_preview {

std::expected<AssetLaunch, std::uint32_t> read_asset_launch(std::span<const std::string_view> lines, ToolingMode mode,
                                                            std::uint32_t flags) {
  // Guards the fixed indexes below, up to lines[4].
  if (lines.size() != 5) return kRefused;
  // The view counts from one with 0 for none, so its largest value is the number of names. Team
  // and control count from zero and stop one lower.
  const int view = numbered_choice(lines[0], static_cast<int>(kAssetViewNames.size()));
  const int team = lines[1].size() == 1 ? numbered_choice(lines[1], kAssetTeamNames.size() - 1) : -1;
  const int control = lines[2].size() == 1 ? numbered_choice(lines[2], kAssetControlNames.size() - 1) : -1;
  const auto protocol = unsigned_decimal(lines[3]);
  const auto pitch = bounded_decimal(lines[4], 12.0f);
  if (view < 0 || team < 0 || control < 0 || !protocol || *protocol > 3 || !pitch) return kRefused;
  const bool thruster_orbit = (flags & launch::kThrusterOrbitFlag) != 0;

  if (mode != ToolingMode::AssetPreview) {
    // Outside asset preview each setting must be neutral, so a plan cannot carry preview values
    // that would be dropped unnoticed.
    if (view != 0 || team != 0 || control != 0 || *protocol != 0 || *pitch != 0.0f || thruster_orbit) {
      return kRefused;
    }
    return AssetLaunch{};
  }

  if (view == 0) return kRefused;
  AssetLaunch out{.view = static_cast<AssetView>(view - 1),
                  .team = static_cast<AssetTeam>(team),
                  .control = static_cast<AssetControl>(control),
                  .protocol = static_cast<std::uint8_t>(*protocol),
                  .cannon_pitch_degrees = *pitch,
                  .state = thruster_orbit ? AssetLaunchState::ThrusterOrbit : AssetLaunchState::Preview};
  // The cockpit and the views after it draw the ship's own meshes.
  if (out.view >= AssetView::Cockpit && out.view <= AssetView::ConceptOpposite && out.protocol != 3) return kRefused;
  if (out.control != AssetControl::Idle && out.protocol < 2) return kRefused;
  if (out.cannon_pitch_degrees != 0.0f && out.protocol != 3) return kRefused;
  // The orbit is tied to one view and one control. As that control is not Idle, the rule above
  // also means it needs protocol 2 or 3.
  if (thruster_orbit && (out.view != AssetView::Beauty || out.control != AssetControl::BoostForward)) return kRefused;
  return out;
}

}  // namespace asset_preview

}  // namespace qorv_game_product::tooling
