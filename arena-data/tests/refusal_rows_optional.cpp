#include "refusal_rows.h"

namespace arena_test {

std::vector<Row> optional_table_rows() { return {}; }

}  // namespace arena_test
