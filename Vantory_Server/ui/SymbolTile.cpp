#include "Vantory_Server/ui/SymbolTile.hpp"

#include "Vantory_Server/ui/ContinuousCorners.hpp"
#include "Vantory_Server/ui/SymbolIcon.hpp"
#include "Vantory_Server/ui/SystemColors.hpp"
#include "Vantory_Server/ui/Theme.hpp"

#include <QPainter>

namespace quillmoor {

SymbolTile::SymbolTile(const QString& symbol, Tint tint, int side, int symbolSize, Backing backing,
                       QWidget* parent)
    : QWidget(parent), symbol_(symbol), tint_(tint), symbolSize_(symbolSize), backing_(backing) {
    setObjectName(QStringLiteral("symbolTile"));
    setFixedSize(side, side);
}

void SymbolTile::setSymbol(const QString& symbol) {
    if (symbol == symbol_) return;
    symbol_ = symbol;
    update();
}

void SymbolTile::paintEvent(QPaintEvent*) {
    constexpr qreal radius = 8;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor fill = backing_ == Backing::cardFill
                            ? Theme::cardFill()
                            : SystemColors::withOpacity(SystemColors::quaternaryLabel(), 0.5);
    painter.fillPath(ContinuousCorners::path(rect(), radius), fill);
    QRectF symbolRect(0, 0, symbolSize_, symbolSize_);
    symbolRect.moveCenter(QRectF(rect()).center());
    SymbolIcon::paint(painter, symbolRect, symbol_, tintColor(tint_));
}

} // namespace quillmoor
