#include "Vantory_Server/ui/SymbolIcon.hpp"
#include "Vantory_Server/ui/Theme.hpp"
#include "Vantory_Server/ui/ViewTexts.hpp"
#include "Vantory_Server/ui/tests/UiTestSupport.hpp"

#include <QPainter>

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

/// Every symbol the windows name: the platforms', the panels', the pairing page's, the settings tabs', and
/// the badge's glyph.
const char* const windowSymbols[] = {
    "ipad",     "iphone",    "laptopcomputer",           "pc",    "globe",   "arrow.clockwise", "qrcode",
    "sparkles", "checkmark", "exclamationmark.triangle", "clock", "network", "display",         "film",
    "AppGlyph"};

struct Ink {
    int pixels = 0;
    int offTint = 0;
};

/// How much of `image` is drawn, and how many of its solid pixels are not `tint`.
Ink inkOf(const QImage& drawn, const QColor& tint) {
    const QImage image = drawn.convertToFormat(QImage::Format_ARGB32);
    Ink ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            if (colour.alpha() == 0) continue;
            ++ink.pixels;
            if (colour.alpha() > 128 && !test::near(colour, tint, 2)) ++ink.offTint;
        }
    return ink;
}

class WindowSymbol : public ::testing::TestWithParam<const char*> {};

TEST_P(WindowSymbol, IsDrawnAsATemplateInItsTint) {
    const QString name = QString::fromLatin1(GetParam());
    ASSERT_TRUE(SymbolIcon::exists(name));
    const QIcon icon = SymbolIcon::make(name, Tint::negative);
    ASSERT_FALSE(icon.isNull());
    const QPixmap pixmap = icon.pixmap(QSize(32, 32));
    ASSERT_EQ(pixmap.size(), QSize(32, 32));
    const Ink ink = inkOf(pixmap.toImage(), Theme::negative());
    EXPECT_GT(ink.pixels, 32 * 32 / 12) << "a visible symbol";
    EXPECT_LT(ink.pixels, 32 * 32 * 3 / 4) << "a symbol, not a filled square";
    EXPECT_EQ(ink.offTint, 0);

    QImage canvas(48, 24, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    SymbolIcon::paint(painter, QRectF(0, 0, 48, 24), name, Qt::white);
    painter.end();
    const Ink painted = inkOf(canvas, Qt::white);
    EXPECT_GT(painted.pixels, 24 * 24 / 12);
    EXPECT_EQ(painted.offTint, 0);
    for (int y = 0; y < 24; ++y) {
        EXPECT_EQ(canvas.pixelColor(5, y).alpha(), 0) << "a square symbol centred in a wide rectangle";
        EXPECT_EQ(canvas.pixelColor(42, y).alpha(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Artwork, WindowSymbol, ::testing::ValuesIn(windowSymbols), [](const auto& info) {
    std::string name = info.param;
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
});

TEST(SymbolIcon, EveryPlatformSymbolHasArtworkAndUnknownNamesDrawNothing) {
    for (const char* platform : {"iPadOS", "iOS", "macOS", "Windows", "web", "anything"})
        EXPECT_TRUE(SymbolIcon::exists(QString::fromStdString(platformSymbol(std::string(platform))))) << platform;
    EXPECT_FALSE(SymbolIcon::exists(QStringLiteral("no.such.symbol")));
    EXPECT_TRUE(SymbolIcon::make(QStringLiteral("no.such.symbol")).isNull());
    QImage canvas(16, 16, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    SymbolIcon::paint(painter, QRectF(0, 0, 16, 16), QStringLiteral("no.such.symbol"), Qt::black);
    painter.end();
    EXPECT_EQ(inkOf(canvas, Qt::black).pixels, 0);
}

TEST(SymbolIcon, UntintedIconsFollowThePalettesTextColour) {
    const QIcon icon = SymbolIcon::make(QStringLiteral("checkmark"));
    EXPECT_EQ(inkOf(icon.pixmap(QSize(24, 24)).toImage(), test::lightPalette().color(QPalette::WindowText)).offTint,
              0);
    test::PaletteScope dark(test::darkPalette());
    EXPECT_EQ(inkOf(icon.pixmap(QSize(24, 24)).toImage(), test::darkPalette().color(QPalette::WindowText)).offTint,
              0);
    const QImage disabled = icon.pixmap(QSize(24, 24), QIcon::Disabled).toImage();
    int strongest = 0;
    for (int y = 0; y < disabled.height(); ++y)
        for (int x = 0; x < disabled.width(); ++x)
            strongest = std::max(strongest, disabled.pixelColor(x, y).alpha());
    EXPECT_NEAR(strongest, 0.35 * 255, 2) << "a disabled icon is faded";
}

} // namespace
} // namespace quillmoor
