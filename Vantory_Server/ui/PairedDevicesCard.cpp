#include "Vantory_Server/ui/PairedDevicesCard.hpp"

#include "Vantory_Server/model/HostModel.hpp"
#include "Vantory_Server/ui/Card.hpp"
#include "Vantory_Server/ui/DeviceRow.hpp"
#include "Vantory_Server/ui/Divider.hpp"
#include "Vantory_Server/ui/Fonts.hpp"
#include "Vantory_Server/ui/KitStyle.hpp"
#include "Vantory_Server/ui/SessionTexts.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace quillmoor {

PairedDevicesCard::PairedDevicesCard(HostModel& model, ViewClock clock, QWidget* parent)
    : QWidget(parent), model_(model), clock_(std::move(clock)) {
    setObjectName(QStringLiteral("pairedDevicesCard"));
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Paired devices"));
    title->setFont(Fonts::system(15, QFont::DemiBold));
    header->addWidget(title);
    header->addStretch(1);
    count_ = new QLabel;
    count_->setObjectName(QStringLiteral("deviceCount"));
    count_->setFont(Fonts::system(13));
    KitStyle::setTint(count_, Tint::secondary);
    header->addWidget(count_);
    stack->addLayout(header);
    stack->addSpacing(12);
    stack->addWidget(makeEmptyText());
    stack->addWidget(makeList(), 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Card(content, 20, true));

    connect(&model_, &HostModel::pairedClientsChanged, this, &PairedDevicesCard::showClients);
    connect(&model_, &HostModel::viewersChanged, this, &PairedDevicesCard::showConnections);
    connect(&model_, &HostModel::platformsChanged, this, &PairedDevicesCard::showConnections);
    showClients();
}

QWidget* PairedDevicesCard::makeEmptyText() {
    emptyText_ = new QWidget;
    auto* stack = new QVBoxLayout(emptyText_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(14);
    stack->addWidget(new Divider);
    auto* text = new QLabel(QStringLiteral("No devices yet. Show a pairing code and enter it on your device."));
    text->setObjectName(QStringLiteral("noDevices"));
    text->setFont(Fonts::system(13));
    text->setWordWrap(true);
    KitStyle::setTint(text, Tint::secondary);
    stack->addWidget(text);
    return emptyText_;
}

QWidget* PairedDevicesCard::makeList() {
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("deviceList"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    // The keyboard stops at each row's button, which the list scrolls into view; the list itself is no stop.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->viewport()->setAutoFillBackground(false);
    auto* rows = new QWidget;
    rows_ = new QVBoxLayout(rows);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    rows_->addStretch(1);
    scroll->setWidget(rows);
    // The scroll area paints its content's background; the rows sit on the card.
    rows->setAutoFillBackground(false);
    list_ = scroll;
    return list_;
}

void PairedDevicesCard::showClients() {
    const std::vector<PairedClient>& clients = model_.pairedClients();
    std::vector<Entry> entries;
    for (const PairedClient& client : clients) {
        const auto same = std::find_if(entries_.begin(), entries_.end(),
                                       [&](const Entry& entry) { return entry.client == client && entry.entry; });
        if (same != entries_.end()) {
            entries.push_back(*same);
            same->entry = nullptr;
            continue;
        }
        auto* entry = new QWidget;
        auto* stack = new QVBoxLayout(entry);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(0);
        stack->addWidget(new Divider);
        auto* row = new DeviceRow(
            client,
            {[this](const ViewerSnapshot& viewer) { model_.endSession(viewer); },
             [this](const PairedClient& gone) { model_.removePairedClient(gone); }},
            clock_);
        stack->addWidget(row);
        entries.push_back({client, entry, row});
    }
    // Later: a row may be gone because its own removal question just answered, and that question is still
    // on its way out.
    for (const Entry& stale : entries_) {
        if (!stale.entry) continue;
        rows_->removeWidget(stale.entry);
        stale.entry->hide();
        stale.entry->deleteLater();
    }
    entries_ = std::move(entries);
    for (std::size_t i = 0; i < entries_.size(); ++i) rows_->insertWidget(static_cast<int>(i), entries_[i].entry);

    count_->setText(QString::fromStdString(deviceCountText(clients.size())));
    emptyText_->setVisible(clients.empty());
    list_->setVisible(!clients.empty());
    // The list grows into the page's free height; without it the card is as tall as its text.
    setSizePolicy(QSizePolicy::Expanding, clients.empty() ? QSizePolicy::Maximum : QSizePolicy::Expanding);
    showConnections();
}

void PairedDevicesCard::showConnections() {
    for (const Entry& entry : entries_)
        entry.row->setState(model_.viewerOfClient(entry.client.id), model_.platformOfClient(entry.client));
}

} // namespace quillmoor
