#include "Vantory_Server/ui/ActivityWindow.hpp"

#include "Vantory_Server/model/HostModel.hpp"
#include "Vantory_Server/ui/ActivityTexts.hpp"
#include "Vantory_Server/ui/Divider.hpp"
#include "Vantory_Server/ui/ElidedLabel.hpp"
#include "Vantory_Server/ui/Fonts.hpp"
#include "Vantory_Server/ui/KitStyle.hpp"
#include "Vantory_Server/ui/SystemColors.hpp"

#include <QFontMetricsF>
#include <QGridLayout>
#include <QLabel>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolBar>
#include <QVBoxLayout>

namespace quillmoor {

ActivityWindow::ActivityWindow(HostModel& model, QWidget* parent) : QMainWindow(parent), model_(model) {
    setObjectName(QStringLiteral("activityWindow"));
    setWindowTitle(QStringLiteral("Activity"));
    setMinimumSize(minimumWindowSize);

    auto* toolbar = new QToolBar;
    toolbar->setObjectName(QStringLiteral("activityToolbar"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);
    clear_ = toolbar->addAction(QStringLiteral("Clear"));
    clear_->setObjectName(QStringLiteral("clearLog"));
    clear_->setToolTip(QStringLiteral("Clear the log"));
    connect(clear_, &QAction::triggered, this, [this] { model_.clearLog(); });
    // A toolbar's buttons take no keyboard focus of their own; "Clear" is the window's one action, so Tab
    // reaches it.
    toolbar->widgetForAction(clear_)->setFocusPolicy(Qt::TabFocus);
    addToolBar(toolbar);

    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    statistics_ = new ElidedLabel(QString(), Qt::ElideRight);
    statistics_->setObjectName(QStringLiteral("statistics"));
    statistics_->setFont(Fonts::monospaced(12));
    statistics_->setContentsMargins(16, 10, 16, 10);
    statistics_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    KitStyle::setTint(statistics_, Tint::secondary);
    stack->addWidget(statistics_);
    statisticsDivider_ = new Divider;
    stack->addWidget(statisticsDivider_);
    stack->addWidget(makeLog(), 1);
    setCentralWidget(content);

    connect(&model_, &HostModel::statusChanged, this, &ActivityWindow::showStatistics);
    connect(&model_, &HostModel::viewersChanged, this, &ActivityWindow::showStatistics);
    connect(&model_, &HostModel::statsChanged, this, &ActivityWindow::showStatistics);
    connect(&model_, &HostModel::displaySummaryChanged, this, &ActivityWindow::showStatistics);
    connect(&model_, &HostModel::logChanged, this, &ActivityWindow::showLog);
    showStatistics();
    showLog();
}

QAction* ActivityWindow::makeCommand(std::function<void()> open, QObject* parent) {
    auto* command = new QAction(QStringLiteral("Activity"), parent);
    command->setObjectName(QStringLiteral("activityCommand"));
    command->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_L));
    QObject::connect(command, &QAction::triggered, command, [open = std::move(open)] { open(); });
    return command;
}

QWidget* ActivityWindow::makeLog() {
    auto* area = new QWidget;
    auto* grid = new QGridLayout(area);
    grid->setContentsMargins(0, 0, 0, 0);
    // A rich document, for its paragraphs' hanging indent: a wrapped line goes on under the text, past the time.
    log_ = new QTextEdit;
    log_->setObjectName(QStringLiteral("log"));
    log_->setAccessibleName(QStringLiteral("Activity log"));
    log_->setReadOnly(true);
    // Tab leaves the log for "Clear", as in any other field that takes no typing.
    log_->setTabChangesFocus(true);
    log_->setFrameShape(QFrame::NoFrame);
    log_->setFont(Fonts::monospaced(11));
    log_->setLineWrapMode(QTextEdit::WidgetWidth);
    log_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log_->document()->setDocumentMargin(16);
    grid->addWidget(log_, 0, 0);
    nothingYet_ = new QLabel(QStringLiteral("Nothing yet"));
    nothingYet_->setObjectName(QStringLiteral("nothingYet"));
    nothingYet_->setFont(Fonts::system(13));
    KitStyle::setTint(nothingYet_, Tint::secondary);
    grid->addWidget(nothingYet_, 0, 0, Qt::AlignCenter);
    return area;
}

void ActivityWindow::showStatistics() {
    const bool shown = model_.status().kind == HostStatus::Kind::running && model_.hasDisplayViewer();
    statistics_->setVisible(shown);
    statisticsDivider_->setVisible(shown);
    if (shown) statistics_->setFullText(statsLineText(model_.stats(), model_.displaySummary()));
}

void ActivityWindow::showLog() {
    const std::vector<LogLine>& log = model_.log();
    const bool grown = shownCount_ > 0 && log.size() > shownCount_ && log.front().id == firstShown_ &&
                       log[shownCount_ - 1].id == lastShown_;
    if (!grown) log_->clear();
    QTextCursor end(log_->document());
    end.movePosition(QTextCursor::End);
    for (std::size_t i = grown ? shownCount_ : 0; i < log.size(); ++i) {
        const qreal timeColumn =
            QFontMetricsF(log_->font()).horizontalAdvance(logTimeText(log[i].date) + QStringLiteral("  "));
        QTextBlockFormat hanging;
        hanging.setLeftMargin(timeColumn);
        hanging.setTextIndent(-timeColumn);
        if (end.position() == 0)
            end.setBlockFormat(hanging);
        else
            end.insertBlock(hanging);
        end.insertText(logLineText(log[i].date, log[i].text));
    }
    shownCount_ = log.size();
    firstShown_ = log.empty() ? std::nullopt : std::optional(log.front().id);
    lastShown_ = log.empty() ? std::nullopt : std::optional(log.back().id);
    if (!log.empty()) log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());
    nothingYet_->setVisible(log.empty());
    clear_->setEnabled(!log.empty());
}

} // namespace quillmoor
