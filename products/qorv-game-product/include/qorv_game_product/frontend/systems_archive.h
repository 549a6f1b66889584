#pragma once
// The systems archive: the frontend's field manual of compiled products.
// Twenty subjects in three categories, each a 3-D product in the middle of
// the screen (orbited by the live camera) and a panel of copy on the left.
// The catalogue is compiled in; `SystemsArchive` is the archive's state
// inside the frontend.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qorv_presentation {
class PresentationDraft;
class UiPaintList;
}  // namespace qorv_presentation
namespace qorv_arena_data {
struct PreparedArena;
}
namespace vevo_daza_dove {
class PreparedShip;
}

namespace qorv_game_product::frontend::archive {

using Point3 = std::array<float, 3>;

// How a subject's product is drawn.
namespace product_kind {
inline constexpr std::uint8_t kModels = 0;
inline constexpr std::uint8_t kShip = 1;
inline constexpr std::uint8_t kCannon = 2;
inline constexpr std::uint8_t kShipWithLauncher = 3;
inline constexpr std::uint8_t kAssembly = 4;
}  // namespace product_kind

// What a focus part's camera target is: 0 a fixed point, 1 the ship's
// cannon, 2 the centre of the ship's "main-engine" anchors, 3 of its
// "rocket-cell" anchors, 4 its "hardpoint-secondary-launcher" socket.
namespace target_kind {
inline constexpr std::uint32_t kPoint = 0;
inline constexpr std::uint32_t kCannon = 1;
inline constexpr std::uint32_t kMainEngine = 2;
inline constexpr std::uint32_t kRocketCell = 3;
inline constexpr std::uint32_t kLauncherSocket = 4;
}  // namespace target_kind

struct FocusPart {
  std::uint32_t target_kind = target_kind::kPoint;
  Point3 target{};  // metres, product space
  std::string_view id;
  std::string_view name;
  std::string_view description;
  float yaw = 0.0f;  // radians, added to the orbit's
  float pitch = 0.0f;
  float zoom = 1.0f;  // multiplies the camera distance
};

struct ProductState {
  std::string_view id;
  std::string_view name;
  std::string_view description;
  std::optional<std::string_view> focus_part;  // the part it brings into focus
  float target_permille = 1000.0f;             // 0..1000
  std::uint32_t shield_mode = 2;               // 0 shielded, 1 depleted, 2 none
};

struct ModelPlacement {
  std::string_view asset;
  Point3 position{};
  Point3 scale{1.0f, 1.0f, 1.0f};
};

struct Subject {
  std::optional<std::string_view> support_title;
  std::span<const std::string_view> support_lines;
  std::string_view id;
  std::string_view name;
  std::string_view subtitle;
  std::string_view field_role;
  std::string_view engineering;
  std::span<const ModelPlacement> models;
  std::span<const FocusPart> parts;    // at least one; part 0 is "overview"
  std::span<const ProductState> states;  // empty but for subjects 4 and 5
  std::uint8_t kind = product_kind::kModels;
  std::uint8_t assembly_kind = 0;  // 0 relay, 1 power core
  std::optional<std::string_view> asset_identity;  // kind 0
  float distance = 0.0f;  // camera distance, metres
  float yaw = 0.0f;       // default orbit, radians
  float pitch = 0.0f;
  std::uint8_t category = 0;  // 0 FLEET, 1 INFRASTRUCTURE, 2 STRUCTURES
  bool stage = false;         // draws the archive stage under the product
};

inline constexpr std::size_t kSubjectCount = 20;
inline constexpr std::size_t kCategoryCount = 3;

// The twenty subjects in catalogue order.
std::span<const Subject> subjects();
const Subject& subject(std::size_t index);  // index < 20
// "FLEET", "INFRASTRUCTURE", "STRUCTURES" and their descriptions.
std::string_view category_name(std::uint8_t category);
std::string_view category_description(std::uint8_t category);
// The first subject of a category, and how many it holds (4, 6, 10).
std::size_t category_first(std::uint8_t category);
std::size_t category_size(std::uint8_t category);

}  // namespace qorv_game_product::frontend::archive

namespace qorv_game_product {

// The archive's state inside the frontend.
struct SystemsArchive {
  std::size_t subject = 0;
  std::size_t focus = 0;  // index into the subject's parts
  std::size_t state = 0;  // index into its states (0 without any)
  float yaw = 0.0f;       // orbit angles, radians
  float pitch = 0.0f;
  float zoom = 1.0f;
  float presentation_permille = 1000.0f;  // shown deployment progress
  float target_permille = 1000.0f;        // what it moves toward
  float time = 0.0f;                      // seconds, for the shield effect
  bool manual_orbit = false;
  // Set only by the built-in frontend scenarios: the panel is not drawn.
  bool overlay_hidden = false;

  // Subjects with states only: the next state, its focus part and target,
  // the subject's default orbit.
  void cycle_state();
  // State 0 and its focus part and permille (1000 and part 0 without
  // states), the subject's default orbit.
  void reset_subject_view();
  // The part named by `state`'s focus part; 0 when there is none.
  static std::size_t preferred_focus_index(std::size_t subject, std::size_t state);

  friend bool operator==(const SystemsArchive&, const SystemsArchive&) = default;
};

namespace frontend::archive {

// The identity text of the product line.
std::string product_identity(std::size_t subject, const qorv_arena_data::PreparedArena* arena,
                             const vevo_daza_dove::PreparedShip* ship);
// The ship's cannon render resource (its path and digest), found through
// the "cannon-pitch" joint and its node.
struct CannonResource {
  std::string path;
  std::string digest;
};
std::optional<CannonResource> cannon_resource(const vevo_daza_dove::PreparedShip& ship);

// The panel (after the product), unless the overlay is hidden; an error
// code when the draft refused a push (the drawing stops there).
std::expected<void, std::uint32_t> publish_archive_panel(qorv_presentation::UiPaintList& list,
                                                         const SystemsArchive& archive,
                                                         const qorv_arena_data::PreparedArena* arena,
                                                         const vevo_daza_dove::PreparedShip* ship);

// The 3-D product of the current subject (and its shield and stage); an
// error code when the draft refused a push.
std::expected<void, std::uint32_t> publish_archive_product(qorv_presentation::PresentationDraft& draft,
                                                           const SystemsArchive& archive,
                                                           const qorv_arena_data::PreparedArena* arena,
                                                           const vevo_daza_dove::PreparedShip* ship);

// The centre of the ship's weapon anchors of `group` at cannon pitch 0;
// none when no anchor matches or one fails to resolve.
std::optional<Point3> anchor_center(const vevo_daza_dove::PreparedShip& ship, std::string_view group);

}  // namespace frontend::archive

}  // namespace qorv_game_product
