#include "Vantory_Server/ui/QRCodeView.hpp"

#include "Vantory_Server/ui/ContinuousCorners.hpp"
#include "Vantory_Server/ui/QRCodeImage.hpp"
#include "Vantory_Server/ui/SymbolIcon.hpp"
#include "Vantory_Server/ui/Theme.hpp"

#include <QAccessibleWidget>
#include <QPainter>

namespace quillmoor {
namespace {

constexpr int codeSide = 176;
constexpr int padding = 12;
constexpr qreal cornerRadius = 12;
constexpr int placeholderPadding = 20;
/// Pixels per module of the code image: enough that a nearest-neighbour fit to the square is sharp on any
/// screen.
constexpr int moduleScale = 12;

// A screen reader takes the code for what it is, a picture; a plain widget would be an unnamed filler to it.
QAccessibleInterface* qrCodePicture(const QString&, QObject* object) {
    auto* view = dynamic_cast<QRCodeView*>(object);
    return view ? new QAccessibleWidget(view, QAccessible::Graphic) : nullptr;
}

} // namespace

QRCodeView::QRCodeView(QWidget* parent) : QWidget(parent) {
    [[maybe_unused]] static const bool pictureRole = (QAccessible::installFactory(qrCodePicture), true);
    setObjectName(QStringLiteral("qrCode"));
    // A screen reader names the picture, which has no text of its own.
    setAccessibleName(QStringLiteral("Pairing QR code"));
    setFixedSize(codeSide + 2 * padding, codeSide + 2 * padding);
}

void QRCodeView::setText(const std::optional<std::string>& text) {
    if (text == text_) return;
    text_ = text;
    code_ = text_ ? QRCodeImage::make(*text_, moduleScale) : std::nullopt;
    update();
}

void QRCodeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(ContinuousCorners::path(rect(), cornerRadius), Qt::white);
    painter.strokePath(ContinuousCorners::strokePath(rect(), cornerRadius), QPen(Theme::cardStroke(), 1));
    const QRect square(padding, padding, codeSide, codeSide);
    if (!code_) {
        const int inset = placeholderPadding;
        SymbolIcon::paint(painter, square.adjusted(inset, inset, -inset, -inset), QStringLiteral("qrcode"),
                          QColor::fromRgbF(0, 0, 0, 0.08f));
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(square, *code_);
}

} // namespace quillmoor
