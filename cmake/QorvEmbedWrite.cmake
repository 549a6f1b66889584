# Writes OUTPUT: a C++ source whose function FUNCTION (declared in HEADER)
# returns the bytes of INPUT. Run by qorv_embed_file at build time.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes to a line keep the generated file readable.
string(REPEAT "0x[0-9a-f][0-9a-f]," 16 line)
string(REGEX REPLACE "(${line})" "\\1\n  " bytes "${bytes}")
string(REGEX MATCH "^(.*)::([^:]+)$" unused "${FUNCTION}")
set(namespace ${CMAKE_MATCH_1})
set(name ${CMAKE_MATCH_2})
file(WRITE ${OUTPUT}.tmp "// Generated from ${INPUT}; do not edit.
#include \"${HEADER}\"

namespace ${namespace} {
namespace {
// One extra zero byte keeps an empty input valid C++.
constexpr std::uint8_t kBytes[${size} + 1] = {
  ${bytes}0x00};
}  // namespace

std::span<const std::uint8_t> ${name}() { return {kBytes, ${size}}; }

}  // namespace ${namespace}
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
