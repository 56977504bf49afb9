#pragma once

#include "Vantory_Server/ui/SettingsForm.hpp"
#include "Vantory_Server/ui/AddAgentSheet.hpp"
#include "Vantory_Server/ui/ViewClock.hpp"

#include <QPointer>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

class QComboBox;

namespace quillmoor {


class AgentRow;
class FormSection;
class HostModel;
class SwitchToggle;

/// The Agents tab: allowing AI agents, the screen they work on, the registered agents with their connection
/// state, and "Add Agent…", which opens the sheet that adds one. `programFolder` holds the server's executable
/// and the agents' bridge beside it.
class AgentSettings final : public SettingsForm {
public:
    AgentSettings(HostModel& model, std::filesystem::path programFolder, ViewClock clock = systemClock(),
                  QWidget* parent = nullptr);

    /// The rows of the registered agents, in the model's order.
    std::vector<AgentRow*> agentRows() const;
    /// The add sheet while it is open, else null.
    AddAgentSheet* sheet() const { return sheet_; }
    /// What "Add Agent…" does: opens a fresh sheet, unless one is open.
    void openSheet();
    QString screenFooter() const;

private:
    void showAgents();
    void followWithKeyboard(const std::vector<QWidget*>& rows);
    void showScreen();
    bool isConnected(const std::string& agentID) const;

    HostModel& model_;
    std::filesystem::path programFolder_;
    ViewClock clock_;
    FormSection* screen_;
    FormSection* agents_;
    QComboBox* screenPicker_;
    QWidget* emptyRow_ = nullptr;
    QWidget* addRow_ = nullptr;
    std::map<std::string, AgentRow*> rows_;
    QPointer<AddAgentSheet> sheet_;
};

} // namespace quillmoor
