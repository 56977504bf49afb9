#include "Vantory_Server/ui/AppBadge.hpp"
#include "Vantory_Server/ui/Card.hpp"
#include "Vantory_Server/ui/Fonts.hpp"
#include "Vantory_Server/ui/IconButton.hpp"
#include "Vantory_Server/ui/KitStyle.hpp"
#include "Vantory_Server/ui/OutlineButton.hpp"
#include "Vantory_Server/ui/ProminentButton.hpp"
#include "Vantory_Server/ui/QRCodeView.hpp"
#include "Vantory_Server/ui/SectionLabel.hpp"
#include "Vantory_Server/ui/StatusDot.hpp"
#include "Vantory_Server/ui/SwitchToggle.hpp"
#include "Vantory_Server/ui/SymbolIcon.hpp"
#include "Vantory_Server/ui/Theme.hpp"
#include "Vantory_Server/ui/ViewTexts.hpp"
#include "Vantory_Server/ui/tests/UiTestSupport.hpp"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

/// Every piece of the kit on one page, laid out roughly as the windows use them, for people to look at.
class Gallery : public QWidget {
public:
    Gallery() {
        setObjectName(QStringLiteral("kitGallery"));
        setAutoFillBackground(true);
        auto* columns = new QHBoxLayout(this);
        columns->setContentsMargins(24, 24, 24, 24);
        columns->setSpacing(28);
        columns->addLayout(sidebarColumn());
        columns->addLayout(controlsColumn());
        columns->addLayout(codeColumn());
    }

private:
    static QLabel* text(const QString& words, QFont font, Tint tint = Tint::primary) {
        auto* label = new QLabel(words);
        label->setObjectName(QStringLiteral("galleryText"));
        label->setFont(font);
        KitStyle::setTint(label, tint);
        return label;
    }

    static QHBoxLayout* row(std::initializer_list<QWidget*> widgets, int spacing = 8) {
        auto* layout = new QHBoxLayout;
        layout->setSpacing(spacing);
        for (QWidget* widget : widgets) layout->addWidget(widget);
        layout->addStretch();
        return layout;
    }

