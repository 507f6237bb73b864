#pragma once
// The desktop's font configuration (fontconfig): its files are read once per process, by the first program
// part that needs a font.

namespace platform {

// Reads the font configuration into the process unless it has been read already. Safe on any thread; a
// read that another thread starts meanwhile does the work a second time, so a caller that wants it read
// once waits for this call before the first font is asked for.
void LoadFontConfiguration();

} // namespace platform
