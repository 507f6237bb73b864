#pragma once
// The parts of the run that `start` provides with Qt Widgets today: the plain message box, and a
// stand-in for the login dialog that ends the run cleanly until the real dialog is plugged in.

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

// Reports that this version has no login dialog yet and leaves the player logged off.
class MissingLoginStep final : public startup::ILoginStep {
public:
    void SetDefaultLanguage(std::int32_t languageId) override { languageId_ = languageId; }
    void DoModal() override;
    bool IsLoggedOn() const override { return false; }

private:
    std::int32_t languageId_ = -1;
    app::CTraceLogger logger_;
};

} // namespace start
