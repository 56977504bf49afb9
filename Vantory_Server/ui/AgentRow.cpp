#include "Vantory_Server/ui/AgentRow.hpp"

#include "Vantory_Server/ui/Fonts.hpp"
#include "Vantory_Server/ui/KitStyle.hpp"
#include "Vantory_Server/ui/OutlineButton.hpp"
#include "Vantory_Server/ui/RemovalQuestion.hpp"
#include "Vantory_Server/ui/SessionTexts.hpp"
#include "Vantory_Server/ui/ShownTimeline.hpp"
#include "Vantory_Server/ui/StatusDot.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillmoor {

AgentRow::AgentRow(const AgentCredential& agent, bool connected, Remove remove, ViewClock clock, QWidget* parent)
    : QWidget(parent), remove_(std::move(remove)), clock_(std::move(clock)), name_(new QLabel),
      dot_(new StatusDot(Tint::positive)), status_(new QLabel),
      removeButton_(new OutlineButton(QStringLiteral("Remove"), Tint::primary)) {
    setObjectName(QStringLiteral("agentRow"));
    auto* row = new QHBoxLayout(this);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    auto* nameLine = new QHBoxLayout;
    nameLine->setSpacing(6);
    name_->setObjectName(QStringLiteral("agentName"));
    name_->setFont(Fonts::system(13));
    nameLine->addWidget(name_);
    nameLine->addWidget(dot_);
    nameLine->addStretch();
    lines->addLayout(nameLine);
    status_->setObjectName(QStringLiteral("agentStatus"));
    status_->setFont(Fonts::system(11));
    KitStyle::setTint(status_, Tint::secondary);
    lines->addWidget(status_);
    row->addLayout(lines, 1);
    removeButton_->setObjectName(QStringLiteral("removeAgent"));
    removeButton_->setAutoDefault(false);
    connect(removeButton_, &QPushButton::clicked, this, &AgentRow::confirmRemoval);
    row->addWidget(removeButton_, 0, Qt::AlignVCenter);
    setState(agent, connected);
    // "Last connected 10 seconds ago" counts seconds at first.
    new ShownTimeline(*this, std::chrono::seconds(1), [this] { showStatus(); });
}

void AgentRow::setState(const AgentCredential& agent, bool connected) {
    agent_ = agent;
    connected_ = connected;
    name_->setText(QString::fromStdString(agent_.name));
    // Each row's button says whom it acts on, so that a screen reader's list of buttons tells them apart.
    removeButton_->setAccessibleName(QStringLiteral("Remove ") + name_->text());
    dot_->setVisible(connected_);
    showStatus();
}

void AgentRow::showStatus() {
    if (connected_)
        status_->setText(QStringLiteral("Connected"));
    else if (!agent_.lastUsed)
        status_->setText(QStringLiteral("Never connected"));
    else
        status_->setText(QStringLiteral("Last connected ") +
                         QString::fromStdString(relativeDateText(*agent_.lastUsed, clock_())));
}

QString AgentRow::statusText() const { return status_->text(); }

bool AgentRow::showsDot() const { return !dot_->isHidden(); }

void AgentRow::confirmRemoval() {
    if (confirmation_) return;
    const QString title = QStringLiteral("Remove ") + QString::fromStdString(agent_.name) + QStringLiteral("?");
    confirmation_ = RemovalQuestion::open(
        this, title, QStringLiteral("Its token stops working at once, and a session using it ends."),
        [this](bool removed) {
            confirmation_ = nullptr;
            // The agent as the row shows it now: the question may have stayed open while it connected or left.
            if (removed) remove_(agent_);
        });
}

} // namespace quillmoor
