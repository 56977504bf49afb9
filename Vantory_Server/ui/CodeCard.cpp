#include "Vantory_Server/ui/CodeCard.hpp"
#include "Vantory_Server/ui/StdText.hpp"

#include "Vantory_Server/model/HostModel.hpp"
#include "Vantory_Server/ui/Card.hpp"
#include "Vantory_Server/ui/Divider.hpp"
#include "Vantory_Server/ui/ElidedLabel.hpp"
#include "Vantory_Server/ui/Fonts.hpp"
#include "Vantory_Server/ui/KitStyle.hpp"
#include "Vantory_Server/ui/OutlineButton.hpp"
#include "Vantory_Server/ui/PairingTexts.hpp"
#include "Vantory_Server/ui/ProminentButton.hpp"
#include "Vantory_Server/ui/QRCodeView.hpp"
#include "Vantory_Server/ui/SectionLabel.hpp"
#include "Vantory_Server/ui/ShrinkingLabel.hpp"
#include "Vantory_Server/ui/SymbolIcon.hpp"
#include "Vantory_Server/ui/ViewTexts.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace quillmoor {
namespace {

constexpr int countdownMilliseconds = 1'000;


QLabel* secondaryText(const QString& content, int size) {
    auto* label = new QLabel(content);
    label->setFont(Fonts::system(size));
    KitStyle::setTint(label, Tint::secondary);
    return label;
}

} // namespace

CodeCard::CodeCard(HostModel& model, ViewClock clock, QWidget* parent)
    : QWidget(parent), model_(model), clock_(std::move(clock)) {
    setObjectName(QStringLiteral("codeCard"));
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(28);
    qrCode_ = new QRCodeView;
    row->addWidget(qrCode_, 0, Qt::AlignVCenter);
    row->addWidget(makeCodeColumn(), 1, Qt::AlignVCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Card(content, 24));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);

    for (auto changed : {&HostModel::pairingCodeChanged, &HostModel::pairingExpiresChanged,
                         &HostModel::statusChanged})
        connect(&model_, changed, this, &CodeCard::showCode);
    for (auto changed : {&HostModel::pairingCodeChanged, &HostModel::pairingAddressChanged,
                         &HostModel::addressesChanged, &HostModel::hostNameChanged, &HostModel::computerNameChanged,
                         &HostModel::configurationChanged, &HostModel::fingerprintChanged})
        connect(&model_, changed, this, &CodeCard::showQRCode);
    for (auto changed : {&HostModel::addressesChanged, &HostModel::pairingAddressChanged, &HostModel::hostNameChanged})
        connect(&model_, changed, this, &CodeCard::showAddress);
    countdownTimeline_.setInterval(countdownMilliseconds);
    connect(&countdownTimeline_, &QTimer::timeout, this, &CodeCard::showCountdown);
    showCode();
    showQRCode();
    showAddress();
}

QWidget* CodeCard::mainAction() const { return showCode_; }

QWidget* CodeCard::makeCodeColumn() {
    auto* column = new QWidget;
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(new SectionLabel(QStringLiteral("Pairing code")));
    stack->addSpacing(8);
    auto* switching = new QWidget;
    codeOrExplanation_ = new QStackedLayout(switching);
    codeOrExplanation_->addWidget(makeCodeLines());
    codeOrExplanation_->addWidget(makeExplanation());
    stack->addWidget(switching);
    stack->addSpacing(18);
    stack->addWidget(new Divider);
    stack->addSpacing(18);
    stack->addWidget(new SectionLabel(QStringLiteral("Address")));
    stack->addSpacing(6);
    stack->addWidget(makeAddress());
    return column;
}

