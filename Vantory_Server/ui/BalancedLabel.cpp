#include "Vantory_Server/ui/BalancedLabel.hpp"

#include <QPainter>
#include <QStyle>

namespace quillmoor {

namespace {

constexpr int unbounded = 1 << 20;

} // namespace

BalancedLabel::BalancedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) { setWordWrap(true); }

int BalancedLabel::wrappedHeight(int width) const {
    return fontMetrics().boundingRect(QRect(0, 0, width, unbounded), Qt::TextWordWrap, text()).height();
}

// Narrower widths never take fewer lines, so the narrowest that keeps the line count is found by halving.
int BalancedLabel::balancedWidth() const {
    const int full = contentsRect().width();
    const int height = wrappedHeight(full);
    int narrowest = 1;
    int widest = full;
    while (narrowest < widest) {
        const int middle = (narrowest + widest) / 2;
        if (wrappedHeight(middle) > height)
            narrowest = middle + 1;
        else
            widest = middle;
    }
    return widest;
}

// Drawn as the label draws a plain wrapped text, only in a narrower rectangle at the leading edge; its height is
// the label's own, since the line count is the same.
void BalancedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QRect lines = contentsRect();
    lines.setWidth(balancedWidth());
    style()->drawItemText(&painter, lines, int(alignment()) | Qt::TextWordWrap, palette(), isEnabled(), text(),
                          foregroundRole());
}

} // namespace quillmoor
