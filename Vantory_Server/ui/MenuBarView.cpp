#include "Vantory_Server/ui/MenuBarView.hpp"
#include "Vantory_Server/ui/StdText.hpp"

#include "Vantory_Server/model/HostModel.hpp"
#include "Vantory_Server/ui/AppBadge.hpp"
#include "Vantory_Server/ui/Divider.hpp"
#include "Vantory_Server/ui/Fonts.hpp"
#include "Vantory_Server/ui/IconButton.hpp"
#include "Vantory_Server/ui/KitStyle.hpp"
#include "Vantory_Server/ui/MenuRow.hpp"
#include "Vantory_Server/ui/PairingTexts.hpp"
#include "Vantory_Server/ui/SectionLabel.hpp"
#include "Vantory_Server/ui/SessionCard.hpp"
#include "Vantory_Server/ui/SessionTexts.hpp"
#include "Vantory_Server/ui/ShrinkingLabel.hpp"
#include "Vantory_Server/ui/StatusDot.hpp"
#include "Vantory_Server/ui/StatusLook.hpp"
#include "Vantory_Server/ui/SwitchToggle.hpp"
#include "Vantory_Server/ui/UnsavedSettingsNotice.hpp"
#include "Vantory_Server/ui/ViewTexts.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace quillmoor {
namespace {

constexpr int menuCountdownMilliseconds = 1'000;
/// Session cards sit closer under the pairing block, which has bottom padding of its own.
constexpr int sessionsTopPadding = 10;


QVBoxLayout* rowGroup(QWidget* owner) {
    auto* group = new QVBoxLayout(owner);
    group->setContentsMargins(6, 6, 6, 6);
    group->setSpacing(0);
    return group;
}

} // namespace

MenuBarView::MenuBarView(HostModel& model, Actions actions, ViewClock clock, QWidget* parent)
    : QWidget(parent), model_(model), actions_(std::move(actions)), clock_(std::move(clock)) {
    setObjectName(QStringLiteral("menuBarView"));
    setAccessibleName(QStringLiteral("Vantory Server"));
    // The panel's height follows its content at a fixed width: the column has the width, the panel the
    // column's size.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSizeConstraint(QLayout::SetFixedSize);
    auto* column = new QWidget;
    column->setFixedWidth(panelWidth);
    outer->addWidget(column);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(makeHeader());
    stack->addWidget(new Divider(12));
    stack->addWidget(makePairingBlock());
    sessions_ = new QWidget;
    sessions_->setObjectName(QStringLiteral("sessionCards"));
    sessionList_ = new QVBoxLayout(sessions_);
    sessionList_->setSpacing(6);
    stack->addWidget(sessions_);
    secondDivider_ = new Divider(12);
    secondDivider_->setObjectName(QStringLiteral("secondDivider"));
    stack->addWidget(secondDivider_);
    stack->addWidget(makeRows());

    connect(&model_, &HostModel::statusChanged, this, &MenuBarView::showStatus);
    connect(&model_, &HostModel::isEnabledChanged, this, [this] { switch_->setChecked(model_.isEnabled()); });
    connect(&model_, &HostModel::pairingCodeChanged, this, &MenuBarView::showPairingCode);
    connect(&model_, &HostModel::pairingExpiresChanged, this, &MenuBarView::showPairingCode);
    connect(&model_, &HostModel::viewersChanged, this, &MenuBarView::showSessions);
    connect(&model_, &HostModel::agentSessionsChanged, this, &MenuBarView::showSessions);
    countdownTimeline_.setInterval(menuCountdownMilliseconds);
    connect(&countdownTimeline_, &QTimer::timeout, this, &MenuBarView::showCountdown);
    showStatus();
    showSessions();
    showPairingCode();
}

QWidget* MenuBarView::makeHeader() {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 16, 16, 12);
    row->setSpacing(12);
    row->addWidget(new AppBadge(40));

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("Vantory"));
    title->setFont(Fonts::system(14, QFont::DemiBold));
    texts->addWidget(title);
    auto* statusLine = new QHBoxLayout;
    statusLine->setSpacing(5);
    statusDot_ = new StatusDot(Tint::secondary);
    statusLine->addWidget(statusDot_);
    statusText_ = new ShrinkingLabel(QString(), Fonts::system(12), 0.8);
    statusText_->setObjectName(QStringLiteral("statusText"));
    statusLine->addWidget(statusText_, 1);
    texts->addLayout(statusLine);
    texts->addWidget(new UnsavedSettingsNotice(model_, 11));
    row->addLayout(texts, 1);
    row->addSpacing(8);

    switch_ = new SwitchToggle(QStringLiteral("Accept connections"), Tint::positive);
    switch_->setObjectName(QStringLiteral("acceptConnections"));
    switch_->setChecked(model_.isEnabled());
    connect(switch_, &QAbstractButton::toggled, this, [this](bool on) { model_.setIsEnabled(on); });
    row->addWidget(switch_);
    return header;
}

