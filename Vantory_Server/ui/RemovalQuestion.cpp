#include "Vantory_Server/ui/RemovalQuestion.hpp"

#include <QMessageBox>
#include <QPushButton>

namespace quillmoor {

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
    QPushButton* cancel = question->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("cancelRemove"));
    question->setDefaultButton(cancel);
    QObject::connect(question, &QMessageBox::finished, question, [question, remove, answered = std::move(answered)] {
        question->deleteLater();
        answered(question->clickedButton() == remove);
    });
    question->open();
    return question;
}

} // namespace quillmoor
