#include "Vantory_Server/ui/Card.hpp"

#include "Vantory_Server/ui/ContinuousCorners.hpp"
#include "Vantory_Server/ui/Theme.hpp"

#include <QPainter>
#include <QVBoxLayout>

namespace quillmoor {

Card::Card(QWidget* content, int padding, bool fillsHeight, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("card"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(0);
    // A card taller than its content keeps a rigid content at the top; content that can grow fills it.
    const bool growsTall = content->sizePolicy().verticalPolicy() & QSizePolicy::ExpandFlag;
    layout->addWidget(content, 0, fillsHeight && !growsTall ? Qt::AlignTop : Qt::Alignment());
    setSizePolicy(QSizePolicy::Expanding, fillsHeight ? QSizePolicy::Expanding : QSizePolicy::Maximum);
}

void Card::paintEvent(QPaintEvent*) {
    constexpr qreal radius = 12;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(ContinuousCorners::path(rect(), radius), Theme::cardFill());
    painter.strokePath(ContinuousCorners::strokePath(rect(), radius), QPen(Theme::cardStroke(), 1));
}

} // namespace quillmoor
