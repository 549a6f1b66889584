#pragma once
// The systems archive's subjects as the launch plan and the launch-time
// frontend configuration name them: identifiers, focus parts and product
// states in catalogue order, taken from the archive's own catalogue
// (`frontend/systems_archive.h`), which also holds the names, models and
// camera framing.
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace qorv_game_product::frontend {

// A focus part and the product state it brings with it, if any: the first
// of the subject's states that names it as its focus.
struct ArchiveFocusPart {
  std::string_view id;
  std::optional<std::string_view> preferred_state;
};

struct ArchiveSubject {
  std::string_view id;
  // At least one; part 0 is always "overview".
  std::span<const ArchiveFocusPart> parts;
  // Empty for every subject but 4 and 5.
  std::span<const std::string_view> states;
};

inline constexpr std::size_t kArchiveSubjectCount = 20;

// The twenty subjects, index 0 "re-d2-erozivadev" to 19 "ridge-tall".
std::span<const ArchiveSubject> archive_subjects();
// The catalogue index of the subject `id`.
std::optional<std::size_t> archive_subject_index(std::string_view id);

}  // namespace qorv_game_product::frontend
