#pragma once
// The official play screen: its options, the messages its document raises,
// the view the frontend's state describes, and OfficialUi, the retained
// interface document that draws the screen and takes its input.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qorv_ui/ui_text_edit.h"

namespace qorv_host_api {
class ProductHost;
}
namespace qorv_ui {
template <typename M>
struct UiInputResult;
}

namespace qorv_game_product {

class GameFrontend;
struct CommunitySnapshot;

// The screen's options, in their wire order.
enum class OfficialOption : std::uint8_t {
  LinkDevice = 0,
  RefreshServers = 1,
  QuickPlay = 2,
  CreateParty = 3,
  JoinParty = 4,
  RefreshParty = 5,
  PlaceParty = 6,
  CheckPlacement = 7,
  JoinPlaced = 8,
  LeaveParty = 9,
  Unlink = 10,
  RetryQuickPlay = 11,
  ReturnToServerList = 12,
  CopyDiagnostics = 13,
  Back = 14,
};

// What the document reports: a tag and its payload byte (the option of an
// Action, the text-edit operation of a Clipboard).
struct OfficialMessage {
  enum class Tag : std::uint8_t {
    Action = 0,
    ShowPartyCode = 1,
    ClosePartyCode = 2,
    PasteCode = 3,
    Clipboard = 4,
    CopyAccountLink = 5,
    CopyPartyCode = 6,
  };
  Tag tag = Tag::Action;
  std::uint8_t payload = 0;
  friend bool operator==(const OfficialMessage&, const OfficialMessage&) = default;
};

// Code modes of the view.
namespace official_code_mode {
inline constexpr std::uint8_t kDeviceLink = 0;
inline constexpr std::uint8_t kPartyInvite = 1;
inline constexpr std::uint8_t kNone = 2;
}  // namespace official_code_mode

// Why quick play stopped, the line a player copies for support, and whether
// "Try again" plays quick play again (else it retries the placement).
struct QuickPlayRecoverySurface {
  std::string reason;
  std::string diagnostics;
  bool retry_with_quick_play = true;
  friend bool operator==(const QuickPlayRecoverySurface&, const QuickPlayRecoverySurface&) = default;
};

struct OfficialServerRow {
  std::string name;
  std::string detail;
  friend bool operator==(const OfficialServerRow&, const OfficialServerRow&) = default;
};

struct OfficialViewOption {
  OfficialMessage message;
  std::string label;
  bool enabled = false;
  friend bool operator==(const OfficialViewOption&, const OfficialViewOption&) = default;
};

// A plain description of the screen, made from the frontend's state for one
// synchronisation.
struct OfficialView {
  std::string title;
  std::string guidance;
  std::string status;
  std::string account;
  std::vector<OfficialServerRow> servers;  // at most 3
  std::vector<OfficialViewOption> options;
  std::optional<std::string> notice;
  bool attention = false;
  bool busy = false;
  std::uint8_t code_mode = official_code_mode::kNone;

  // `origin` is the community service's base URL when the caller has it.
  static OfficialView from_frontend(const GameFrontend& frontend, bool party_code,
                                    std::optional<std::string_view> origin);
  friend bool operator==(const OfficialView&, const OfficialView&) = default;
};

// One event of a document dispatch as the screen takes it: a message a
// button raised, text typed into the code field, or a text-edit operation
// for it (the UiTextEditAction number 0..13, with its extend-selection
// flag).
struct OfficialEvent {
  enum class Kind : std::uint8_t { Message, Text, Edit };
  Kind kind = Kind::Message;
  OfficialMessage message;
  std::string text;
  std::uint8_t operation = 0;
  bool extend = false;
};

// The party's next step on the official screen.
std::pair<OfficialOption, std::string> official_party_primary(bool placement_ready, const CommunitySnapshot& party);

// The official screen's retained document, kept by the frontend for its
// whole life.
class OfficialUi {
 public:
  static constexpr std::uint64_t kCodeCharacters = 8;

  OfficialUi();
  ~OfficialUi();
  OfficialUi(OfficialUi&&) noexcept;
  OfficialUi& operator=(OfficialUi&&) noexcept;

  // Rebuilds the document from `view` (measuring through `host` when
  // given). True when the document could not be rebuilt: the previous
  // document, paints and last view stay.
  bool synchronize(OfficialView view, qorv_host_api::ProductHost* host);

  // Takes the events of dispatches in order: typed text and edits change
  // the active code field (nothing without a last view or while no code
  // field shows); the answer is the last message raised, copy, cut and
  // paste of the field included (as Clipboard), or none.
  std::optional<OfficialMessage> apply_events(std::span<const OfficialEvent> events);
  std::optional<OfficialMessage> apply_events(const qorv_ui::UiInputResult<OfficialMessage>& result);
  // Appends the events of one document dispatch to `out`, as the screen
  // takes them (drag events are none of its own).
  static void collect_events(const qorv_ui::UiInputResult<OfficialMessage>& result, std::vector<OfficialEvent>& out);

  // The code field of the last view's code mode, or none.
  qorv_ui::UiTextEditState* active_field();
  const qorv_ui::UiTextEditState* active_field() const;
  // The last successfully synchronised view.
  const std::optional<OfficialView>& last_view() const { return last_view_; }
  // Whether the document has published paints.
  bool has_paints() const;
  // The description must be rebuilt at the next synchronisation.
  void mark_rebuild() { rebuild_ = true; }
  bool rebuild_marked() const { return rebuild_; }
  // Moves keyboard focus to the code field when it is live in the
  // document; false when it is not.
  bool focus_code_field();
  // Whether the focus rests on an enabled text field of the document.
  bool text_field_focused();
  // How many times the document was described since it was made.
  std::uint64_t descriptions() const { return descriptions_; }

  qorv_ui::UiTextEditState device_code{kCodeCharacters};
  qorv_ui::UiTextEditState party_code{kCodeCharacters};
  std::optional<std::string> error_text;
  std::optional<std::string> notice;
  // The canvas scale of the host's surface; 1.0 without one.
  float scale = 1.0f;
  // The party invite code entry is shown instead of the linked view.
  bool party_code_visible = false;
  // A text field changed since the last synchronisation.
  bool text_changed = false;

  // The document itself (the toolkit's), for the screen's input and
  // drawing.
  struct Document;
  Document& document() { return *document_; }
  const Document& document() const { return *document_; }

 private:
  std::unique_ptr<Document> document_;
  std::optional<OfficialView> last_view_;
  bool rebuild_ = true;
  std::uint64_t descriptions_ = 0;
};

}  // namespace qorv_game_product
