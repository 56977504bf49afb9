#include "Vantory_Server/ui/PairPage.hpp"

#include "Vantory_Server/model/HostModel.hpp"
#include "Vantory_Server/ui/BalancedLabel.hpp"
#include "Vantory_Server/ui/Banner.hpp"
#include "Vantory_Server/ui/CodeCard.hpp"
#include "Vantory_Server/ui/Fonts.hpp"
#include "Vantory_Server/ui/KitStyle.hpp"
#include "Vantory_Server/ui/PairedDevicesCard.hpp"
#include "Vantory_Server/ui/SystemColors.hpp"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace quillmoor {

PairPage::PairPage(HostModel& model, ViewClock clock, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("pairPage"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(32, 28, 32, 28);
    stack->setSpacing(24);

    auto* heading = new QVBoxLayout;
    heading->setSpacing(6);
    auto* title = new QLabel(QStringLiteral("Pair a device"));
    title->setFont(Fonts::system(26, QFont::Bold));
    heading->addWidget(title);
    // Where the line does not fit, its two lines come out even rather than one word alone on the second.
    auto* explanation = new BalancedLabel(
        QStringLiteral("Scan the QR code with Vantory on your iPhone or iPad, or type the code on another Mac."));
    explanation->setObjectName(QStringLiteral("pairExplanation"));
    explanation->setFont(Fonts::system(14));
    KitStyle::setTint(explanation, Tint::secondary);
    heading->addWidget(explanation);
    stack->addLayout(heading);

    failure_ = new Banner(QStringLiteral("exclamationmark.triangle"), Tint::negative,
                          QStringLiteral("The server could not start"), QString());
    failure_->setObjectName(QStringLiteral("failureBanner"));
    stack->addWidget(failure_);
    codeCard_ = new CodeCard(model_, clock);
    stack->addWidget(codeCard_);
    // The device list takes the height left over; without devices the card keeps its own height.
    stack->addWidget(new PairedDevicesCard(model_, clock), 1);
    stack->addStretch(0);

    connect(&model_, &HostModel::statusChanged, this, &PairPage::showFailure);
    showFailure();
}

QWidget* PairPage::mainAction() const { return codeCard_->mainAction(); }

void PairPage::showFailure() {
    const HostStatus& status = model_.status();
    const bool failed = status.kind == HostStatus::Kind::failed;
    failure_->setVisible(failed);
    if (failed) failure_->setDetail(QString::fromStdString(status.text));
}

void PairPage::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), SystemColors::textBackground()); }

} // namespace quillmoor
