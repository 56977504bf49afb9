#pragma once

#include "Vantory_Server/ui/Tint.hpp"

#include <QAbstractButton>
#include <QVariantAnimation>

namespace quillmoor {

/// An on/off switch: a white knob on a rounded track that fills with the tint when on. Its label is not shown;
/// it serves as the accessible name. A click or the space bar slides the knob; `setChecked` places it at once.
class SwitchToggle final : public QAbstractButton {
public:
    enum class Size { regular, small };

    SwitchToggle(const QString& label, Tint tint, Size size = Size::regular, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;
    void checkStateSet() override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QSizeF trackSize() const;

    Tint tint_;
    Size size_;
    /// Where the knob is: 0 at the off end, 1 at the on end.
    qreal position_ = 0;
    /// True while a click's own state change runs: the slide, not the state change, moves the knob then.
    bool clicking_ = false;
    /// The focus ring shows only when the keyboard brought the focus, not when a window hands it out.
    bool keyboardFocus_ = false;
    QVariantAnimation slide_;
};

} // namespace quillmoor
