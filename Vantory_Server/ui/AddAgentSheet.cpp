#include "Vantory_Server/ui/AddAgentSheet.hpp"

#include "Vantory_Server/model/HostModel.hpp"
#include "Vantory_Server/ui/CopyBlock.hpp"
#include "Vantory_Server/ui/Fonts.hpp"
#include "Vantory_Server/ui/KitStyle.hpp"
#include "Vantory_Server/ui/OutlineButton.hpp"
#include "Vantory_Server/ui/ProminentButton.hpp"
#include "Vantory_Server/ui/RegistrationCommand.hpp"
#include "core/agents/AgentTokens.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace quillmoor {
namespace {

constexpr int sheetWidth = 520;
constexpr int spacing = 16;

QLabel* label(const QString& text, int points, QFont::Weight weight, Tint tint, const char* name) {
    auto* label = new QLabel(text);
    label->setObjectName(QLatin1String(name));
    label->setFont(Fonts::system(points, weight));
    label->setWordWrap(true);
    KitStyle::setTint(label, tint);
    return label;
}

QVBoxLayout* column(QWidget* owner) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

/// The row of buttons at the bottom: pushed to the trailing edge.
QHBoxLayout* buttonRow(std::initializer_list<QPushButton*> buttons) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch();
    for (QPushButton* button : buttons) row->addWidget(button);
    return row;
}

/// Only spaces and tabs count as blank at the ends; other white space is part of the name as typed.
QString trimSpacesAndTabs(const QString& text) {
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && blank(text[start])) ++start;
    while (end > start && blank(text[end - 1])) --end;
    return text.mid(start, end - start);
}

} // namespace

AddAgentSheet::AddAgentSheet(HostModel& model, std::filesystem::path programFolder, QWidget* parent)
    : QDialog(parent), model_(model), programFolder_(std::move(programFolder)), steps_(new QStackedLayout),
      name_(new QLineEdit(QStringLiteral("Claude Code"))), add_(new ProminentButton(QStringLiteral("Add"), Tint::accent)) {
    setObjectName(QStringLiteral("addAgentSheet"));
    setWindowTitle(QStringLiteral("Add an Agent"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(sheetWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(spacing);
    layout->addLayout(steps_);
    steps_->addWidget(nameStep());
}

QWidget* AddAgentSheet::nameStep() {
    auto* step = new QWidget;
    step->setObjectName(QStringLiteral("nameStep"));
    QVBoxLayout* layout = column(step);
    layout->addWidget(label(QStringLiteral("Add an Agent"), 13, QFont::DemiBold, Tint::primary, "sheetTitle"));
    auto* field = new QHBoxLayout;
    field->setSpacing(8);
    auto* caption = label(QStringLiteral("Name"), 13, QFont::Normal, Tint::primary, "nameLabel");
    caption->setWordWrap(false);
    caption->setBuddy(name_);
    field->addWidget(caption);
    name_->setObjectName(QStringLiteral("agentNameField"));
    name_->setFont(Fonts::system(13));
    field->addWidget(name_, 1);
    layout->addLayout(field);
    layout->addWidget(label(QStringLiteral("The name is how the agent appears in the menu bar and in Activity."), 12,
                            QFont::Normal, Tint::secondary, "nameHint"));
    failure_ = label(QString(), 12, QFont::Normal, Tint::alert, "addFailure");
    failure_->hide();
    layout->addWidget(failure_);
    auto* cancel = new OutlineButton(QStringLiteral("Cancel"), Tint::primary);
    cancel->setObjectName(QStringLiteral("cancelSheet"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    add_->setObjectName(QStringLiteral("addAgent"));
    add_->setAutoDefault(false);
    connect(add_, &QPushButton::clicked, this, &AddAgentSheet::addStep);
    connect(name_, &QLineEdit::textChanged, this, [this] { add_->setEnabled(!trimmedName().isEmpty()); });
    layout->addLayout(buttonRow({cancel, add_}));
    return step;
}

QWidget* AddAgentSheet::addedStep(const QString& trimmedName) {
    auto* step = new QWidget;
    step->setObjectName(QStringLiteral("addedStep"));
    QVBoxLayout* layout = column(step);
    layout->addWidget(label(trimmedName + QStringLiteral(" Added"), 13, QFont::DemiBold, Tint::primary, "sheetTitle"));
    warning_ = label(QStringLiteral("Agents are turned off. Turn on “Allow AI agents to control this Mac” for it to "
                                    "connect."),
                     12, QFont::Normal, Tint::negative, "agentsOffWarning");
    warning_->setVisible(!model_.agentsEnabled());
    connect(&model_, &HostModel::agentsEnabledChanged, warning_,
            [this] { warning_->setVisible(!model_.agentsEnabled()); });
    layout->addWidget(warning_);
    command_ = new CopyBlock(QStringLiteral("For Claude Code, run"), QStringLiteral("command"),
                             QString::fromStdString(registrationCommand(*token_, programFolder_)));
    layout->addWidget(command_);
    tokenBlock_ = new CopyBlock(QStringLiteral("Or, for another agent, run this helper with QUILLMOOR_AGENT_TOKEN set to"),
                                QStringLiteral("token"), QString::fromStdString(*token_));
    layout->addWidget(tokenBlock_);
    layout->addWidget(label(QStringLiteral("The token is shown only now. If it is lost, remove the agent and add it "
                                           "again."),
                            12, QFont::Normal, Tint::secondary, "tokenNote"));
    auto* done = new ProminentButton(QStringLiteral("Done"), Tint::accent);
    done->setObjectName(QStringLiteral("doneSheet"));
    done->setAutoDefault(false);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    layout->addLayout(buttonRow({done}));
    return step;
}

QString AddAgentSheet::trimmedName() const { return trimSpacesAndTabs(name_->text()); }

void AddAgentSheet::addStep() {
    if (token_) return;
    const QString trimmed = trimmedName();
    if (trimmed.isEmpty()) return;
    try {
        token_ = model_.addAgent(name_->text().toStdString());
    } catch (const AgentTokensError& error) {
        // Nothing was stored: say why and leave the name as typed for another try.
        failure_->setText(QString::fromStdString(error.what()));
        failure_->show();
        return;
    }
    steps_->addWidget(addedStep(trimmed));
    steps_->setCurrentIndex(1);
    adjustSize();
}

void AddAgentSheet::keyPressEvent(QKeyEvent* event) {
    // Return is each step's default action: adding the agent, then closing the sheet.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (token_)
            accept();
        else
            addStep();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace quillmoor
