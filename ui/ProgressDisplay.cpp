#include "ui/ProgressDisplay.h"

#include "ui/Accessible.h"
#include "ui/ApplyLook.h"
#include "ui/GradientButton.h"

#include <QPainter>
#include <QProgressBar>
#include <algorithm>

namespace ui {

class CProgressDisplay::Frame : public QWidget {
public:
    Frame(QWidget& parent, int width, int height)
        : QWidget(&parent), bar_(this), firstSpoken_(this), secondSpoken_(this) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        resize(width, height);
        bar_.setRange(0, 100);
        bar_.setValue(0);
        bar_.setTextVisible(false);
        bar_.setGeometry(BarRect(width, height));
        const QRect bar = bar_.geometry();
        firstSpoken_.setGeometry(0, 0, width, bar.top());
        secondSpoken_.setGeometry(0, bar.bottom() + 1, width, height - bar.bottom() - 1);
        hide();
    }

    QProgressBar& Bar() { return bar_; }
    void SetTexts(const QString& firstText, const QString& secondText) {
        first = firstText;
        second = secondText;
        firstSpoken_.setText(first);
        secondSpoken_.setText(second);
        update();
    }
    QString first;
    QString second;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(236, 233, 216));
        // The dialog-frame edge around the window.
        DrawRaisedEdge(p, rect());
        p.setFont(DefaultGuiFont());
        p.setPen(system_colour::kButtonText);
        const QRect bar = bar_.geometry();
        const int flags = Qt::AlignCenter | Qt::TextSingleLine;
        p.drawText(QRect(0, 0, width(), bar.top()), flags, first);
        // QRect::bottom() is the last row inside the bar, hence the + 1: in a window 100 high the
        // bar covers rows 40 to 59 and this area starts at 60, 40 high.
        p.drawText(QRect(0, bar.bottom() + 1, width(), height() - bar.bottom() - 1), flags, second);
    }

private:
    QProgressBar bar_;
    CSpokenLabel firstSpoken_;
    CSpokenLabel secondSpoken_;
};

CProgressDisplay::Frame* CProgressDisplay::FrameOf() const {
    // The cast holds because Create stores nothing but a Frame in window_; callers test for null
    // first.
    return static_cast<Frame*>(window_.data());
}

bool CProgressDisplay::Create(QWidget& parent, int width, int height) {
    if (window_ != nullptr) {
        return true;
    }
    window_ = new Frame(parent, width, height); // owned by `parent`
    return true;
}

void CProgressDisplay::SetFirstText(std::u16string_view text) {
    if (window_ != nullptr) {
        FrameOf()->SetTexts(FromWide(text), FrameOf()->second);
    }
}

std::u16string ShownPath(std::u16string_view file) {
    std::u16string shown(file);
    std::replace(shown.begin(), shown.end(), u'\\', u'/');
    return shown;
}

void CProgressDisplay::SetFileText(std::u16string_view file) {
    SetFirstText(ShownPath(file));
}

void CProgressDisplay::SetSecondText(std::u16string_view text) {
    if (window_ != nullptr) {
        FrameOf()->SetTexts(FrameOf()->first, FromWide(text));
    }
}

void CProgressDisplay::SetName(std::u16string_view name) {
    if (window_ != nullptr) {
        FrameOf()->Bar().setAccessibleName(FromWide(name));
        FrameOf()->setAccessibleName(FromWide(name));
    }
}

void CProgressDisplay::SetPosition(int percent) {
    if (window_ != nullptr) {
        // QProgressBar ignores a value outside its range: 120 after 70 still shows 70.
        FrameOf()->Bar().setValue(percent);
    }
}

QString CProgressDisplay::FirstText() const {
    return window_ != nullptr ? FrameOf()->first : QString();
}

QString CProgressDisplay::SecondText() const {
    return window_ != nullptr ? FrameOf()->second : QString();
}

int CProgressDisplay::Position() const {
    return window_ != nullptr ? FrameOf()->Bar().value() : 0;
}

} // namespace ui
