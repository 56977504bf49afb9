#pragma once

#include "Vantory_Server/ui/ViewClock.hpp"

#include <QWidget>

namespace quillmoor {

class Banner;
class CodeCard;
class HostModel;

/// The main window's content: how to pair a device, a banner while the server could not start, the pairing
/// code card and the paired devices.
class PairPage final : public QWidget {
public:
    explicit PairPage(HostModel& model, ViewClock clock = systemClock(), QWidget* parent = nullptr);

    /// "Show pairing code", the page's one main action.
    QWidget* mainAction() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showFailure();

    HostModel& model_;
    Banner* failure_ = nullptr;
    CodeCard* codeCard_ = nullptr;
};

} // namespace quillmoor
