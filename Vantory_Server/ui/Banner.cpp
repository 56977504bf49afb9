#include "Vantory_Server/ui/Banner.hpp"

#include "Vantory_Server/ui/ContinuousCorners.hpp"
#include "Vantory_Server/ui/Fonts.hpp"
#include "Vantory_Server/ui/KitStyle.hpp"
#include "Vantory_Server/ui/SymbolTile.hpp"
#include "Vantory_Server/ui/SystemColors.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace quillmoor {

Banner::Banner(const QString& symbol, Tint tint, const QString& title, const QString& detail, QWidget* parent)
    : QWidget(parent), tint_(tint), detail_(new QLabel(detail)) {
    setObjectName(QStringLiteral("banner"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(14);
    row->addWidget(new SymbolTile(symbol, tint, 36, 16, SymbolTile::Backing::cardFill), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* heading = new QLabel(title);
    heading->setObjectName(QStringLiteral("bannerTitle"));
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(Fonts::system(14, QFont::DemiBold));
    detail_->setObjectName(QStringLiteral("bannerDetail"));
    detail_->setTextFormat(Qt::PlainText);
    detail_->setFont(Fonts::system(13));
    detail_->setWordWrap(true);
    KitStyle::setTint(detail_, Tint::secondary);
    texts->addWidget(heading);
    texts->addWidget(detail_);
    texts->addStretch();
    row->addLayout(texts, 1);
}

void Banner::setDetail(const QString& detail) { detail_->setText(detail); }

QString Banner::detail() const { return detail_->text(); }

void Banner::paintEvent(QPaintEvent*) {
    constexpr qreal radius = 12;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor tint = tintColor(tint_);
    painter.fillPath(ContinuousCorners::path(rect(), radius), SystemColors::withOpacity(tint, 0.08));
    painter.strokePath(ContinuousCorners::strokePath(rect(), radius), QPen(SystemColors::withOpacity(tint, 0.3), 1));
}

} // namespace quillmoor
