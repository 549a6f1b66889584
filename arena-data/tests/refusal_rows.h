#pragma once
// Rows of the refusal table and the ways a row reaches its rule.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arena_doc.h"
#include "qorv_arena_data/arena.h"

namespace arena_test {

struct Edit {
  std::string path;
  std::optional<std::string> json;  // nullopt removes the member or element
};

struct Row {
  std::string name;
  std::function<qorv_arena_data::ArenaResult<void>()> run;
  qorv_arena_data::ArenaErrorKind kind;
  std::string_view message;
};

// The success or the error of `result`, without its value.
template <typename T>
qorv_arena_data::ArenaResult<void> outcome(const qorv_arena_data::ArenaResult<T>& result) {
  if (result) return {};
  return std::unexpected(result.error());
}

inline std::string edited_text(std::string_view fixture, const std::vector<Edit>& edits) {
  qorv_json::Tree document = load_fixture(fixture);
  for (const Edit& edit : edits) {
    if (edit.json) {
      set(document, edit.path, *edit.json);
    } else {
      erase(document, edit.path);
    }
  }
  return text_of(document);
}

// Admits the text.
inline Row raw(std::string name, std::string text, qorv_arena_data::ArenaErrorKind kind, std::string_view message) {
  return Row{std::move(name), [text] { return outcome(qorv_arena_data::arena::prepare(text)); }, kind, message};
}

// Admits the fixture after the edits.
inline Row edited(std::string name, std::string_view fixture, std::vector<Edit> edits, qorv_arena_data::ArenaErrorKind kind,
                  std::string_view message) {
  return raw(std::move(name), edited_text(fixture, edits), kind, message);
}

// Runs only the preparation pass over the edited fixture, for the rules that
// validation makes unreachable.
inline Row prepared_only(std::string name, std::string_view fixture, std::vector<Edit> edits,
                         qorv_arena_data::ArenaErrorKind kind, std::string_view message) {
  const std::string text = edited_text(fixture, edits);
  return Row{std::move(name),
             [text] { return outcome(qorv_arena_data::prepared::prepare(qorv_json::parse(text)->root())); }, kind,
             message};
}

// Calls one rule directly, where no whole document can reach it.
inline Row direct(std::string name, std::function<qorv_arena_data::ArenaResult<void>()> run,
                  qorv_arena_data::ArenaErrorKind kind, std::string_view message) {
  return Row{std::move(name), std::move(run), kind, message};
}

// A practical-light list of one light, with one member replaced or removed.
std::string light_with(std::string_view member);
std::string light_without(std::string_view key);

std::vector<Row> main_table_rows();
// The rows of the optional tables (terrain, relay underpasses, infrastructure,
// camera volumes).
std::vector<Row> optional_table_rows();

}  // namespace arena_test
