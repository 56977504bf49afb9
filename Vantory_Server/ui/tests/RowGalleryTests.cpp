#include "Vantory_Server/ui/Banner.hpp"
#include "Vantory_Server/ui/Card.hpp"
#include "Vantory_Server/ui/DeviceRow.hpp"
#include "Vantory_Server/ui/Divider.hpp"
#include "Vantory_Server/ui/InfoRow.hpp"
#include "Vantory_Server/ui/MenuRow.hpp"
#include "Vantory_Server/ui/PermissionRow.hpp"
#include "Vantory_Server/ui/SectionLabel.hpp"
#include "Vantory_Server/ui/SessionCard.hpp"
#include "Vantory_Server/ui/SystemColors.hpp"
#include "Vantory_Server/ui/Theme.hpp"
#include "Vantory_Server/ui/tests/UiTestSupport.hpp"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

using test::pinned;

using test::ago;

QWidget* column(std::initializer_list<QWidget*> widgets, int spacing, int width = -1) {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("galleryColumn"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* widget : widgets) layout->addWidget(widget);
    layout->addStretch();
    if (width > 0) box->setFixedWidth(width);
    return box;
}

/// The rows and cards the panel, the sidebar and the pairing page are made of, in the states they show.
class RowGallery : public QWidget {
public:
    RowGallery() {
        setObjectName(QStringLiteral("rowGallery"));
        setAutoFillBackground(true);
        auto* columns = new QHBoxLayout(this);
        columns->setContentsMargins(24, 24, 24, 24);
        columns->setSpacing(28);
        columns->addWidget(panelColumn(), 0, Qt::AlignTop);
        columns->addWidget(sidebarColumn(), 0, Qt::AlignTop);
        columns->addWidget(pageColumn(), 0, Qt::AlignTop);
    }

    MenuRow* hovered = nullptr;

private:
    QWidget* panelColumn() {
        const ViewClock clock = [] { return pinned; };
        auto* device = new SessionCard({QStringLiteral("iphone"), QStringLiteral("Anna’s iPhone"),
                                        QStringLiteral("Controlling this Mac"), ago(300)},
                                       [] {}, clock);
        auto* agent = new SessionCard({QStringLiteral("sparkles"), QStringLiteral("Claude Desktop"),
                                       QStringLiteral("Agent controlling this Mac"), ago(3'900)},
                                      [] {}, clock);
        hovered = new MenuRow(QStringLiteral("Open Vantory Server"), QKeySequence(Qt::CTRL | Qt::Key_O));
        return column({new SectionLabel(QStringLiteral("Sessions")), device, agent, new Divider(12), hovered,
                       new Divider(12),
                       new MenuRow(QStringLiteral("Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma)),
                       new MenuRow(QStringLiteral("Quit Vantory Server"), QKeySequence(Qt::CTRL | Qt::Key_Q))},
                      6, 340);
    }

    static QWidget* sidebarColumn() {
        auto* facts = new Card(column({new InfoRow(QStringLiteral("Ethernet"), QStringLiteral("10.0.0.5")),
                                       new InfoRow(QStringLiteral("Hostname"),
                                                   QStringLiteral("a-very-long-host-name-of-this.example.internal"))},
                                      10),
                               16);
        auto* screen = new PermissionRow(Permission::screenRecording, [] {});
        screen->setState(true, false);
        auto* accessibility = new PermissionRow(Permission::accessibility, [] {});
        accessibility->setState(false, true);
        auto* disk = new PermissionRow(Permission::fullDiskAccess, [] {});
        disk->setState(false, false);
        auto* permissions = new Card(column({screen, new Divider(16), accessibility, new Divider(16), disk}, 0), 0);
        return column({new SectionLabel(QStringLiteral("This Mac")), facts,
                       new SectionLabel(QStringLiteral("Permissions")), permissions},
                      8, 272);
    }

    static QWidget* pageColumn() {
        auto* banner = new Banner(QStringLiteral("exclamationmark.triangle"), Tint::negative,
                                  QStringLiteral("The server could not start"),
                                  QStringLiteral("Could not listen on UDP port 7377: the address is already in use."));
        const ViewClock clock = [] { return pinned; };
        const DeviceRow::Actions none{[](const ViewerSnapshot&) {}, [](const PairedClient&) {}};
        auto* phone = new DeviceRow(PairedClient{Bytes(16, 1), "Anna’s iPhone", Bytes(32, 1), ago(9 * 86'400),
                                                 ago(3 * 3'600)},
                                    none, clock);
        phone->setState(std::nullopt, std::string("iOS"));
        auto* mac = new DeviceRow(PairedClient{Bytes(16, 2), "Studio Mac", Bytes(32, 2), ago(2 * 86'400), {}},
                                  none, clock);
        mac->setState(ViewerSnapshot{Uuid{}, SessionPurpose::files, "Studio Mac", std::string("macOS"),
                                     Bytes(16, 2), ago(3'900)},
                      std::string("macOS"));
        auto* devices = new Card(column({new Divider, phone, new Divider, mac}, 0), 20);
        return column({banner, new SectionLabel(QStringLiteral("Paired devices")), devices}, 12, 520);
    }
};

TEST(RowGallery, ShowsThePanelSidebarAndPageRowsWithNamedControls) {
    RowGallery gallery;
    test::grabOf(gallery);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(gallery.hovered, &enter);
    const QImage image = test::saveGrab(gallery, QStringLiteral("rows-gallery-light"));
    EXPECT_TRUE(test::near(image.pixelColor(4, 4), Theme::windowFill()));
    const QList<QWidget*> dividers = gallery.findChildren<QWidget*>(QStringLiteral("divider"));
    EXPECT_EQ(dividers.size(), 6);
    for (const QWidget* divider : dividers) {
        const QPoint middle = divider->mapTo(&gallery, QPoint(divider->width() / 2, 0));
        EXPECT_TRUE(test::near(image.pixelColor(middle), test::over(SystemColors::separator(), Theme::cardFill()), 4) ||
                    test::near(image.pixelColor(middle), test::over(SystemColors::separator(), Theme::windowFill()), 4))
            << "a one-point rule in the separator colour";
    }
    for (const QWidget* widget : gallery.findChildren<QWidget*>())
        EXPECT_FALSE(widget->objectName().isEmpty()) << widget->metaObject()->className();
}

} // namespace
} // namespace quillmoor
