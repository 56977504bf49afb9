#pragma once

#include "Vantory_Server/ui/ViewClock.hpp"
#include "protocol/pairing/PairedClient.hpp"

#include <QWidget>

#include <vector>

class QLabel;
class QVBoxLayout;

namespace quillmoor {

class DeviceRow;
class HostModel;

/// The pairing page's list of paired devices: their count, and a row for each that tells whether it is
/// connected and lets the person end its session or remove it.
class PairedDevicesCard final : public QWidget {
public:
    explicit PairedDevicesCard(HostModel& model, ViewClock clock = systemClock(), QWidget* parent = nullptr);

private:
    QWidget* makeEmptyText();
    QWidget* makeList();

    /// Makes a row for each client anew; a row keeps its open removal question while its client stays as it is.
    void showClients();
    /// Tells each row whether its device is connected now, and through which session.
    void showConnections();

    HostModel& model_;
    ViewClock clock_;
    QLabel* count_ = nullptr;
    QWidget* emptyText_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    /// A client's row with the divider above it.
    struct Entry {
        PairedClient client;
        QWidget* entry;
        DeviceRow* row;
    };
    std::vector<Entry> entries_;
};

} // namespace quillmoor
