#pragma once

#include "Vantory_Server/ui/Tint.hpp"

#include <QPushButton>

namespace quillmoor {

/// A secondary action: the label, 13-point medium in the tint, on the card fill in a rounded outline; drawn
/// faded while pressed. An optional symbol stands before the text in the same tint.
class OutlineButton final : public QPushButton {
public:
    OutlineButton(const QString& text, Tint tint, QWidget* parent = nullptr);
    OutlineButton(const QString& symbol, const QString& text, Tint tint, QWidget* parent = nullptr);

    Tint tint() const { return tint_; }
    void setTint(Tint tint);

private:
    QString symbol_;
    Tint tint_;
};

} // namespace quillmoor
