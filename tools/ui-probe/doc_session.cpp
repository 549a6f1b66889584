/*
 * Runs a script of one-line commands against a UI document and prints what each one did.
 * doc_command cuts the script into command and argument, and Session carries them out in order on
 * one document, one publisher and the current form. The text of the form's fields is kept by the
 * session, outside the document: input events and edits change it, then ask for a new description,
 * which reads it back at the next update. A command that cannot be run ends the script with its
 * line number, while errors from the document's update and input calls are printed as results and
 * the script goes on.
 */
#include "doc_session.h"

#include <array>
#include <charconv>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "probe_lines.h"
#include "probe_publish.h"
#include "qorv_tool/tool_io.h"
#include "qorv_ui/ui_document_impl.h"
#include "qorv_ui/ui_presentation_publisher.h"
#include "qorv_ui/ui_text_edit.h"
#include "qorv_ui/ui_text_measurer.h"
#include "tree_document.h"

namespace ui_probe {
namespace {

using qorv_ui::UiTextEditAction;
using Document = qorv_ui::UiDocument<ProbeMessage, qorv_ui::DeterministicUiTextMeasurer>;
using Result = qorv_ui::UiInputResult<ProbeMessage>;

constexpr std::string_view kTool = "ui-probe";
// 16 MiB, applied to the script and to each form file.
constexpr std::size_t kFileLimit = 16u << 20;
// The official play screen's limits.
constexpr qorv_ui::UiDocumentLimits kLimits{256, 256, 16, 512};
// The key of a field's text box is the field's key plus this suffix; field_of relies on it to get
// from a node back to its field.
constexpr std::string_view kTextboxSuffix = ".textbox";

// Script words for the edit actions, matched exactly and with case. The count is part of the type,
// so a new entry must raise it.
constexpr std::array<std::pair<std::string_view, UiTextEditAction>, 14> kActions = {{
    {"MovePrevious", UiTextEditAction::MovePrevious},
    {"MoveNext", UiTextEditAction::MoveNext},
    {"MovePreviousWord", UiTextEditAction::MovePreviousWord},
    {"MoveNextWord", UiTextEditAction::MoveNextWord},
    {"MoveLineStart", UiTextEditAction::MoveLineStart},
    {"MoveLineEnd", UiTextEditAction::MoveLineEnd},
    {"DeletePrevious", UiTextEditAction::DeletePrevious},
    {"DeleteNext", UiTextEditAction::DeleteNext},
    {"DeletePreviousWord", UiTextEditAction::DeletePreviousWord},
    {"DeleteNextWord", UiTextEditAction::DeleteNextWord},
    {"SelectAll", UiTextEditAction::SelectAll},
    {"Copy", UiTextEditAction::Copy},
    {"Cut", UiTextEditAction::Cut},
    {"Paste", UiTextEditAction::Paste},
}};

constexpr std::array<std::pair<std::string_view, qorv_ui::UiPointerPhase>, 4> kPhases = {{
    {"move", qorv_ui::UiPointerPhase::Move},
    {"press", qorv_ui::UiPointerPhase::Press},
    {"release", qorv_ui::UiPointerPhase::Release},
    {"leave", qorv_ui::UiPointerPhase::Leave},
}};

constexpr std::array<std::pair<std::string_view, qorv_ui::UiNavigation>, 8> kNavigations = {{
    {"next", qorv_ui::UiNavigation::Next},
    {"previous", qorv_ui::UiNavigation::Previous},
    {"up", qorv_ui::UiNavigation::Up},
    {"down", qorv_ui::UiNavigation::Down},
    {"left", qorv_ui::UiNavigation::Left},
    {"right", qorv_ui::UiNavigation::Right},
    {"activate", qorv_ui::UiNavigation::Activate},
    {"cancel", qorv_ui::UiNavigation::Cancel},
}};

// Searches the table from the front and returns a copy of the value; none for a name that is not
// listed.
template <typename T, std::size_t N>
std::optional<T> named(const std::array<std::pair<std::string_view, T>, N>& table, std::string_view name) {
  for (const auto& [n, value] : table) {
    if (n == name) return value;
  }
  return std::nullopt;
}

// The whole text must be one number within the bounds: "12px" stops early and gives none, and so
// does a value too large for T.
template <typename T>
std::optional<T> whole(std::string_view text, T minimum, T maximum) {
  T out{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (error != std::errc() || end != text.data() + text.size() || out < minimum || out > maximum) return std::nullopt;
  return out;
}

std::optional<float> positive(std::string_view text) {
  float out = 0.0f;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  // Written as a negated comparison so that "nan", which from_chars accepts, is refused too. "inf"
  // parses as well and fails the upper bound.
  if (error != std::errc() || end != text.data() + text.size() || !(out > 0.0f) || out > 16.0f) return std::nullopt;
  return out;
}

// The words of `text`, split at single spaces.
std::vector<std::string_view> words(std::string_view text) {
  // The views point into `text`, which must outlive them. Two spaces in a row yield an empty word
  // between them, so "800  600" counts as three words and fails a two-word command. A single space
  // at the end adds none.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    out.push_back(text.substr(0, space));
    // Must leave before the prefix is removed: npos + 1 wraps to 0, nothing would be removed and
    // the loop would never end.
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
  }
  return out;
}

std::string flag(bool value) { return value ? "1" : "0"; }

// A script line the session cannot run.
struct Refusal {
  // Says only what is wrong; doc_command puts the script path and line number in front.
  std::string text;
};

// The state that lives from one script line to the next. Commands depend on earlier ones: viewport
// and form only prepare, and their effect on the tree shows at the next update.
class Session {
 public:
  explicit Session(std::filesystem::path folder)
      : folder_(std::move(folder)), document_(*Document::create(kLimits)), publisher_(1) {}

