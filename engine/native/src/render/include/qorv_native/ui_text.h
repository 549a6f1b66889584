#pragma once
// The interface's text system: the primary font and the fallback fonts the
// shaper falls back to, by index. Fonts are not loaded yet: initialising
// succeeds without reading the font and each registered fallback takes the
// next index (1, 2, ...). Main thread only.
namespace qorv_native {

// The primary font; false when it cannot be used.
bool uiTextInitialize(const char* primaryFontPath);
// A fallback font's index (1 for the first), or -1.
int uiTextRegisterFallbackFont(const char* fontPath);
// Forgets every font; the next initialisation starts again.
void uiTextShutdown();

}  // namespace qorv_native
