#include "Vantory_Server/ui/RemovalQuestion.hpp"

#include "Vantory_Server/ui/KitStyle.hpp"

#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>

#include <algorithm>

namespace quillmoor {

namespace {

constexpr int narrowest = 380;
// What a window manager's title bar takes beside the title: its buttons and margins.
constexpr int titleBarExtras = 120;

/// A message box is as wide as its texts need, which leaves a window manager too little room for the title;
/// a spacer across the box's grid is the one width it keeps to.
void widenFor(QMessageBox& box, const QString& title) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid) return;
    const int width = std::max(narrowest, QFontMetrics(box.font()).horizontalAdvance(title) + titleBarExtras);
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

} // namespace

QMessageBox* RemovalQuestion::open(QWidget* parent, const QString& title, const QString& message,
                                   std::function<void(bool removed)> answered) {
    auto* question = new QMessageBox(parent);
    question->setObjectName(QStringLiteral("removeConfirmation"));
    question->setIcon(QMessageBox::Warning);
    question->setWindowTitle(title);
    question->setText(title);
    question->setInformativeText(message);
    QPushButton* remove = question->addButton(QStringLiteral("Remove"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("confirmRemove"));
    // What cannot be undone is drawn as the kit draws "End": red on an outline.
    KitStyle::setButtonStyle(remove, KitStyle::ButtonStyle::outline);
    KitStyle::setTint(remove, Tint::alert);
    QPushButton* cancel = question->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("cancelRemove"));
    question->setDefaultButton(cancel);
    widenFor(*question, title);
    QObject::connect(question, &QMessageBox::finished, question, [question, remove, answered = std::move(answered)] {
        question->deleteLater();
        answered(question->clickedButton() == remove);
    });
    question->open();
    return question;
}

} // namespace quillmoor
