#include "Vantory_Server/ui/Sidebar.hpp"
#include "Vantory_Server/ui/StdText.hpp"

#include "Vantory_Server/model/HostModel.hpp"
#include "Vantory_Server/ui/AppBadge.hpp"
#include "Vantory_Server/ui/Card.hpp"
#include "Vantory_Server/ui/Divider.hpp"
#include "Vantory_Server/ui/ElidedLabel.hpp"
#include "Vantory_Server/ui/Fonts.hpp"
#include "Vantory_Server/ui/InfoRow.hpp"
#include "Vantory_Server/ui/KitStyle.hpp"
#include "Vantory_Server/ui/PermissionRow.hpp"
#include "Vantory_Server/ui/SectionLabel.hpp"
#include "Vantory_Server/ui/StatusDot.hpp"
#include "Vantory_Server/ui/StatusLook.hpp"
#include "Vantory_Server/ui/SwitchToggle.hpp"
#include "Vantory_Server/ui/Theme.hpp"
#include "Vantory_Server/ui/UnsavedSettingsNotice.hpp"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quillmoor {
namespace {

/// A column of a card: no margins, `spacing` between its entries.
QVBoxLayout* column(QWidget* owner, int spacing) {
    auto* stack = new QVBoxLayout(owner);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(spacing);
    return stack;
}

} // namespace

Sidebar::Sidebar(HostModel& model, PermissionRequests permissions, QWidget* parent)
    : QWidget(parent), model_(model), permissions_(std::move(permissions)) {
    setObjectName(QStringLiteral("sidebar"));
    setFixedWidth(sidebarWidth);
    auto* content = new QWidget;
    auto* stack = column(content, 0);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->addWidget(makeHeader());
    stack->addSpacing(24);
    stack->addWidget(new SectionLabel(QStringLiteral("This Mac")));
    stack->addSpacing(8);
    stack->addWidget(makeThisComputer());
    stack->addSpacing(24);
    stack->addWidget(new SectionLabel(QStringLiteral("Server")));
    stack->addSpacing(8);
    stack->addWidget(makeServer());
    stack->addSpacing(24);
    stack->addWidget(new SectionLabel(QStringLiteral("Permissions")));
    stack->addSpacing(8);
    stack->addWidget(makePermissions());
    stack->addStretch(1);

    // The column scrolls when the window is too short for it, without showing a scroll bar.
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    // The keyboard goes to the controls in the column, which the area scrolls into view as they take it; the
    // area itself is no stop.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(content);
    // The scroll area paints its content's background; the column shows the sidebar's own fill.
    content->setAutoFillBackground(false);
    column(this, 0)->addWidget(scroll);

    connect(&model_, &HostModel::computerNameChanged, this,
            [this] { computerName_->setFullText(text(model_.computerName())); });
    connect(&model_, &HostModel::addressesChanged, this, &Sidebar::showAddresses);
    connect(&model_, &HostModel::hostNameChanged, this, &Sidebar::showAddresses);
    connect(&model_, &HostModel::isEnabledChanged, this, [this] { switch_->setChecked(model_.isEnabled()); });
    connect(&model_, &HostModel::statusChanged, this, &Sidebar::showStatus);
    connect(&model_, &HostModel::configurationChanged, this, &Sidebar::showStatus);
    connect(&model_, &HostModel::permissionsChanged, this, &Sidebar::showPermissions);
    showAddresses();
    showStatus();
    showPermissions();
}

QString Sidebar::subtitle() {
    const QString version = QCoreApplication::applicationVersion();
    return QStringLiteral("Server · v") + (version.isEmpty() ? QStringLiteral("0") : version);
}

QWidget* Sidebar::makeHeader() {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new AppBadge(44));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("Vantory"));
    title->setFont(Fonts::system(17, QFont::DemiBold));
    texts->addWidget(title);
    auto* subtitleLabel = new QLabel(subtitle());
    subtitleLabel->setObjectName(QStringLiteral("subtitle"));
    subtitleLabel->setFont(Fonts::system(12));
    KitStyle::setTint(subtitleLabel, Tint::secondary);
    texts->addWidget(subtitleLabel);
    row->addLayout(texts, 1);
    return header;
}

QWidget* Sidebar::makeThisComputer() {
    auto* content = new QWidget;
    auto* stack = column(content, 10);
    computerName_ = new ElidedLabel(text(model_.computerName()), Qt::ElideRight);
    computerName_->setObjectName(QStringLiteral("computerName"));
    computerName_->setFont(Fonts::system(15, QFont::DemiBold));
    stack->addWidget(computerName_);
    auto* addresses = new QWidget;
    addressRows_ = column(addresses, 10);
    stack->addWidget(addresses);
    return new Card(content, 16);
}

QWidget* Sidebar::makeServer() {
    auto* content = new QWidget;
    auto* stack = column(content, 6);
    auto* switchRow = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Accept connections"));
    title->setFont(Fonts::system(13, QFont::DemiBold));
    switchRow->addWidget(title);
    switchRow->addStretch(1);
    switchRow->addSpacing(8);
    switch_ = new SwitchToggle(QStringLiteral("Accept connections"), Tint::positive, SwitchToggle::Size::small);
    switch_->setObjectName(QStringLiteral("acceptConnections"));
    switch_->setChecked(model_.isEnabled());
    connect(switch_, &QAbstractButton::toggled, this, [this](bool on) { model_.setIsEnabled(on); });
    switchRow->addWidget(switch_);
    stack->addLayout(switchRow);

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    statusDot_ = new StatusDot(Tint::secondary);
    statusRow->addWidget(statusDot_);
    statusText_ = new ElidedLabel(QString(), Qt::ElideRight);
    statusText_->setObjectName(QStringLiteral("statusText"));
    statusText_->setFont(Fonts::system(12));
    KitStyle::setTint(statusText_, Tint::secondary);
    statusRow->addWidget(statusText_, 1);
    stack->addLayout(statusRow);
    stack->addWidget(new UnsavedSettingsNotice(model_));
    return new Card(content, 16);
}

QWidget* Sidebar::makePermissions() {
    auto* content = new QWidget;
    auto* stack = column(content, 0);
    for (const Permission permission : allPermissions) {
        if (permission != allPermissions.front()) stack->addWidget(new Divider(16));
        auto* row = new PermissionRow(permission, [this, permission] {
            permissions_.request(permission);
            showPermissions();
        });
        permissionRows_[permission] = row;
        stack->addWidget(row);
    }
    return new Card(content, 0);
}

void Sidebar::showAddresses() {
    while (QLayoutItem* item = addressRows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const std::vector<NetworkAddress>& addresses = model_.addresses();
    if (addresses.empty()) addressRows_->addWidget(new InfoRow(QStringLiteral("Address"), QStringLiteral("No network")));
    for (const NetworkAddress& address : addresses)
        addressRows_->addWidget(new InfoRow(text(address.interfaceName), text(address.address)));
    addressRows_->addWidget(new InfoRow(QStringLiteral("Hostname"), text(model_.hostName())));
}

void Sidebar::showStatus() {
    const StatusLook look = StatusLook::ofSidebar(model_.status(), model_.configuration().port);
    statusDot_->setTint(look.tint);
    statusText_->setFullText(look.text);
}

void Sidebar::showPermissions() {
    const HostModel::Permissions& granted = model_.permissions();
    for (const auto& [permission, row] : permissionRows_) {
        const auto found = granted.find(permission);
        row->setState(found != granted.end() && found->second, permissions_.askedBefore(permission));
    }
}

void Sidebar::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Theme::windowFill()); }

} // namespace quillmoor
