#include "Vantory_Server/ui/ShrinkingLabel.hpp"

#include <QFontMetricsF>
#include <QResizeEvent>

#include <cmath>

namespace quillmoor {
namespace {

/// The smallest pixel size `font` may take.
int smallestSize(const QFont& font, qreal minimumScale) {
    return static_cast<int>(std::ceil(font.pixelSize() * minimumScale));
}

} // namespace

ShrinkingLabel::ShrinkingLabel(const QString& text, const QFont& font, qreal minimumScale, QWidget* parent)
    : QLabel(parent), fullFont_(font), minimumScale_(minimumScale) {
    setObjectName(QStringLiteral("shrinkingLabel"));
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFullText(text);
}

void ShrinkingLabel::setFullText(const QString& text) {
    if (text == fullText_ && !QLabel::text().isEmpty()) return;
    fullText_ = text;
    setAccessibleName(text);
    updateGeometry();
    fit();
}

QSize ShrinkingLabel::sizeHint() const {
    const QFontMetricsF metrics(fullFont_);
    const QMargins margins = contentsMargins();
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(fullText_))) + margins.left() + margins.right() + 1,
            static_cast<int>(std::ceil(metrics.height())) + margins.top() + margins.bottom()};
}

QSize ShrinkingLabel::minimumSizeHint() const {
    QFont smallest = fullFont_;
    smallest.setPixelSize(smallestSize(fullFont_, minimumScale_));
    // Room for a letter and the ellipsis at the smallest size: below that the text would be only dots.
    return {QFontMetrics(smallest).horizontalAdvance(QStringLiteral("W…")), sizeHint().height()};
}

void ShrinkingLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit();
}

void ShrinkingLabel::fit() {
    const int width = contentsRect().width();
    const int smallest = smallestSize(fullFont_, minimumScale_);
    QFont shown = fullFont_;
    while (shown.pixelSize() > smallest && QFontMetricsF(shown).horizontalAdvance(fullText_) > width)
        shown.setPixelSize(shown.pixelSize() - 1);
    setFont(shown);
    const QString text = QFontMetrics(shown).elidedText(fullText_, Qt::ElideRight, width);
    if (text != QLabel::text()) setText(text);
    setToolTip(text == fullText_ ? QString() : fullText_);
}

} // namespace quillmoor
