#include "Vantory_Server/app/WindowScenes.hpp"

#include "Vantory_Server/app/WindowPlacement.hpp"
#include "Vantory_Server/ui/ActivityWindow.hpp"
#include "Vantory_Server/ui/MainWindow.hpp"
#include "Vantory_Server/ui/SettingsView.hpp"
#include "platform/system/ProgramFolder.hpp"

#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace quillmoor {

namespace {

/// Shows `window` or, when it is shown already, brings it forward; X11 gives the focus only to a window that
/// asks for it.
void bringForward(QWidget& window) {
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

void command(const QString& title, const QKeySequence& shortcut, std::function<void()> run, QWidget& window) {
    auto* action = new QAction(title, &window);
    action->setShortcut(shortcut);
    // Each window has the commands of its own: one shortcut for the whole application would clash with the
    // tray panel's rows, which carry the same keys.
    action->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(action, &QAction::triggered, &window, [run = std::move(run)] { run(); });
    window.addAction(action);
}

} // namespace

WindowScenes::WindowScenes(HostModel& model, PermissionRequests permissions, std::function<void()> quit)
    : model_(model), permissions_(std::move(permissions)), quit_(std::move(quit)) {}

WindowScenes::~WindowScenes() {
    // The windows read the model, which outlives this object only just.
    delete main_.data();
    delete activity_.data();
    delete settings_.data();
}

void WindowScenes::openMainWindow() {
    if (!main_) {
        main_ = new MainWindow(model_, permissions_);
        prepare(*main_);
        main_->setContextMenuPolicy(Qt::ActionsContextMenu);
    }
    bringForward(*main_);
}

void WindowScenes::openActivity() {
    if (!activity_) {
        activity_ = new ActivityWindow(model_);
        activity_->resize(activityDefaultSize);
        prepare(*activity_);
    }
    bringForward(*activity_);
}

void WindowScenes::openSettings(const QWidget* from) {
    if (!settings_) {
        settings_ = new SettingsView(model_, ProgramFolder::path());
        // A settings window is named after the tab it shows.
        auto name = [view = settings_.data()] { view->setWindowTitle(view->tabText(view->currentIndex())); };
        QObject::connect(settings_.data(), &QTabWidget::currentChanged, settings_.data(), name);
        name();
        prepare(*settings_);
        placeOver(*settings_, from);
    }
    bringForward(*settings_);
}

void WindowScenes::prepare(QWidget& window) {
    window.setAttribute(Qt::WA_DeleteOnClose);
    window.addAction(ActivityWindow::makeCommand([this] { openActivity(); }, &window));
    command(QStringLiteral("Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma),
            [this, from = &window] { openSettings(from); }, window);
    command(QStringLiteral("Quit Vantory Server"), QKeySequence(Qt::CTRL | Qt::Key_Q), quit_, window);
}

void WindowScenes::placeOver(QWidget& window, const QWidget* from) {
    // Left to itself, a new window opens where the window manager finds room, or at the screen's corner without
    // one: away from the window the person is working in.
    const QScreen* screen = from ? from->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect origin = from ? from->frameGeometry() : screen->availableGeometry();
    window.adjustSize();
    window.move(WindowPlacement::centredOver(origin, window.frameGeometry().size(), screen->availableGeometry()));
}

} // namespace quillmoor
