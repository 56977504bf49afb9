#include "Vantory_Server/ui/AppBadge.hpp"
#include "Vantory_Server/ui/Card.hpp"
#include "Vantory_Server/ui/IconButton.hpp"
#include "Vantory_Server/ui/OutlineButton.hpp"
#include "Vantory_Server/ui/SectionLabel.hpp"
#include "Vantory_Server/ui/StatusDot.hpp"
#include "Vantory_Server/ui/SwitchToggle.hpp"
#include "Vantory_Server/ui/SystemColors.hpp"
#include "Vantory_Server/ui/Theme.hpp"
#include "Vantory_Server/ui/Tint.hpp"
#include "Vantory_Server/ui/tests/UiTestSupport.hpp"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace quillmoor {
namespace {

using test::grabOf;
using test::near;
using test::over;

TEST(Theme, BrandColoursAreFixedAndSystemColoursFollowThePalette) {
    EXPECT_TRUE(near(Theme::accent(), QColor(41, 92, 217), 1));
    EXPECT_TRUE(near(Theme::positive(), QColor(31, 140, 77), 1));
    EXPECT_TRUE(near(Theme::negative(), QColor(191, 41, 33), 1));
    EXPECT_TRUE(near(Theme::accentWash(), Theme::accent(), 0));
    EXPECT_NEAR(Theme::accentWash().alphaF(), 0.1, 0.01);

    const struct {
        QPalette palette;
        QColor field, window;
    } appearances[] = {{test::lightPalette(), Qt::white, QColor(0xf2, 0xf2, 0xf3)},
                       {test::darkPalette(), QColor(0x2a, 0x2a, 0x2c), QColor(0x1e, 0x1e, 0x1e)}};
    for (const auto& appearance : appearances) {
        test::PaletteScope scope(appearance.palette);
        EXPECT_EQ(Theme::cardFill(), appearance.field);
        EXPECT_EQ(Theme::windowFill(), appearance.window);
        EXPECT_TRUE(near(Theme::cardStroke(), appearance.palette.color(QPalette::WindowText), 0));
        EXPECT_NEAR(Theme::cardStroke().alphaF(), SystemColors::separator().alphaF() * 0.6, 0.01);
        EXPECT_TRUE(near(Theme::accent(), QColor(41, 92, 217), 1)) << "fixed in every appearance";
    }
}

double relativeLuminance(const QColor& colour) {
    auto linear = [](double channel) {
        return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double first = relativeLuminance(a), second = relativeLuminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

// Red text that no rule colours is the brand's negative colour where that can be read, and a lighter red on a
// dark palette, where the negative colour (kept wherever it is prescribed) cannot.
TEST(Tint, AlertTextStaysReadableOnEitherPalette) {
    for (const QPalette& palette : {test::lightPalette(), test::darkPalette()}) {
        test::PaletteScope scope(palette);
        for (const QColor& background : {Theme::windowFill(), Theme::cardFill()})
            EXPECT_GE(contrast(tintColor(Tint::alert), background), 4.5) << background.name().toStdString();
        EXPECT_TRUE(near(Theme::negative(), QColor(191, 41, 33), 1)) << "the prescribed colour is kept";
    }
    EXPECT_EQ(tintColor(Tint::alert), Theme::negative()) << "on the light palette";
}

/// A rigid block of content of a known size.
QWidget* block(int width, int height) {
    auto* content = new QWidget;
    content->setFixedSize(width, height);
    return content;
}

TEST(Card, SpansTheOfferedWidthAndKeepsItsContentsHeightUnlessItFillsTheHeight) {
    for (const bool fillsHeight : {false, true}) {
        QWidget window;
        window.resize(400, 300);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        QWidget* content = block(120, 40);
        auto* card = new Card(content, 16, fillsHeight);
        layout->addWidget(card);
        grabOf(window);

        EXPECT_EQ(card->width(), 400) << fillsHeight;
        EXPECT_EQ(card->height(), fillsHeight ? 300 : 40 + 2 * 16);
        EXPECT_EQ(content->geometry(), QRect(16, 16, 120, 40)) << "top-leading, padded";
    }
}

TEST(Card, DrawsTheCardFillInsideAFaintOutlineWithRoundedCorners) {
    Card card(block(200, 80), 16);
    const QImage image = grabOf(card);
    const QColor window = Theme::windowFill();
    EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), Theme::cardFill());
    EXPECT_TRUE(near(image.pixelColor(0, 0), window)) << "the corner is cut away";
    EXPECT_TRUE(near(image.pixelColor(image.width() / 2, 0), over(Theme::cardStroke(), Theme::cardFill()), 4))
        << "a one-point outline along the edge";
}

TEST(SectionLabel, ShowsItsTextInSpacedSemiboldCapitalsInTheSecondaryColour) {
    SectionLabel label(QStringLiteral("This Mac"));
    grabOf(label);
    EXPECT_EQ(label.text(), QStringLiteral("THIS MAC"));
    EXPECT_EQ(label.font().pixelSize(), 11);
    EXPECT_EQ(label.font().weight(), QFont::DemiBold);
    EXPECT_NEAR(label.font().letterSpacing(), 0.8, 0.01);
    EXPECT_EQ(label.font().letterSpacingType(), QFont::AbsoluteSpacing);
    EXPECT_TRUE(near(label.palette().color(label.foregroundRole()), SystemColors::secondaryLabel(), 0));
}

TEST(SectionLabel, FollowsTheDesktopIntoTheDarkAppearance) {
    SectionLabel label(QStringLiteral("Server"));
    grabOf(label);
    const QColor light = label.palette().color(label.foregroundRole());
    test::PaletteScope dark(test::darkPalette());
    QApplication::processEvents();
    const QColor now = label.palette().color(label.foregroundRole());
    EXPECT_FALSE(near(now, light));
    EXPECT_TRUE(near(now, SystemColors::secondaryLabel(), 0));
    EXPECT_GT(now.lightness(), 200) << "light text on the dark palette";
}

TEST(StatusDot, IsAnEightPointCircleInItsTint) {
    StatusDot dot(Tint::positive);
    EXPECT_EQ(dot.size(), QSize(8, 8));
    EXPECT_TRUE(near(grabOf(dot).pixelColor(4, 4), Theme::positive()));
    dot.setTint(Tint::negative);
    EXPECT_TRUE(near(grabOf(dot).pixelColor(4, 4), Theme::negative()));
    EXPECT_TRUE(near(grabOf(dot).pixelColor(0, 0), Theme::windowFill(), 40)) << "round, not square";
}

TEST(AppBadge, IsABlueGradientSquareWithTheWhiteGlyphInset) {
    for (const int size : {40, 44, 128}) {
        AppBadge badge(size);
        const QImage image = grabOf(badge);
        ASSERT_EQ(image.size(), QSize(size, size));
        // Just inside the top and bottom edges, beside the inset glyph, the gradient's two ends show.
        EXPECT_TRUE(near(image.pixelColor(size / 2, 1), QColor(59, 115, 240), 6)) << size;
        EXPECT_TRUE(near(image.pixelColor(size / 2, size - 2), QColor(33, 74, 186), 6)) << size;
        EXPECT_TRUE(near(image.pixelColor(0, 0), Theme::windowFill())) << "continuous corners";
        int white = 0;
        const int inset = size / 5;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                if (near(image.pixelColor(x, y), Qt::white, 8)) {
                    ++white;
                    EXPECT_TRUE(x >= inset - 1 && x <= size - inset && y >= inset - 1 && y <= size - inset)
                        << "glyph outside its inset at " << x << "," << y;
                }
        EXPECT_GT(white, size * size / 40) << "the glyph is drawn";
    }
}

TEST(SwitchToggle, AClickOrTheSpaceBarTurnsItAndItFillsWithItsTintWhenOn) {
    SwitchToggle toggle(QStringLiteral("Accept connections"), Tint::positive);
    QSignalSpy toggled(&toggle, &QAbstractButton::toggled);
    EXPECT_EQ(toggle.accessibleName(), QStringLiteral("Accept connections"));
    EXPECT_TRUE(toggle.text().isEmpty()) << "the label is hidden";

    const QImage off = grabOf(toggle);
    const QPoint trackLeft(toggle.width() / 2 - 12, toggle.height() / 2);
    const QPoint trackRight(toggle.width() / 2 + 12, toggle.height() / 2);
    EXPECT_FALSE(near(off.pixelColor(trackLeft), Theme::positive(), 30));
    EXPECT_TRUE(near(off.pixelColor(trackLeft), Qt::white, 2)) << "the knob rests at the left";

    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_TRUE(toggle.isChecked());
    QTest::keyClick(&toggle, Qt::Key_Space);
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_EQ(toggled.count(), 2);

    toggle.setChecked(true);
    const QImage on = grabOf(toggle);
    EXPECT_TRUE(near(on.pixelColor(trackLeft), Theme::positive(), 2)) << "placed at once, no slide";
    EXPECT_TRUE(near(on.pixelColor(trackRight), Qt::white, 2)) << "the knob rests at the right";
}

TEST(SwitchToggle, ComesInTheRegularAndTheSmallControlSize) {
    SwitchToggle regular(QStringLiteral("a"), Tint::positive);
    SwitchToggle small(QStringLiteral("b"), Tint::positive, SwitchToggle::Size::small);
    EXPECT_GT(regular.sizeHint().width(), small.sizeHint().width());
    EXPECT_GT(regular.sizeHint().height(), small.sizeHint().height());
    EXPECT_GE(small.sizeHint().height(), 18);
}

TEST(OutlineButton, TakesItsTintAndPaddingAndFadesWhilePressed) {
    const struct {
        Tint tint;
        QColor colour;
    } tints[] = {{Tint::negative, Theme::negative()},
                 {Tint::accent, Theme::accent()},
                 {Tint::primary, SystemColors::label()}};
    for (const auto& [tint, colour] : tints) {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto& button = *new OutlineButton(QStringLiteral("End"), tint);
        layout->addWidget(&button);
        const QImage up = grabOf(button);
        EXPECT_TRUE(near(button.palette().color(QPalette::ButtonText), colour, 0));
        EXPECT_EQ(button.font().pixelSize(), 13);
        EXPECT_EQ(button.font().weight(), QFont::Medium);
        // The label padded 12 and 6 inside the outline, with no style's minimum width added.
        const QFontMetrics metrics(button.font());
        EXPECT_NEAR(button.width(), metrics.horizontalAdvance(button.text()) + 24, 3);
        EXPECT_NEAR(button.height(), metrics.height() + 12, 3);

        const QPoint inside(3, button.height() / 2);
        EXPECT_EQ(up.pixelColor(inside), Theme::cardFill());
        button.setDown(true);
        const QImage down = grabOf(window);
        EXPECT_TRUE(near(down.pixelColor(inside),
                         over(SystemColors::withOpacity(Theme::cardFill(), 0.6), Theme::windowFill())))
            << down.pixelColor(inside).name().toStdString();
        EXPECT_TRUE(near(button.palette().color(QPalette::ButtonText), colour, 0));
    }
}

TEST(OutlineButton, ChangesItsTintInPlace) {
    OutlineButton button(QStringLiteral("arrow.clockwise"), QStringLiteral("New code"), Tint::primary);
    grabOf(button);
    EXPECT_FALSE(button.icon().isNull());
    button.setTint(Tint::negative);
    EXPECT_TRUE(near(button.palette().color(QPalette::ButtonText), Theme::negative(), 0));
    EXPECT_EQ(button.tint(), Tint::negative);
}

TEST(KitStyle, OnlyAFocusTheKeyboardMovedShowsTheRing) {
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* outline = new OutlineButton(QStringLiteral("Remove"), Tint::primary);
    auto* icon = new IconButton(QStringLiteral("qrcode"), QStringLiteral("Show QR code"));
    layout->addWidget(outline);
    layout->addWidget(icon);
    grabOf(window);
    const QColor ring = QApplication::palette().color(QPalette::Highlight);
    const auto edge = [&](QWidget* button) {
        return grabOf(window).pixelColor(button->mapTo(&window, QPoint(button->width() / 2, 0)));
    };
    const struct {
        QWidget* button;
        Qt::FocusReason reason;
        bool ringed;
    } steps[] = {{outline, Qt::ActiveWindowFocusReason, false}, {icon, Qt::TabFocusReason, true},
                 {outline, Qt::BacktabFocusReason, true},       {icon, Qt::MouseFocusReason, false},
                 {outline, Qt::OtherFocusReason, false}};
    for (const auto& [button, reason, ringed] : steps) {
        button->setFocus(reason);
        ASSERT_TRUE(button->hasFocus());
        EXPECT_EQ(near(edge(button), ring, 40), ringed) << reason;
        EXPECT_FALSE(near(edge(button == outline ? static_cast<QWidget*>(icon) : outline), ring, 40))
            << "the ring leaves with the focus";
    }
}

TEST(IconButton, IsAThirtyTwoPointSquareWithItsSymbolAndTooltip) {
    IconButton button(QStringLiteral("arrow.clockwise"), QStringLiteral("New code"));
    const QImage image = grabOf(button);
    EXPECT_EQ(button.size(), QSize(32, 32));
    EXPECT_EQ(button.toolTip(), QStringLiteral("New code"));
    EXPECT_EQ(button.accessibleName(), QStringLiteral("New code"));
    EXPECT_EQ(image.pixelColor(4, 16), Theme::cardFill());
    int ink = 0;
    for (int y = 8; y < 24; ++y)
        for (int x = 8; x < 24; ++x)
            if (image.pixelColor(x, y).lightness() < 120) ++ink;
    EXPECT_GT(ink, 12) << "the symbol in the label colour";
}

} // namespace
} // namespace quillmoor
