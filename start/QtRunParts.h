#pragma once
// The plain message box of the run, as `start` provides it with Qt Widgets.

#include "app/TraceLog.h"
#include "startup/RunParts.h"

#include <string_view>

namespace start {

// A plain OK box with a blank caption. Also written to stderr, because on a display-less platform
// (offscreen) nobody could read or close the box and it is not shown there.
class QtMessageBox final : public startup::IMessageBox {
public:
    void Show(std::u16string_view text) override;
};

} // namespace start
