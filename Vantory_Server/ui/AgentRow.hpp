#pragma once

#include "Vantory_Server/ui/ViewClock.hpp"
#include "core/agents/AgentCredential.hpp"

#include <QWidget>

#include <functional>

class QLabel;
class QMessageBox;
class QPushButton;

namespace quillmoor {

class StatusDot;

/// One registered agent in the Agents tab: its name, a green dot while it is connected, whether and when it
/// last connected, and "Remove", which asks first and only then revokes it.
class AgentRow final : public QWidget {
public:
    using Remove = std::function<void(const AgentCredential&)>;

    AgentRow(const AgentCredential& agent, bool connected, Remove remove, ViewClock clock = systemClock(),
             QWidget* parent = nullptr);

    void setState(const AgentCredential& agent, bool connected);

    const AgentCredential& agent() const { return agent_; }
    /// "Connected", "Never connected" or "Last connected 5 minutes ago".
    QString statusText() const;
    bool showsDot() const;
    /// The removal question while it is open, else none.
    QMessageBox* confirmation() const { return confirmation_; }

private:
    void confirmRemoval();
    void showStatus();

    AgentCredential agent_;
    bool connected_ = false;
    Remove remove_;
    ViewClock clock_;
    QLabel* name_;
    StatusDot* dot_;
    QLabel* status_;
    QPushButton* removeButton_;
    QMessageBox* confirmation_ = nullptr;
};

} // namespace quillmoor
