#include "Vantory_Server/ui/SymbolIcon.hpp"

#include "Vantory_Server/ui/SystemColors.hpp"

#include <QFile>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <cmath>
#include <map>
#include <memory>

namespace quillmoor {
namespace {

QString resourcePath(const QString& name) { return QStringLiteral(":/symbols/%1.svg").arg(name); }

/// One parsed renderer per symbol, kept for the process: symbols are few and drawn often.
QSvgRenderer* rendererFor(const QString& name) {
    static std::map<QString, std::unique_ptr<QSvgRenderer>> renderers;
    auto found = renderers.find(name);
    if (found == renderers.end()) {
        auto renderer = std::make_unique<QSvgRenderer>(resourcePath(name));
        if (!renderer->isValid()) renderer.reset();
        found = renderers.emplace(name, std::move(renderer)).first;
    }
    return found->second.get();
}

/// The symbol at `pixels` on a transparent image, every drawn pixel recoloured to `color` with its coverage
/// kept as alpha.
QImage templateImage(QSvgRenderer& renderer, QSize pixels, const QColor& color) {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QSizeF art = renderer.viewBoxF().size().scaled(QSizeF(pixels), Qt::KeepAspectRatio);
    renderer.render(&painter,
                    QRectF(QPointF((pixels.width() - art.width()) / 2, (pixels.height() - art.height()) / 2), art));
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    return image;
}

QColor colourFor(Tint tint, QIcon::Mode mode) {
    const QColor colour = tintColor(tint);
    return mode == QIcon::Disabled ? SystemColors::withOpacity(colour, 0.35) : colour;
}

class SymbolIconEngine final : public QIconEngine {
public:
    SymbolIconEngine(QString name, Tint tint) : name_(std::move(name)), tint_(tint) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        SymbolIcon::paint(*painter, rect, name_, colourFor(tint_, mode));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        QSvgRenderer* renderer = rendererFor(name_);
        if (!renderer || size.isEmpty()) return {};
        return QPixmap::fromImage(templateImage(*renderer, size, colourFor(tint_, mode)));
    }

    QIconEngine* clone() const override { return new SymbolIconEngine(name_, tint_); }
    QString iconName() override { return name_; }
    bool isNull() override { return rendererFor(name_) == nullptr; }

private:
    QString name_;
    Tint tint_;
};

} // namespace

bool SymbolIcon::exists(const QString& name) { return QFile::exists(resourcePath(name)); }

QIcon SymbolIcon::make(const QString& name, Tint tint) {
    if (!exists(name)) return {};
    return QIcon(new SymbolIconEngine(name, tint));
}

void SymbolIcon::paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color) {
    QSvgRenderer* renderer = rendererFor(name);
    if (!renderer || rect.isEmpty()) return;
    const qreal scale = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    // Whole device pixels, placed on the pixel grid, so that thin strokes stay sharp.
    const QSize pixels = (renderer->viewBoxF().size().scaled(rect.size(), Qt::KeepAspectRatio) * scale).toSize();
    if (pixels.isEmpty()) return;
    QImage image = templateImage(*renderer, pixels, color);
    image.setDevicePixelRatio(scale);
    const QPointF corner = rect.center() * scale - QPointF(pixels.width(), pixels.height()) / 2;
    painter.drawImage(QPointF(std::round(corner.x()), std::round(corner.y())) / scale, image);
}

} // namespace quillmoor