    /// A column of widgets and layouts.
    static QWidget* stack(std::initializer_list<QObject*> items, int spacing) {
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("galleryStack"));
        auto* layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(spacing);
        for (QObject* item : items) {
            if (auto* widget = qobject_cast<QWidget*>(item))
                layout->addWidget(widget);
            else
                layout->addLayout(qobject_cast<QLayout*>(item));
        }
        return box;
    }

    static QHBoxLayout* infoRow(const QString& label, const QString& value) {
        auto* layout = new QHBoxLayout;
        layout->addWidget(text(label, Fonts::system(13), Tint::secondary));
        layout->addStretch();
        layout->addWidget(text(value, Fonts::monospaced(13)));
        return layout;
    }

    static QHBoxLayout* status(Tint tint, const QString& words) {
        auto* layout = new QHBoxLayout;
        layout->setSpacing(6);
        layout->addWidget(new StatusDot(tint));
        layout->addWidget(text(words, Fonts::system(12), tint == Tint::secondary ? Tint::secondary : tint));
        layout->addStretch();
        return layout;
    }

    QVBoxLayout* sidebarColumn() {
        auto* column = new QVBoxLayout;
        column->setSpacing(0);
        auto* header = new QHBoxLayout;
        header->setSpacing(12);
        header->addWidget(new AppBadge(44));
        header->addWidget(stack({(text(QStringLiteral("Vantory"), Fonts::system(17, QFont::DemiBold))),
                                 (text(QStringLiteral("Server · v0.1.0"), Fonts::system(12), Tint::secondary))},
                                2));
        header->addStretch();
        column->addLayout(header);
        column->addSpacing(24);
        column->addWidget(new SectionLabel(QStringLiteral("This Mac")));
        column->addSpacing(8);
        column->addWidget(
            new Card(stack({(text(QStringLiteral("Anna’s Workstation"), Fonts::system(15, QFont::DemiBold))),
                            (infoRow(QStringLiteral("Ethernet"), QStringLiteral("10.0.0.5"))),
                            (infoRow(QStringLiteral("Wi-Fi"), QStringLiteral("192.168.1.20"))),
                            (infoRow(QStringLiteral("Hostname"), QStringLiteral("anna-ws.local")))},
                           10),
                     16));
        column->addSpacing(24);
        column->addWidget(new SectionLabel(QStringLiteral("Server")));
        column->addSpacing(8);
        auto* accept = new QHBoxLayout;
        accept->addWidget(text(QStringLiteral("Accept connections"), Fonts::system(13, QFont::DemiBold)));
        accept->addStretch();
        auto* toggle =
            new SwitchToggle(QStringLiteral("Accept connections"), Tint::positive, SwitchToggle::Size::small);
        toggle->setChecked(true);
        accept->addWidget(toggle);
        column->addWidget(
            new Card(stack({(accept), (status(Tint::positive, QStringLiteral("Listening on port 7377")))}, 6), 16));
        column->addSpacing(24);
        column->addWidget(new SectionLabel(QStringLiteral("Status dots")));
        column->addSpacing(8);
        column->addWidget(new Card(stack({(status(Tint::secondary, QStringLiteral("Stopped"))),
                                          (status(Tint::positive, QStringLiteral("Running"))),
                                          (status(Tint::negative, QStringLiteral("Could not start")))},
                                         8),
                                   16));
        column->addStretch();
        return column;
    }

    QVBoxLayout* controlsColumn() {
        auto* column = new QVBoxLayout;
        column->setSpacing(10);
        column->addWidget(new SectionLabel(QStringLiteral("Switches")));
        auto* off = new SwitchToggle(QStringLiteral("off"), Tint::positive);
        auto* on = new SwitchToggle(QStringLiteral("on"), Tint::positive);
        on->setChecked(true);
        auto* smallOff = new SwitchToggle(QStringLiteral("small off"), Tint::positive, SwitchToggle::Size::small);
        auto* smallOn = new SwitchToggle(QStringLiteral("small on"), Tint::positive, SwitchToggle::Size::small);
        smallOn->setChecked(true);
        auto* disabled = new SwitchToggle(QStringLiteral("disabled"), Tint::positive);
        disabled->setChecked(true);
        disabled->setEnabled(false);
        column->addLayout(row({off, on, smallOff, smallOn, disabled}));
        column->addWidget(new SectionLabel(QStringLiteral("Outline buttons")));
        auto* pressed = new OutlineButton(QStringLiteral("End"), Tint::negative);
        pressed->setDown(true);
        column->addLayout(row({new OutlineButton(QStringLiteral("End"), Tint::negative), pressed,
                               new OutlineButton(QStringLiteral("Allow"), Tint::accent),
                               new OutlineButton(QStringLiteral("Remove"), Tint::primary)}));
        column->addLayout(
            row({new OutlineButton(QStringLiteral("End session"), Tint::negative),
                 new OutlineButton(QStringLiteral("arrow.clockwise"), QStringLiteral("New code"), Tint::primary)}));
        column->addWidget(new SectionLabel(QStringLiteral("Icon buttons")));
        auto* iconPressed = new IconButton(QStringLiteral("qrcode"), QStringLiteral("Show QR code"));
        iconPressed->setDown(true);
        column->addLayout(
            row({new IconButton(QStringLiteral("arrow.clockwise"), QStringLiteral("New code")),
                 new IconButton(QStringLiteral("qrcode"), QStringLiteral("Show QR code")), iconPressed}));
        column->addWidget(new SectionLabel(QStringLiteral("Prominent button")));
        auto* greyed = new ProminentButton(QStringLiteral("Show pairing code"), Tint::accent);
        greyed->setEnabled(false);
        column->addLayout(row({new ProminentButton(QStringLiteral("Show pairing code"), Tint::accent), greyed}));
        column->addWidget(new SectionLabel(QStringLiteral("Symbols")));
        column->addLayout(symbolGrid());
        column->addWidget(new SectionLabel(QStringLiteral("Texts")));
        column->addWidget(textSamples());
        column->addStretch();
        return column;
    }

    static QGridLayout* symbolGrid() {
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(14);
        grid->setVerticalSpacing(4);
        const char* const names[] = {"ipad",
                                     "iphone",
                                     "laptopcomputer",
                                     "pc",
                                     "globe",
                                     "sparkles",
                                     "arrow.clockwise",
                                     "qrcode",
                                     "clock",
                                     "checkmark",
                                     "exclamationmark.triangle",
                                     "network",
                                     "display",
                                     "film",
                                     "AppGlyph"};
        int index = 0;
        for (const char* name : names) {
            auto* image = new QLabel;
            image->setObjectName(QStringLiteral("gallerySymbol"));
            image->setPixmap(SymbolIcon::make(QString::fromLatin1(name), Tint::accent).pixmap(QSize(20, 20)));
            image->setAlignment(Qt::AlignCenter);
            auto* caption = text(QString::fromLatin1(name), Fonts::system(9), Tint::secondary);
            caption->setAlignment(Qt::AlignCenter);
            grid->addWidget(image, (index / 5) * 2, index % 5);
            grid->addWidget(caption, (index / 5) * 2 + 1, index % 5);
            ++index;
        }
        for (int column = 0; column < 5; ++column) grid->setColumnMinimumWidth(column, 96);
        return grid;
    }

    static QWidget* textSamples() {
        const Date now{700'000'000};
        const auto later = [&](double s) { return Date{now.secondsSinceReference + s}; };
        const auto q = [](const std::string& s) { return QString::fromStdString(s); };
        return stack({(text(QStringLiteral("Expires in ") + q(countdownText(later(179.6), now)), Fonts::system(11),
                            Tint::secondary)),
                      (text(QStringLiteral("Browsing files · ") + q(durationText(now, later(3900))),
                            Fonts::system(11), Tint::secondary)),
                      (text(q(platformDisplayName(std::string("iphoneos")).value_or("")) + QStringLiteral(" · ") +
                                q(platformSymbol(std::string("iPadOS"))),
                            Fonts::system(12), Tint::secondary))},
                     4);
    }

    static QVBoxLayout* codeColumn() {
        auto* column = new QVBoxLayout;
        column->setSpacing(10);
        column->addWidget(new SectionLabel(QStringLiteral("Pairing code")));
        auto* code = new QRCodeView;
        code->setText("quillmoor://pair?name=Anna%E2%80%99s%20Mac&host=10.0.0.5&port=7377&code=7KXM2QPA9RTD&fp="
                      "3f9a6c21d4e8b07512ac9e3d6f70b18a4c2e95d7f1036ab8e4c92d5f7a01b36e");
        auto* codeCard = new QHBoxLayout;
        codeCard->setSpacing(28);
        codeCard->addWidget(code);
        codeCard->addWidget(stack({(text(QStringLiteral("7KXM 2QPA 9RTD"), Fonts::monospaced(30, QFont::Bold))),
                                   (text(QStringLiteral("Expires in 4:32"), Fonts::system(13), Tint::secondary))},
                                  10),
                           0, Qt::AlignVCenter);
        column->addWidget(new Card(stack({codeCard}, 0), 24));
        column->addWidget(new SectionLabel(QStringLiteral("No pairing code")));
        column->addLayout(row({new QRCodeView}));
        column->addStretch();
        return column;
    }
};

struct Appearance {
    const char* name;
    QPalette (*palette)();
};

class KitGallery : public ::testing::TestWithParam<Appearance> {};

TEST_P(KitGallery, ShowsEveryPieceWithANamedControl) {
    test::PaletteScope scope(GetParam().palette());
    Gallery gallery;
    const QImage image = test::saveGrab(gallery, QStringLiteral("kit-gallery-%1").arg(GetParam().name));
    EXPECT_TRUE(test::near(image.pixelColor(4, 4), Theme::windowFill()));

    int controls = 0;
    for (const QWidget* widget : gallery.findChildren<QWidget*>()) {
        EXPECT_FALSE(widget->objectName().isEmpty()) << widget->metaObject()->className();
        if (widget->inherits("QAbstractButton")) ++controls;
    }
    EXPECT_EQ(controls, 17);
}

INSTANTIATE_TEST_SUITE_P(Appearances, KitGallery,
                         ::testing::Values(Appearance{"light", &test::lightPalette},
                                           Appearance{"dark", &test::darkPalette}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillmoor
