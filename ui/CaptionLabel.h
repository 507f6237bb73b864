#pragma once
// Self-drawn static text in the skin's colours and font, optionally transparent over the dialog, and the
// caption label that can carry a web link opened by a click, by Space or Enter, or by a screen reader.

#include "ui/Accessible.h"

#include <QLabel>
#include <functional>
#include <string>
#include <string_view>

namespace ui {

// What the label kinds share: the look and the painting. It is a label to assistive technology, with its
// text as its name, and names the control it is the buddy of.
class CSkinLabel : public QLabel {
public:
    explicit CSkinLabel(QWidget* parent = nullptr);

    void SetTextColour(const QColor& colour);
    void SetBackColour(const QColor& colour);
    // A transparent label leaves its background to the dialog behind it.
    void SetTransparent(bool transparent);
    void SetPointSize(int points);
    void SetFaceName(std::u16string_view face);
    void SetBold(bool bold);
    void SetUnderline(bool underline);
    // Qt alignment and text flags for the text rectangle; 0 is top-left, line breaks kept, no word wrap.
    void SetDrawFlags(int flags);
    void SetText(std::u16string_view text);
    void SetText(const QString& text);

    const QString& Text() const { return text_; }
    QColor TextColour() const { return textColour_; }
    QColor BackColour() const { return backColour_; }
    bool Transparent() const { return transparent_; }
    int PointSize() const { return points_; }
    const QString& FaceName() const { return face_; }
    bool Bold() const { return bold_; }
    bool Underline() const { return underline_; }
    int DrawFlags() const { return flags_; }
    QFont LabelFont() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void Redraw();
    // Labels that act take the focus and draw the focus mark while they hold it.
    void SetActsOnKeys(bool acts);

private:
    QColor textColour_;
    QColor backColour_;
    bool transparent_ = false;
    int points_ = 0;
    QString face_ = QStringLiteral("Null");
    bool bold_ = false;
    bool underline_ = false;
    int flags_ = 0;
    QString text_;
};

class CCaptionLabel : public CSkinLabel, public CActivatable {
public:
    explicit CCaptionLabel(QWidget* parent = nullptr);

    // How a link is opened; the player's browser (web addresses only) unless a test records it.
    using LinkOpener = std::function<void(const std::u16string& link)>;
    void SetLinkOpener(LinkOpener opener);
    void SetLink(std::u16string_view link);
    const std::u16string& Link() const { return link_; }

    // CActivatable: opens the link.
    bool CanActivate() const override { return !link_.empty() && opener_ != nullptr; }
    void Activate() override;
    QAccessible::Role ActiveRole() const override { return QAccessible::Link; }
    QString SpokenText() const override { return Text(); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::u16string link_;
    LinkOpener opener_;
};

} // namespace ui
