#pragma once
// Table rows over the shipped manifest: a change and the one outcome it must
// give (kind Validation), or admission when the message is empty.
#include <functional>
#include <string_view>
#include <vector>

#include "support/ship_fixture.h"

namespace ship_fixture {

struct SectionRow {
  const char* name;
  std::function<void(Manifest&)> change;
  std::string_view message;  // empty: admitted
};

inline void expect_section_rows(const std::vector<SectionRow>& rows) {
  for (const auto& row : rows) {
    Manifest m = Manifest::golden();
    row.change(m);
    const auto result = m.prepare();
    if (row.message.empty()) {
      EXPECT_TRUE(admitted(result)) << row.name;
    } else {
      EXPECT_TRUE(refused_with(result, vevo_daza_dove::ShipDataErrorKind::Validation, row.message)) << row.name;
    }
  }
}

}  // namespace ship_fixture