QWidget* CodeCard::makeCodeLines() {
    auto* lines = new QWidget;
    auto* stack = new QVBoxLayout(lines);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    code_ = new ShrinkingLabel(QString(), Fonts::monospaced(30, QFont::Bold), 0.6);
    code_->setObjectName(QStringLiteral("pairingCode"));
    code_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stack->addWidget(code_);

    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    auto* clockIcon = new QLabel;
    clockIcon->setPixmap(SymbolIcon::make(QStringLiteral("clock"), Tint::secondary).pixmap(13, 13));
    clockIcon->setAccessibleName(QStringLiteral("Time left"));
    auto* countdown = new QHBoxLayout;
    countdown->setSpacing(5);
    countdown->addWidget(clockIcon);
    // Desktop fonts draw digits at one width, so the text keeps still as the seconds change.
    countdown_ = secondaryText(QString(), 13);
    countdown_->setObjectName(QStringLiteral("countdown"));
    countdown->addWidget(countdown_);
    row->addLayout(countdown);
    auto* newCode = new OutlineButton(QStringLiteral("arrow.clockwise"), QStringLiteral("New code"), Tint::primary);
    newCode->setObjectName(QStringLiteral("newCode"));
    connect(newCode, &QPushButton::clicked, this, [this] { model_.newPairingCode(); });
    row->addWidget(newCode);
    row->addStretch(1);
    stack->addLayout(row);
    return lines;
}

QWidget* CodeCard::makeExplanation() {
    auto* explanation = new QWidget;
    auto* stack = new QVBoxLayout(explanation);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    auto* lasts = secondaryText(QStringLiteral("Each code pairs one device and lasts ") +
                                    QString::number(HostModel::pairingCodeLifetime.count() / 60) +
                                    QStringLiteral(" minutes."),
                                13);
    lasts->setObjectName(QStringLiteral("codeExplanation"));
    stack->addWidget(lasts);
    showCode_ = new ProminentButton(QStringLiteral("Show pairing code"), Tint::accent);
    showCode_->setObjectName(QStringLiteral("showPairingCode"));
    connect(showCode_, &QPushButton::clicked, this, [this] { model_.newPairingCode(); });
    stack->addWidget(showCode_, 0, Qt::AlignLeft);
    return explanation;
}

QWidget* CodeCard::makeAddress() {
    auto* address = new QWidget;
    auto* stack = new QVBoxLayout(address);
    stack->setContentsMargins(0, 0, 0, 0);
    addressText_ = new ElidedLabel(QString(), Qt::ElideMiddle);
    addressText_->setObjectName(QStringLiteral("addressText"));
    addressText_->setFont(Fonts::monospaced(15));
    addressText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stack->addWidget(addressText_);
    addressPicker_ = new QComboBox;
    addressPicker_->setObjectName(QStringLiteral("addressPicker"));
    addressPicker_->setAccessibleName(QStringLiteral("Address"));
    addressPicker_->setFont(Fonts::monospaced(15));
    addressPicker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    addressPicker_->setToolTip(QStringLiteral("The address the QR code gives the device"));
    connect(addressPicker_, &QComboBox::activated, this, [this](int index) {
        model_.setPairingAddress(addressPicker_->itemData(index).toString().toStdString());
    });
    stack->addWidget(addressPicker_, 0, Qt::AlignLeft);
    return address;
}

void CodeCard::showCode() {
    const auto& code = model_.pairingCode();
    const bool shown = code && model_.pairingExpires();
    codeOrExplanation_->setCurrentIndex(shown ? 0 : 1);
    if (shown) {
        code_->setFullText(pairingCodeText(*code));
        countdownTimeline_.start();
        showCountdown();
    } else {
        countdownTimeline_.stop();
    }
    showCode_->setEnabled(model_.status().kind != HostStatus::Kind::starting);
}

void CodeCard::showCountdown() {
    if (const auto& expires = model_.pairingExpires())
        countdown_->setText(QStringLiteral("Expires in ") + text(countdownText(*expires, clock_())));
}

void CodeCard::showQRCode() { qrCode_->setText(model_.pairingURL()); }

void CodeCard::showAddress() {
    const std::vector<NetworkAddress>& addresses = model_.addresses();
    const bool picking = addresses.size() >= 2;
    addressText_->setVisible(!picking);
    addressPicker_->setVisible(picking);
    const std::optional<std::string> effective = model_.effectivePairingAddress();
    if (!picking) {
        addressText_->setFullText(text(effective.value_or(model_.hostName())));
        return;
    }
    addressPicker_->clear();
    for (const NetworkAddress& address : addresses)
        addressPicker_->addItem(addressEntryText(address), text(address.address));
    addressPicker_->setCurrentIndex(addressPicker_->findData(text(effective.value_or(std::string()))));
}

} // namespace quillmoor
