#include "Vantory_Server/ui/MainWindow.hpp"

#include "Vantory_Server/ui/Divider.hpp"
#include "Vantory_Server/ui/PairPage.hpp"

#include <QHBoxLayout>

namespace quillmoor {

MainWindow::MainWindow(HostModel& model, PermissionRequests permissions, ViewClock clock, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Vantory Server"));
    setFixedSize(windowSize);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(new Sidebar(model, std::move(permissions)));
    row->addWidget(new Divider(0, Qt::Vertical));
    auto* page = new PairPage(model, std::move(clock));
    row->addWidget(page, 1);
    // The window opens with the keyboard on the page's main action: Space shows a code.
    page->mainAction()->setFocus(Qt::OtherFocusReason);
}

} // namespace quillmoor
