#include "Vantory_Server/app/MenuBarIcon.hpp"

#include "Vantory_Server/app/PopupPlacement.hpp"
#include "Vantory_Server/app/ServerApplication.hpp"
#include "testing/PrivateQtDisplay.hpp"

#include <QCursor>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace quillmoor {
namespace {

// On a desktop whose tray does not say where the icon is, the panel opens at the pointer, as a frameless popup
// that stays whole on the screen; a second click closes it.
TEST(MenuBarIcon, ClickOpensAndClosesThePanelAsAPopupOnTheScreen) {
    quillmoor::testing::PrivateQtDisplay display(1024, 768);
    ServerApplication application(display.argc, display.argv);

    MenuBarIcon icon;
    EXPECT_FALSE(icon.trayIcon().icon().isNull());
    auto panel = std::make_unique<QWidget>();
    panel->setFixedSize(340, 460);
    icon.setPanel(panel.get());
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::Popup));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::FramelessWindowHint));

    QCursor::setPos(1000, 5);
    ASSERT_TRUE(QTest::qWaitFor([] { return QCursor::pos() == QPoint(1000, 5); }, 60000));
    icon.togglePanel();
    EXPECT_TRUE(panel->isVisible());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(panel->pos(), PopupPlacement::topLeft({}, QPoint(1000, 5), panel->size(), screen));
    EXPECT_TRUE(screen.contains(panel->frameGeometry()));

    icon.togglePanel();
    EXPECT_FALSE(panel->isVisible());
}

} // namespace
} // namespace quillmoor
