#include "Vantory_Server/ui/tests/UiTestSupport.hpp"

#include <QAccessible>
#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>

namespace quillmoor::test {

QPalette lightPalette() {
    QPalette palette(QColor(0xfb, 0xfb, 0xfb), QColor(0xf2, 0xf2, 0xf3));
    palette.setColor(QPalette::WindowText, QColor(0x1d, 0x1d, 0x1f));
    palette.setColor(QPalette::Text, QColor(0x1d, 0x1d, 0x1f));
    palette.setColor(QPalette::ButtonText, QColor(0x1d, 0x1d, 0x1f));
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Highlight, QColor(0x29, 0x5c, 0xd9));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    return palette;
}

QPalette darkPalette() {
    QPalette palette(QColor(0x3a, 0x3a, 0x3c), QColor(0x1e, 0x1e, 0x1e));
    palette.setColor(QPalette::WindowText, QColor(0xf2, 0xf2, 0xf2));
    palette.setColor(QPalette::Text, QColor(0xf2, 0xf2, 0xf2));
    palette.setColor(QPalette::ButtonText, QColor(0xf2, 0xf2, 0xf2));
    palette.setColor(QPalette::Base, QColor(0x2a, 0x2a, 0x2c));
    palette.setColor(QPalette::Highlight, QColor(0x3d, 0x7b, 0xf0));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    return palette;
}

PaletteScope::PaletteScope(const QPalette& palette) { QApplication::setPalette(palette); }

PaletteScope::~PaletteScope() { QApplication::setPalette(lightPalette()); }

std::filesystem::path screenshotFolder() {
    const std::filesystem::path folder(QUILLMOOR_SCREENSHOT_DIR);
    std::filesystem::create_directories(folder);
    return folder;
}

QImage grabOf(QWidget& widget) {
    widget.ensurePolished();
    if (!widget.testAttribute(Qt::WA_Resized)) widget.adjustSize();
    widget.show();
    QApplication::processEvents();
    return widget.grab().toImage();
}

QImage saveGrab(QWidget& widget, const QString& name, std::filesystem::path* path) {
    const QImage image = grabOf(widget);
    const std::filesystem::path file = screenshotFolder() / (name.toStdString() + ".png");
    EXPECT_TRUE(image.save(QString::fromStdString(file.string()), "PNG")) << file;
    if (path) *path = file;
    return image;
}

DecodedQRCode decodeQRCode(const std::filesystem::path& path) {
    DecodedQRCode decoded;
    const std::string command = "zbarimg --raw -q -Sbinary '" + path.string() + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return decoded;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) decoded.text.append(buffer, n);
    const int status = ::pclose(pipe);
    decoded.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return decoded;
}

std::vector<QAccessibleInterface*> accessibleElements(QWidget& root) {
    std::vector<QAccessibleInterface*> found;
    std::vector<QAccessibleInterface*> pending{QAccessible::queryAccessibleInterface(&root)};
    while (!pending.empty()) {
        QAccessibleInterface* element = pending.back();
        pending.pop_back();
        if (!element) continue;
        found.push_back(element);
        for (int index = element->childCount() - 1; index >= 0; --index) pending.push_back(element->child(index));
    }
    return found;
}

QColor over(const QColor& colour, const QColor& background) {
    const qreal a = colour.alphaF();
    return QColor::fromRgbF(colour.redF() * a + background.redF() * (1 - a),
                            colour.greenF() * a + background.greenF() * (1 - a),
                            colour.blueF() * a + background.blueF() * (1 - a));
}

bool near(QColor a, QColor b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace quillmoor::test