QWidget* MenuBarView::makePairingBlock() {
    pairingBlock_ = new QWidget;
    pairingBlock_->setObjectName(QStringLiteral("pairingBlock"));
    auto* row = new QHBoxLayout(pairingBlock_);
    row->setContentsMargins(16, 12, 16, 12);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(new SectionLabel(QStringLiteral("Pairing code")));
    code_ = new ShrinkingLabel(QString(), Fonts::monospaced(22, QFont::Bold), 0.7);
    code_->setObjectName(QStringLiteral("pairingCode"));
    texts->addWidget(code_);
    countdown_ = new QLabel;
    countdown_->setObjectName(QStringLiteral("countdown"));
    countdown_->setFont(Fonts::system(11));
    KitStyle::setTint(countdown_, Tint::secondary);
    texts->addWidget(countdown_);
    row->addLayout(texts, 1);
    row->addSpacing(8);

    auto* newCode = new IconButton(QStringLiteral("arrow.clockwise"), QStringLiteral("New code"));
    newCode->setObjectName(QStringLiteral("newCode"));
    connect(newCode, &QToolButton::clicked, this, [this] { model_.newPairingCode(); });
    row->addWidget(newCode);
    auto* showQR = new IconButton(QStringLiteral("qrcode"), QStringLiteral("Show QR code"));
    showQR->setObjectName(QStringLiteral("showQRCode"));
    showQRCode_ = showQR;
    connect(showQR, &QToolButton::clicked, this, [this] {
        closePanel();
        actions_.openMainWindow();
    });
    row->addWidget(showQR);
    return pairingBlock_;
}

QWidget* MenuBarView::makeRows() {
    auto* rows = new QWidget;
    auto* stack = new QVBoxLayout(rows);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* openGroup = new QWidget;
    auto* open = new MenuRow(QStringLiteral("Open Vantory Server"), QKeySequence(Qt::CTRL | Qt::Key_O));
    open->setObjectName(QStringLiteral("openMainWindow"));
    firstRow_ = open;
    connect(open, &QAbstractButton::clicked, this, [this] {
        closePanel();
        actions_.openMainWindow();
    });
    rowGroup(openGroup)->addWidget(open);
    stack->addWidget(openGroup);
    stack->addWidget(new Divider(12));

    auto* appGroup = new QWidget;
    QVBoxLayout* appRows = rowGroup(appGroup);
    auto* settings = new MenuRow(QStringLiteral("Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settings->setObjectName(QStringLiteral("openSettings"));
    connect(settings, &QAbstractButton::clicked, this, [this] {
        closePanel();
        actions_.openSettings();
    });
    appRows->addWidget(settings);
    auto* quit = new MenuRow(QStringLiteral("Quit Vantory Server"), QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setObjectName(QStringLiteral("quit"));
    connect(quit, &QAbstractButton::clicked, this, [this] { actions_.quit(); });
    appRows->addWidget(quit);
    stack->addWidget(appGroup);
    return rows;
}

void MenuBarView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The keyboard starts at the panel's first control each time it opens, as a menu starts at its top, and a
    // screen reader says where it is. The popup hands the focus out as it opens, without the ring that a Tab
    // shows.
    if (isWindow()) switch_->setFocus(Qt::PopupFocusReason);
}

void MenuBarView::keyPressEvent(QKeyEvent* event) {
    // Return presses the control with the focus, as it chooses a menu's item; Space does too, by the button's own
    // keys.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (auto* button = qobject_cast<QAbstractButton*>(focusWidget()); button && isAncestorOf(button)) {
            button->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void MenuBarView::closePanel() {
    if (isWindow() && windowType() == Qt::Popup) close();
}

void MenuBarView::showStatus() {
    const StatusLook look = StatusLook::ofPanel(model_.status());
    statusDot_->setTint(look.tint);
    KitStyle::setTint(statusText_, look.tint);
    statusText_->setFullText(look.text);
}

void MenuBarView::showPairingCode() {
    const auto& code = model_.pairingCode();
    pairingBlock_->setVisible(code.has_value());
    if (code) code_->setFullText(pairingCodeText(*code));
    const bool counting = code && model_.pairingExpires();
    countdown_->setVisible(counting);
    if (counting)
        countdownTimeline_.start();
    else
        countdownTimeline_.stop();
    showCountdown();
    arrangeSessions();
}

void MenuBarView::showCountdown() {
    if (const auto& expires = model_.pairingExpires())
        countdown_->setText(QStringLiteral("Expires in ") + text(countdownText(*expires, clock_())));
}

void MenuBarView::showSessions() {
    while (QLayoutItem* item = sessionList_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const ViewerSnapshot& viewer : model_.viewers()) {
        sessionList_->addWidget(new SessionCard(
            {text(platformSymbol(viewer.platform)), text(viewer.name), text(purposeText(viewer.purpose)),
             viewer.connectedAt},
            [this, viewer] { model_.endSession(viewer); }, clock_));
    }
    for (const AgentSessionSnapshot& session : model_.agentSessions()) {
        sessionList_->addWidget(new SessionCard(
            {QStringLiteral("sparkles"), text(session.name), QStringLiteral("Agent controlling this Mac"),
             session.connectedAt},
            [this, id = session.id] { model_.agentService()->endSession(id); }, clock_));
    }
    sessions_->setVisible(sessionList_->count() > 0);
    arrangeSessions();
    orderTabs();
}

void MenuBarView::orderTabs() {
    QWidget* previous = showQRCode_;
    for (int index = 0; index < sessionList_->count(); ++index) {
        QWidget* end = sessionList_->itemAt(index)->widget()->findChild<QWidget*>(QStringLiteral("endSession"));
        setTabOrder(previous, end);
        previous = end;
    }
    setTabOrder(previous, firstRow_);
}

void MenuBarView::arrangeSessions() {
    const bool pairing = pairingBlock_->isVisibleTo(this);
    sessionList_->setContentsMargins(10, pairing ? 0 : sessionsTopPadding, 10, 10);
    secondDivider_->setVisible(pairing || sessions_->isVisibleTo(this));
}

} // namespace quillmoor
