#include "Vantory_Server/ui/SettingsForm.hpp"

#include "Vantory_Server/ui/FormSection.hpp"

#include <QVBoxLayout>

namespace quillmoor {

SettingsForm::SettingsForm(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(18);
}

FormSection* SettingsForm::addSection(const QString& header) {
    auto* section = new FormSection(header);
    layout()->addWidget(section);
    return section;
}

} // namespace quillmoor
