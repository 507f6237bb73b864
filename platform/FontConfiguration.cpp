#include "platform/FontConfiguration.h"

#include <fontconfig/fontconfig.h>

namespace platform {

void LoadFontConfiguration() {
    // A configuration that cannot be read is reported by the font code that asks for it next.
    static_cast<void>(FcInit());
}

} // namespace platform
