#pragma once
// The program's icon drawn as shapes (a card table with three chips under a "V"), the same picture as the
// packaged SVG, so that every size is sharp and nothing depends on the fonts of the machine that builds it.

#include <QImage>

namespace assets {

// The icon at `size` × `size` pixels, with a transparent corner outside its rounded square.
QImage ProgramIcon(int size);

// The hicolor sizes the package installs.
inline constexpr int kProgramIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

} // namespace assets
