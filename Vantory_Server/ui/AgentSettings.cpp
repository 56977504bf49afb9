#include "Vantory_Server/ui/AgentSettings.hpp"

#include "Vantory_Server/model/HostModel.hpp"
#include "Vantory_Server/ui/AddAgentSheet.hpp"
#include "Vantory_Server/ui/AgentRow.hpp"
#include "Vantory_Server/ui/ConfigurationBinding.hpp"
#include "Vantory_Server/ui/Fonts.hpp"
#include "Vantory_Server/ui/FormSection.hpp"
#include "Vantory_Server/ui/KitStyle.hpp"
#include "Vantory_Server/ui/OutlineButton.hpp"
#include "Vantory_Server/ui/SwitchToggle.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>

namespace quillmoor {
namespace {

constexpr int ownDisplayIndex = 0;

QWidget* leadingRow(QWidget* content) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->addWidget(content);
    layout->addStretch();
    return row;
}

} // namespace

AgentSettings::AgentSettings(HostModel& model, std::filesystem::path programFolder, ViewClock clock, QWidget* parent)
    : SettingsForm(model, parent), model_(model), programFolder_(std::move(programFolder)), clock_(std::move(clock)),
      screen_(nullptr), agents_(nullptr), screenPicker_(new QComboBox) {
    setObjectName(QStringLiteral("agentSettings"));

    auto* binding = new ConfigurationBinding(model_, this);
    SwitchToggle* allow = binding->toggle(
        QStringLiteral("Allow AI agents to control this Mac"), [this] { return model_.agentsEnabled(); },
        [this](bool enabled) { model_.setAgentsEnabled(enabled); }, &HostModel::agentsEnabledChanged);
    allow->setObjectName(QStringLiteral("agentsEnabled"));
    FormSection* access = addSection();
    access->addRow(QStringLiteral("Allow AI agents to control this Mac"), allow);
    access->setFooter(QStringLiteral("An agent sees the screen and uses the mouse and keyboard, as you would. It acts "
                                     "on what it reads, so a web page or message on screen can try to steer it. "
                                     "Agents only connect from this Mac, or over SSH to it."));

    screenPicker_->setObjectName(QStringLiteral("agentsOwnDisplay"));
    screenPicker_->addItem(QStringLiteral("A 1280×800 display of their own"));
    screenPicker_->addItem(QStringLiteral("The main display as it is"));
    connect(screenPicker_, &QComboBox::activated, this,
            [this](int index) { model_.setAgentsOwnDisplay(index == ownDisplayIndex); });
    connect(&model_, &HostModel::agentsOwnDisplayChanged, this, &AgentSettings::showScreen);
    screen_ = addSection();
    screen_->addRow(QStringLiteral("Screen"), screenPicker_);
    showScreen();

    agents_ = addSection(QStringLiteral("Agents"));
    auto* empty = new QLabel(QStringLiteral("No agents yet."));
    empty->setObjectName(QStringLiteral("noAgents"));
    empty->setFont(Fonts::system(13));
    KitStyle::setTint(empty, Tint::secondary);
    emptyRow_ = agents_->addRow(leadingRow(empty));
    auto* add = new OutlineButton(QStringLiteral("Add Agent…"), Tint::primary);
    add->setObjectName(QStringLiteral("addAgentButton"));
    add->setAutoDefault(false);
    connect(add, &QPushButton::clicked, this, &AgentSettings::openSheet);
    addRow_ = agents_->addRow(leadingRow(add));
    connect(&model_, &HostModel::agentsChanged, this, &AgentSettings::showAgents);
    connect(&model_, &HostModel::agentSessionsChanged, this, &AgentSettings::showAgents);
    showAgents();
}

std::vector<AgentRow*> AgentSettings::agentRows() const {
    std::vector<AgentRow*> rows;
    for (QWidget* row : agents_->rows())
        if (auto* agent = dynamic_cast<AgentRow*>(row)) rows.push_back(agent);
    return rows;
}

void AgentSettings::openSheet() {
    if (sheet_) return;
    // Made afresh each time: the name starts as "Claude Code" and no token outlives the sheet that showed it.
    sheet_ = new AddAgentSheet(model_, programFolder_, this);
    connect(sheet_, &QDialog::finished, this, [this] {
        sheet_->deleteLater();
        sheet_ = nullptr;
    });
    sheet_->open();
}

QString AgentSettings::screenFooter() const { return screen_->footer(); }

void AgentSettings::showScreen() {
    const bool own = model_.agentsOwnDisplay();
    screenPicker_->setCurrentIndex(own ? ownDisplayIndex : 1);
    screen_->setFooter(own ? QStringLiteral("Made when an agent starts working and removed after five idle minutes. "
                                            "This Mac's screens show it while it exists. A device connecting takes "
                                            "over from it.")
                           : QStringLiteral("Agents see and use the main display at its own size, scaled down for "
                                            "their screenshots."));
}

bool AgentSettings::isConnected(const std::string& agentID) const {
    const auto& sessions = model_.agentSessions();
    return std::any_of(sessions.begin(), sessions.end(),
                       [&](const AgentSessionSnapshot& session) { return session.agentID == agentID; });
}

void AgentSettings::showAgents() {
    // Rows are kept by the agent's id, so a removal question open on one survives the others' changes.
    std::map<std::string, AgentRow*> kept;
    std::vector<QWidget*> rows;
    for (const AgentCredential& agent : model_.agents()) {
        AgentRow* row = nullptr;
        if (const auto found = rows_.find(agent.id); found != rows_.end()) {
            row = found->second;
            row->setState(agent, isConnected(agent.id));
            rows_.erase(found);
        } else {
            row = new AgentRow(agent, isConnected(agent.id),
                               [this](const AgentCredential& credential) { model_.removeAgent(credential); }, clock_);
        }
        kept[agent.id] = row;
        rows.push_back(row);
    }
    if (rows.empty()) rows.push_back(emptyRow_);
    rows.push_back(addRow_);
    agents_->setRows(rows);
    followWithKeyboard(rows);
    for (const auto& [id, gone] : rows_) gone->deleteLater();
    rows_ = std::move(kept);
}

// A row made later would come last in the keyboard's order, after "Add Agent…": the controls of the rows are
// put after the picker in the order the rows are shown.
void AgentSettings::followWithKeyboard(const std::vector<QWidget*>& rows) {
    QWidget* previous = screenPicker_;
    for (QWidget* row : rows)
        for (QWidget* control : row->findChildren<QWidget*>())
            if (control->focusPolicy() & Qt::TabFocus) {
                QWidget::setTabOrder(previous, control);
                previous = control;
            }
}

} // namespace quillmoor
