#pragma once

#include <QDialog>

#include <filesystem>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedLayout;

namespace quillmoor {

class CopyBlock;
class HostModel;

/// The sheet that adds an agent, in two steps: a name (at first "Claude Code"), then, once the agent is added,
/// its token shown this once beside the command that registers the bridge with an agent host. Closing the
/// sheet drops the token; the host keeps only its hash.
class AddAgentSheet final : public QDialog {
public:
    AddAgentSheet(HostModel& model, std::filesystem::path programFolder, QWidget* parent = nullptr);

    QLineEdit* nameField() const { return name_; }
    QPushButton* addButton() const { return add_; }
    /// The token once the agent is added; none before.
    const std::optional<std::string>& token() const { return token_; }
    /// The second step's blocks: the registration command, then the token; null before the agent is added.
    CopyBlock* commandBlock() const { return command_; }
    CopyBlock* tokenBlock() const { return tokenBlock_; }
    QLabel* agentsOffWarning() const { return warning_; }
    /// Why the agent could not be stored; hidden unless adding failed.
    QLabel* failure() const { return failure_; }

    /// Adds the agent under the name as typed, unless it is blank once spaces and tabs are trimmed.
    void addStep();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* nameStep();
    QWidget* addedStep(const QString& trimmedName);
    QString trimmedName() const;

    HostModel& model_;
    std::filesystem::path programFolder_;
    QStackedLayout* steps_;
    QLineEdit* name_;
    QPushButton* add_;
    QLabel* failure_ = nullptr;
    std::optional<std::string> token_;
    CopyBlock* command_ = nullptr;
    CopyBlock* tokenBlock_ = nullptr;
    QLabel* warning_ = nullptr;
};

} // namespace quillmoor
