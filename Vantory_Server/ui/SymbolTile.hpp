#pragma once

#include "Vantory_Server/ui/Tint.hpp"

#include <QWidget>

namespace quillmoor {

/// A symbol centred on a small rounded square: the icon at the head of session cards, banners and device
/// rows.
class SymbolTile final : public QWidget {
public:
    /// What the square is filled with: the card fill, or a faint grey that sits on a card.
    enum class Backing { cardFill, faint };

    SymbolTile(const QString& symbol, Tint tint, int side, int symbolSize, Backing backing,
               QWidget* parent = nullptr);

    const QString& symbol() const { return symbol_; }
    void setSymbol(const QString& symbol);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    Tint tint_;
    int symbolSize_;
    Backing backing_;
};

} // namespace quillmoor
