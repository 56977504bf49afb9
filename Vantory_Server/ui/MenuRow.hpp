#pragma once

#include <QAbstractButton>
#include <QKeySequence>

namespace quillmoor {

/// A row of the menu-bar panel: the title, and at the right the shortcut as the desktop writes it. It fills
/// with the accent while the pointer is over it, as a menu's items do, and its shortcut works in its window.
class MenuRow final : public QAbstractButton {
public:
    MenuRow(const QString& title, const QKeySequence& shortcut, QWidget* parent = nullptr);

    /// The shortcut as shown, e.g. "Ctrl+Q".
    QString shortcutText() const;
    bool isHovered() const { return hovered_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void setHovered(bool hovered);

    QKeySequence shortcut_;
    bool hovered_ = false;
    /// Only a focus the keyboard moved here lights the row: a panel that opens does not pick a row for the user.
    bool keyboardFocus_ = false;
};

} // namespace quillmoor
