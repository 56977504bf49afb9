#include "Vantory_Server/ui/SettingsView.hpp"

#include "Vantory_Server/ui/AgentSettings.hpp"
#include "Vantory_Server/ui/ConnectionSettings.hpp"
#include "Vantory_Server/ui/DisplaySettings.hpp"
#include "Vantory_Server/ui/SymbolIcon.hpp"
#include "Vantory_Server/ui/VideoSettings.hpp"

#include <QEvent>
#include <QKeyEvent>
#include <QShortcut>

#include <algorithm>
#include <functional>

namespace quillmoor {
namespace {

constexpr int viewWidth = 500;

} // namespace

SettingsView::SettingsView(HostModel& model, std::filesystem::path programFolder, ViewClock clock, QWidget* parent)
    : QTabWidget(parent) {
    setObjectName(QStringLiteral("settingsView"));
    // Settings windows centre their tabs over the page.
    setStyleSheet(QStringLiteral("QTabWidget::tab-bar { alignment: center; }"));
    setIconSize(QSize(16, 16));
    addTab(new ConnectionSettings(model), SymbolIcon::make(QStringLiteral("network")), QStringLiteral("Connection"));
    addTab(new DisplaySettings(model), SymbolIcon::make(QStringLiteral("display")), QStringLiteral("Display"));
    addTab(new VideoSettings(model), SymbolIcon::make(QStringLiteral("film")), QStringLiteral("Video"));
    addTab(new AgentSettings(model, std::move(programFolder), std::move(clock)),
           SymbolIcon::make(QStringLiteral("sparkles")), QStringLiteral("Agents"));
    setFixedWidth(viewWidth);
    for (int index = 0; index < count(); ++index) widget(index)->installEventFilter(this);
    connect(this, &QTabWidget::currentChanged, this, &SettingsView::fitSelectedTab);
    fitSelectedTab();
    addWindowKeys();
}

// The tab keys belong to the window: a picker with the focus would take them as type-ahead.
void SettingsView::addWindowKeys() {
    auto keys = [this](QList<QKeySequence> sequences, std::function<void()> run) {
        auto* shortcut = new QShortcut(this);
        shortcut->setKeys(sequences);
        connect(shortcut, &QShortcut::activated, this, std::move(run));
    };
    keys({QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)},
         [this] { setCurrentIndex((currentIndex() + 1) % count()); });
    keys({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
          QKeySequence(Qt::CTRL | Qt::Key_PageUp)},
         [this] { setCurrentIndex((currentIndex() + count() - 1) % count()); });
    // Settings windows close with Ctrl+W, as the desktop's own do, and with Escape (see keyPressEvent).
    keys({QKeySequence(Qt::CTRL | Qt::Key_W)}, [this] { window()->close(); });
}

// Escape closes the window once no control wanted it: a shortcut would take it even from a picker's open list,
// which closes by itself.
void SettingsView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        window()->close();
        return;
    }
    QTabWidget::keyPressEvent(event);
}

void SettingsView::fitSelectedTab() {
    QWidget* page = currentWidget();
    if (!page) return;
    // Footers wrap, so the page's height depends on the width it gets.
    const int pageHeight = page->hasHeightForWidth() ? page->heightForWidth(viewWidth) : page->sizeHint().height();
    // The tab widget's own hint is its bar and frame around the tallest page's hint, whatever the policies.
    int tallest = 0;
    for (int index = 0; index < count(); ++index) tallest = std::max(tallest, widget(index)->sizeHint().height());
    setFixedHeight(sizeHint().height() - tallest + pageHeight);
    if (QWidget* top = window(); top != this) top->adjustSize();
}

bool SettingsView::eventFilter(QObject* watched, QEvent* event) {
    // A page that grows or shrinks (an agent added or removed) takes the window with it.
    if (watched == currentWidget() && event->type() == QEvent::LayoutRequest) fitSelectedTab();
    return QTabWidget::eventFilter(watched, event);
}

} // namespace quillmoor
