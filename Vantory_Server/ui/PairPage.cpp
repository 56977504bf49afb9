#include "Vantory_Server/ui/PairPage.hpp"

#include "Vantory_Server/model/HostModel.hpp"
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
    auto* explanation = new QLabel(
        QStringLiteral("Scan the QR code with Vantory on your iPhone or iPad, or type the code on another Mac."));
    explanation->setFont(Fonts::system(14));
    explanation->setWordWrap(true);
    KitStyle::setTint(explanation, Tint::secondary);
    heading->addWidget(explanation);
    stack->addLayout(heading);

    failure_ = new Banner(QStringLiteral("exclamationmark.triangle"), Tint::negative,
                          QStringLiteral("The server could not start"), QString());
    failure_->setObjectName(QStringLiteral("failureBanner"));
    stack->addWidget(failure_);
    stack->addWidget(new CodeCard(model_, clock));
    // The device list takes the height left over; without devices the card keeps its own height.
    stack->addWidget(new PairedDevicesCard(model_, clock), 1);
    stack->addStretch(0);

    connect(&model_, &HostModel::statusChanged, this, &PairPage::showFailure);
    showFailure();
}

void PairPage::showFailure() {
    const HostStatus& status = model_.status();
    const bool failed = status.kind == HostStatus::Kind::failed;
    failure_->setVisible(failed);
    if (failed) failure_->setDetail(QString::fromStdString(status.text));
}

void PairPage::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), SystemColors::textBackground()); }

} // namespace quillmoor