  // Runs one line; a refusal ends the script.
  std::optional<Refusal> run(std::string_view command, std::string_view argument);

 private:
  // The editing state of one text field, found by the form's key for it.
  struct Field {
    std::string key;
    qorv_ui::UiTextEditState state;
  };

  std::optional<Refusal> viewport(std::string_view argument);
  std::optional<Refusal> form(std::string_view argument);
  void update();
  std::optional<Refusal> pointer(std::string_view argument);
  std::optional<Refusal> navigation(std::string_view argument);
  void type(std::string_view text);
  std::optional<Refusal> edit(std::string_view argument);
  void paint();
  std::optional<Refusal> publish(std::string_view argument);

  // The input line, then a field line for each text event applied.
  void report(const std::expected<Result, qorv_ui::UiDocumentError>& result);
  // The field whose text box is `node`, if any.
  Field* field_of(qorv_ui::UiNodeHandle node);
  // The pointer leads into fields_, so it holds only until the next form command refills that
  // vector.
  Field* field_named(std::string_view key);
  void print_field(const Field& field, bool changed);
  const qorv_ui::UiTextEditState* state_of(std::string_view key);

  std::filesystem::path folder_;
  Document document_;
  qorv_ui::UiPresentationPublisher publisher_;
  // Empty until the first form command; an update before that describes nothing.
  std::optional<Form> form_;
  // One entry for each field of form_, in the same order; both are replaced together.
  std::vector<Field> fields_;
  // Zero by zero until a viewport command sets a size.
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  qorv_ui::UiSharedPaintList last_list_;  // of the last update that succeeded
};

// Commands that take an argument judge it themselves and come first; those after the emptiness
// check take none.
std::optional<Refusal> Session::run(std::string_view command, std::string_view argument) {
  if (command == "viewport") return viewport(argument);
  if (command == "form") return form(argument);
  if (command == "pointer") return pointer(argument);
  if (command == "nav") return navigation(argument);
  if (command == "edit") return edit(argument);
  if (command == "publish") return publish(argument);
  // The argument is passed on untouched, spaces included, and may be empty.
  if (command == "type") {
    type(argument);
    return std::nullopt;
  }
  if (!argument.empty()) return Refusal{std::string(command) + " takes no argument"};
  if (command == "update") {
    update();
    return std::nullopt;
  }
  if (command == "paint") {
    paint();
    return std::nullopt;
  }
  return Refusal{"no command is named \"" + std::string(command) + "\""};
}

std::optional<Refusal> Session::viewport(std::string_view argument) {
  const auto w = words(argument);
  // Each step runs only if the one before gave a value, so w[1] is read only when there are two
  // words, and the single test of `height` covers all failures. "viewport 800" has one word, so
  // `width` is none, `height` is none and the line is refused.
  const auto width = w.size() == 2 ? whole<std::uint32_t>(w[0], 0, kMaxViewport) : std::nullopt;
  const auto height = width ? whole<std::uint32_t>(w[1], 0, kMaxViewport) : std::nullopt;
  if (!height) return Refusal{"viewport W H: whole pixels from 0 to 999999999"};
  width_ = *width;
  height_ = *height;
  return std::nullopt;
}

std::optional<Refusal> Session::form(std::string_view argument) {
  if (argument.empty()) return Refusal{"form FILE.json"};
  std::filesystem::path path(argument);
  // Relative names start at the script's folder, not the working directory, so a script and its
  // forms can be moved together.
  if (path.is_relative()) path = folder_ / path;
  const auto text = qorv_tool::read_bounded_text(path, kFileLimit);
  if (!text) return Refusal{path.string() + ": " + std::string(qorv_tool::message(text.error().kind))};
  auto read = read_form(*text);
  if (!read) {
    // read_form fails either with plain text or with a build error, and the two are worded
    // differently.
    if (const auto* reason = std::get_if<std::string>(&read.error())) return Refusal{path.string() + ": " + *reason};
    return Refusal{path.string() + ": " + error_line(std::get<qorv_ui::UiBuildError>(read.error()))};
  }
  form_ = std::move(*read);
  // The states are built anew, so text typed under the previous form is not carried over, even
  // where a key stays the same.
  fields_.clear();
  for (const FormField& f : form_->fields()) fields_.push_back(Field{f.key, qorv_ui::UiTextEditState(f.max_chars)});
  // The document does not see form_ change, so it has to be told to call the describing callback
  // again.
  document_.request_describe();
  return std::nullopt;
}

const qorv_ui::UiTextEditState* Session::state_of(std::string_view key) {
  const Field* field = field_named(key);
  return field != nullptr ? &field->state : nullptr;
}

void Session::update() {
  // Lets the form look up each field's current state by key while it is being described; a key
  // without a field gives null.
  const FieldStates states = [this](std::string_view key) { return state_of(key); };
  const auto out = document_.update_impl(
      width_, height_, nullptr,
      [&](qorv_ui::UiScope<ProbeMessage>& scope) -> std::expected<void, qorv_ui::UiBuildError> {
        // Without a form the scope stays empty and the update still counts as a success.
        if (!form_) return {};
        auto described = form_->describe(scope, states);
        if (described) return {};
        // The callback can return only a UiBuildError, so any other kind of failure is mapped to a
        // fixed one below.
        if (const auto* build = std::get_if<qorv_ui::UiBuildError>(&described.error())) return std::unexpected(*build);
        // The form was described once when it was read: its shape is sound.
        return std::unexpected(qorv_ui::UiBuildError::of(qorv_ui::UiBuildErrorKind::InvalidLimits));
      });
  // Printed as a result, not a refusal: the script continues, and last_list_ still belongs to the
  // last update that worked.
  if (!out) {
    std::cout << "update error=" << qorv_ui::detail_string(out.error()) << '\n';
    return;
  }
  const qorv_ui::UiUpdateOutput& o = **out;
  // Must be compared before last_list_ is overwritten. The first successful update has nothing to
  // compare with and prints same-list=0.
  const bool same = last_list_ != nullptr && o.paints == last_list_;
  last_list_ = o.paints;
  std::cout << "update layout=" << flag(o.layout_ran) << " pass=" << o.layout_pass << " measured=" << o.measured_nodes
            << " placed=" << o.placed_nodes << " painted=" << flag(o.painted) << " commands=" << o.command_count
            << " visited=" << o.reconcile.visited << " created=" << o.reconcile.created
            << " updated=" << o.reconcile.updated << " moved=" << o.reconcile.moved
            << " released=" << o.reconcile.released << " replaced=" << o.reconcile.replaced
            << " live=" << o.live_nodes << " described=" << flag(o.described) << " same-list=" << flag(same) << '\n';
}

std::optional<Refusal> Session::pointer(std::string_view argument) {
  const auto w = words(argument);
  // The same chain as in viewport: a wrong word count, phase or number leaves `y` empty.
  const auto phase = w.size() == 3 ? named(kPhases, w[0]) : std::nullopt;
  // Coordinates may be negative or beyond the viewport, so a script can point outside the
  // document.
  const auto x = phase ? whole<std::int32_t>(w[1], INT32_MIN, INT32_MAX) : std::nullopt;
  const auto y = x ? whole<std::int32_t>(w[2], INT32_MIN, INT32_MAX) : std::nullopt;
  if (!y) return Refusal{"pointer move|press|release|leave X Y"};
  report(document_.dispatch_pointer(*phase, *x, *y));
  return std::nullopt;
}

std::optional<Refusal> Session::navigation(std::string_view argument) {
  const auto nav = named(kNavigations, argument);
  if (!nav) return Refusal{"nav next|previous|up|down|left|right|activate|cancel"};
  report(document_.dispatch_navigation(*nav));
  return std::nullopt;
}

// The text does not go to a field directly; it reaches one only if the document answers with a
// text event, which report applies.
void Session::type(std::string_view text) { report(document_.text_input(text)); }

std::optional<Refusal> Session::edit(std::string_view argument) {
  const auto w = words(argument);
  // A third word can only be "extend", so the word count alone serves as the extend flag further
  // down.
  if (w.size() < 2 || w.size() > 3 || (w.size() == 3 && w[2] != "extend")) {
    return Refusal{"edit KEY ACTION [extend]"};
  }
  Field* field = field_named(w[0]);
  if (field == nullptr) return Refusal{"no text field is keyed \"" + std::string(w[0]) + "\""};
  const auto action = named(kActions, w[1]);
  if (!action) return Refusal{"no edit action is named \"" + std::string(w[1]) + "\""};
  // Works on the field's state directly, without an input event, so this command names its field
  // instead of relying on focus.
  const bool changed = field->state.edit(w.size() == 3, *action);
  // The state lives outside the document, so a change has to be announced or the next update might
  // keep the old description.
  if (changed) document_.request_describe();
  print_field(*field, changed);
  return std::nullopt;
}

void Session::paint() {
  // Paths are worked out from the tree as it stands now, while the commands come from the
  // document's current paint list.
  const Paths paths = node_paths(document_.arena(), document_.root());
  for (const auto& command : *document_.paints()) std::cout << paint_line(command, paths) << '\n';
}

std::optional<Refusal> Session::publish(std::string_view argument) {
  const auto w = words(argument);
  // Density and text scale come as a pair, so three words are refused.
  if (w.size() != 2 && w.size() != 4) return Refusal{"publish W H [DENSITY TEXTSCALE]"};
  const auto width = whole<std::int32_t>(w[0], 0, kMaxViewport);
  const auto height = whole<std::int32_t>(w[1], 0, kMaxViewport);
  // Without the pair both scales are 1. The word count is tested first, so w[2] and w[3] are read
  // only when they exist.
  const auto density = w.size() == 4 ? positive(w[2]) : std::optional<float>(1.0f);
  const auto text_scale = w.size() == 4 ? positive(w[3]) : std::optional<float>(1.0f);
  if (!width || !height || !density || !text_scale) {
    return Refusal{"publish W H [DENSITY TEXTSCALE]: whole pixels, scales above 0 and at most 16"};
  }
  // The size given here is independent of the viewport command, and the same publisher serves
  // every publish line of the script.
  for (const std::string& line :
       publish_lines(publisher_, *document_.paints(), *width, *height, *density, *text_scale)) {
    std::cout << line << '\n';
  }
  return std::nullopt;
}

// Works in two passes: the first prints one line naming all events, the second applies the text
// events. The input line therefore always precedes the field lines it led to.
void Session::report(const std::expected<Result, qorv_ui::UiDocumentError>& result) {
  if (!result) {
    std::cout << "input error=" << qorv_ui::detail_string(result.error()) << '\n';
    return;
  }
  const Paths paths = node_paths(document_.arena(), document_.root());
  const auto path = [&](const std::optional<qorv_ui::UiNodeHandle>& node) {
    return node ? path_of(paths, *node) : std::string("none");
  };
  std::string events;
  for (const auto& e : result->events) {
    // A comma goes before each event but the first.
    if (!events.empty()) events += ',';
    events += qorv_ui::ui_input_event_name(e.kind);
    switch (e.kind) {
      case qorv_ui::UiInputEventKind::TextInput:
        events += ":" + path_of(paths, e.node) + ":" + quoted(e.text.as_str());
        break;
      case qorv_ui::UiInputEventKind::TextNavigation:
        events += ":" + path_of(paths, e.node) + (e.forward ? ":forward" : ":back");
        break;
      default:
        // An event without a message prints its name and a bare colon.
        events += ":" + (e.message ? e.message->name : std::string());
        break;
    }
  }
  std::cout << "input target=" << path(result->target) << " focused=" << path(result->focused)
            << " handled=" << flag(result->handled) << " text-focus=" << flag(result->text_focus) << " events=["
            << events << "]\n";

  // The owner's side: text events edit the field's state.
  for (const auto& e : result->events) {
    if (e.kind != qorv_ui::UiInputEventKind::TextInput && e.kind != qorv_ui::UiInputEventKind::TextNavigation) continue;
    Field* field = field_of(e.node);
    // The event's node is not a text box of the current form, so there is no state to change.
    if (field == nullptr) continue;
    // Typed text goes in as input. A navigation event moves the caret one step without extending
    // the selection, which is what the false stands for.
    const bool changed = e.kind == qorv_ui::UiInputEventKind::TextInput
                             ? field->state.input(e.text.as_str())
                             : field->state.edit(false, e.forward ? UiTextEditAction::MoveNext
                                                                  : UiTextEditAction::MovePrevious);
    if (changed) document_.request_describe();
    print_field(*field, changed);
  }
}

Session::Field* Session::field_of(qorv_ui::UiNodeHandle node) {
  const auto* n = document_.arena().get(node);
  // The handle may name a node the arena does not have.
  if (n == nullptr) return nullptr;
  const std::string_view key = n->key.as_str();
  if (!key.ends_with(kTextboxSuffix)) return nullptr;
  // "name.textbox" leads to the field "name".
  return field_named(key.substr(0, key.size() - kTextboxSuffix.size()));
}

Session::Field* Session::field_named(std::string_view key) {
  for (Field& f : fields_) {
    // With equal keys the first field in form order wins.
    if (f.key == key) return &f;
  }
  return nullptr;
}

void Session::print_field(const Field& field, bool changed) {
  const qorv_ui::UiTextSelection s = field.state.selection();
  std::cout << "field " << field.key << " text=" << quoted(field.state.text()) << " caret=" << s.caret
            << " selection=" << s.start << "," << s.end << " changed=" << flag(changed) << '\n';
}

}  // namespace

// Runs the script until it ends or a line is refused. Output already printed stays, and the exit
// code tells the two apart.
int doc_command(const std::filesystem::path& script) {
  const auto text = qorv_tool::read_bounded_text(script, kFileLimit);
  if (!text) return qorv_tool::report(kTool, text.error());
  // The script's folder becomes the base for relative form files.
  Session session(script.parent_path());
  // This view, and the commands and arguments cut from it, point into `text`, which stays alive
  // for the whole loop.
  std::string_view rest = *text;
  std::uint64_t number = 0;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // Removes the newline along with the line. A last line without one takes everything left, so
    // it still runs and the loop ends.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // Counted before blank lines and comments are skipped, so the number in a refusal matches the
    // line in the file.
    ++number;
    // Files with CRLF line ends would otherwise carry the carriage return into the last argument.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.starts_with('#')) continue;
    // Only the first space separates: "type a b" gives the argument "a b", and a command without a
    // space has an empty one.
    const std::size_t space = line.find(' ');
    const std::string_view command = line.substr(0, space);
    const std::string_view argument = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    if (const auto refused = session.run(command, argument)) {
      // Pushes out the results of the earlier lines before the refusal is reported.
      std::cout.flush();
      return qorv_tool::fail(kTool, script.string() + ":" + std::to_string(number) + ": " + refused->text,
                             qorv_tool::kExitRefused);
    }
  }
  return qorv_tool::kExitOk;
}

}  // namespace ui_probe
