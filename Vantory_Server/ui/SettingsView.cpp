#include "Vantory_Server/ui/SettingsView.hpp"

#include "Vantory_Server/ui/AgentSettings.hpp"
#include "Vantory_Server/ui/ConnectionSettings.hpp"
#include "Vantory_Server/ui/DisplaySettings.hpp"
#include "Vantory_Server/ui/SymbolIcon.hpp"
#include "Vantory_Server/ui/VideoSettings.hpp"

#include <QEvent>

#include <algorithm>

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
