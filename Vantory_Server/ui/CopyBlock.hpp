#pragma once

#include <QWidget>

class QPushButton;

namespace quillmoor {

/// A captioned text to be copied: the title, and under it the text in small monospaced type, selectable and
/// wrapped anywhere, beside a "Copy" button on a rounded text-background box. The button copies the text
/// concealed (it is a secret: a token or a command carrying one) and then reads "Copied" for as long as the
/// block is shown. `what` the text is names the text and its button to a screen reader ("Token", "Copy token"), so
/// that a list of the window's controls tells two blocks apart.
class CopyBlock final : public QWidget {
public:
    CopyBlock(const QString& title, const QString& what, const QString& text, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    QPushButton* button() const { return button_; }

private:
    void copy();

    QString text_;
    QPushButton* button_;
};

} // namespace quillmoor
