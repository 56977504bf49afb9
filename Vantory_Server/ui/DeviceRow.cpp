#include "Vantory_Server/ui/DeviceRow.hpp"
#include "Vantory_Server/ui/StdText.hpp"

#include "Vantory_Server/ui/ElidedLabel.hpp"
#include "Vantory_Server/ui/Fonts.hpp"
#include "Vantory_Server/ui/KitStyle.hpp"
#include "Vantory_Server/ui/OutlineButton.hpp"
#include "Vantory_Server/ui/RemovalQuestion.hpp"
#include "Vantory_Server/ui/SessionTexts.hpp"
#include "Vantory_Server/ui/ShownTimeline.hpp"
#include "Vantory_Server/ui/StatusDot.hpp"
#include "Vantory_Server/ui/SymbolTile.hpp"
#include "Vantory_Server/ui/ViewTexts.hpp"

#include <QAction>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;

/// A connected device's line counts minutes; the others' "46 seconds ago" counts seconds at first.
constexpr auto activityRefresh = 30s;
constexpr auto relativeDateRefresh = 1s;
/// The name keeps up to this width before the status line gives way.
constexpr int nameKeeps = 200;


} // namespace

DeviceRow::DeviceRow(PairedClient client, Actions actions, ViewClock clock, QWidget* parent)
    : QWidget(parent),
      client_(std::move(client)),
      actions_(std::move(actions)),
      clock_(std::move(clock)),
      icon_(new SymbolTile(QString(), Tint::secondary, 34, 16, SymbolTile::Backing::faint)),
      dot_(new StatusDot(Tint::positive)),
      status_(new ElidedLabel(QString(), Qt::ElideRight)),
      button_(new OutlineButton(QStringLiteral("Remove"), Tint::primary)) {
    setObjectName(QStringLiteral("deviceRow"));
    const QString name = text(client_.displayName());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 10, 0, 10);
    row->setSpacing(14);
    row->addWidget(icon_);
    auto* nameLabel = new ElidedLabel(name, Qt::ElideMiddle);
    nameLabel->setObjectName(QStringLiteral("deviceName"));
    nameLabel->setFont(Fonts::system(14, QFont::DemiBold));
    nameLabel->setMinimumWidth(std::min(nameLabel->sizeHint().width(), nameKeeps));
    row->addWidget(nameLabel);
    auto* statusLine = new QHBoxLayout;
    statusLine->setSpacing(6);
    statusLine->addWidget(dot_);
    status_->setObjectName(QStringLiteral("deviceStatus"));
    status_->setFont(Fonts::system(12));
    KitStyle::setTint(status_, Tint::secondary);
    statusLine->addWidget(status_, 1);
    row->addLayout(statusLine, 1);
    button_->setObjectName(QStringLiteral("deviceButton"));
    connect(button_, &QPushButton::clicked, this, [this] {
        if (viewer_)
            actions_.endSession(*viewer_);
        else
            confirmRemoval();
    });
    row->addWidget(button_);

    removeAction_ = new QAction(QStringLiteral("Remove ") + name + QStringLiteral("…"), this);
    removeAction_->setObjectName(QStringLiteral("removeDevice"));
    connect(removeAction_, &QAction::triggered, this, &DeviceRow::confirmRemoval);

    timeline_ = new ShownTimeline(*this, relativeDateRefresh, [this] { refreshStatus(); });
    setState(std::nullopt, std::nullopt);
}

void DeviceRow::setState(const std::optional<ViewerSnapshot>& viewer, const std::optional<std::string>& platform) {
    viewer_ = viewer;
    platform_ = platform;
    const std::optional<std::string> shownPlatform = viewer_ && viewer_->platform ? viewer_->platform : platform_;
    icon_->setSymbol(text(platformSymbol(shownPlatform)));
    dot_->setVisible(viewer_.has_value());
    button_->setText(viewer_ ? QStringLiteral("End session") : QStringLiteral("Remove"));
    // Each row's button says whom it acts on, so that a screen reader's list of buttons tells them apart.
    const QString name = text(client_.displayName());
    button_->setAccessibleName(viewer_ ? QStringLiteral("End session with ") + name : QStringLiteral("Remove ") + name);
    button_->setTint(viewer_ ? Tint::negative : Tint::primary);
    timeline_->setInterval(viewer_ ? activityRefresh : relativeDateRefresh);
    refreshStatus();
}

QString DeviceRow::statusText() const { return status_->fullText(); }

void DeviceRow::refreshStatus() {
    const Date now = clock_();
    if (viewer_) {
        status_->setFullText(text(purposeText(viewer_->purpose)) + QStringLiteral(" · ") +
                             text(durationText(viewer_->connectedAt, now)));
        return;
    }
    QStringList parts;
    if (const auto name = platformDisplayName(platform_)) parts << text(*name);
    parts << (client_.lastSeen ? QStringLiteral("Last seen ") + text(relativeDateText(*client_.lastSeen, now))
                               : QStringLiteral("Paired ") + text(relativeDateText(client_.pairedAt, now)));
    status_->setFullText(parts.join(QStringLiteral(" · ")));
}

void DeviceRow::contextMenuEvent(QContextMenuEvent* event) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("deviceMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(removeAction_);
    // Its one item cannot be undone, and is drawn red as destructive menu items are.
    KitStyle::setTint(menu, Tint::alert);
    menu->popup(event->globalPos());
}

void DeviceRow::confirmRemoval() {
    if (confirmation_) return;
    const QString title = QStringLiteral("Remove ") + text(client_.displayName()) + QStringLiteral("?");
    confirmation_ = RemovalQuestion::open(
        this, title,
        viewer_ ? QStringLiteral("It will be disconnected, and will need a new pairing code to connect again.")
                : QStringLiteral("It will need a new pairing code to connect to this Mac again."),
        [this](bool removed) {
            confirmation_ = nullptr;
            if (removed) actions_.remove(client_);
        });
}

} // namespace quillmoor
