#include "Vantory_Server/ui/MainWindow.hpp"

#include "Vantory_Server/model/HostModel.hpp"
#include "Vantory_Server/ui/Divider.hpp"
#include "Vantory_Server/ui/PairPage.hpp"

#include <QHBoxLayout>

namespace quillmoor {

MainWindow::MainWindow(HostModel& model, PermissionRequests permissions, ViewClock clock, QWidget* parent)
    : QWidget(parent), page_(new PairPage(model, std::move(clock))) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Vantory Server"));
    setFixedSize(windowSize);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(new Sidebar(model, std::move(permissions)));
    row->addWidget(new Divider(0, Qt::Vertical));
    row->addWidget(page_, 1);
    // After the page, which enables or disables its action on the same news.
    connect(&model, &HostModel::statusChanged, this, &MainWindow::keepKeyboardOnMainAction);
    keepKeyboardOnMainAction();
}

// Tab and Backtab pass through here on their way from the focused control: the person has chosen.
bool MainWindow::focusNextPrevChild(bool next) {
    keyboardMoved_ = true;
    return QWidget::focusNextPrevChild(next);
}

// A disabled action takes no focus; the status that enables it again calls here once more.
void MainWindow::keepKeyboardOnMainAction() {
    if (!keyboardMoved_) page_->mainAction()->setFocus(Qt::OtherFocusReason);
}

} // namespace quillmoor
