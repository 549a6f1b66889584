#pragma once
// The local player name that offline and LAN play show: white space tidied,
// control characters dropped, cut to 24 user-perceived characters (grapheme
// clusters, by a compact rule set of our own) and 96 UTF-16 code units,
// never empty. The name editor moves its caret over the same boundaries.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qorv_game_product {

inline constexpr std::string_view kDefaultLocalPlayerName = "Operator";
inline constexpr std::size_t kMaxLocalNameClusters = 24;
inline constexpr std::size_t kMaxLocalNameUtf16Units = 96;

// The normalized name of any text; "Operator" when nothing usable is left.
// Bytes that are not UTF-8 end the text.
std::string normalize_local_player_name(std::string_view text);

// Byte offsets of the grapheme cluster starts of `text`: 0 first, the
// text's length last (only 0 for empty text). Decoding stops at the first
// byte that is not UTF-8, which is then the last offset.
std::vector<std::size_t> local_name_grapheme_boundaries(std::string_view text);

}  // namespace qorv_game_product
