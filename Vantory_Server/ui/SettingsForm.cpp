#include "Vantory_Server/ui/SettingsForm.hpp"

#include "Vantory_Server/ui/FormSection.hpp"
#include "Vantory_Server/ui/UnsavedSettingsNotice.hpp"

#include <QVBoxLayout>

namespace quillmoor {

SettingsForm::SettingsForm(const HostModel& model, QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(18);
    layout->addWidget(new UnsavedSettingsNotice(model));
}

FormSection* SettingsForm::addSection(const QString& header) {
    auto* section = new FormSection(header);
    layout()->addWidget(section);
    return section;
}

} // namespace quillmoor
