#include "Vantory_Server/ui/UnsavedSettingsNotice.hpp"

#include "Vantory_Server/model/HostModel.hpp"
#include "Vantory_Server/ui/Fonts.hpp"
#include "Vantory_Server/ui/KitStyle.hpp"
#include "Vantory_Server/ui/StdText.hpp"

namespace quillmoor {

UnsavedSettingsNotice::UnsavedSettingsNotice(const HostModel& model, int pointSize, QWidget* parent)
    : QLabel(parent), model_(model) {
    setObjectName(QStringLiteral("unsavedSettings"));
    setFont(Fonts::system(pointSize));
    setWordWrap(true);
    // A reason names a file path, which a person may want to copy.
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    KitStyle::setTint(this, Tint::alert);
    connect(&model_, &HostModel::unsavedSettingsChanged, this, &UnsavedSettingsNotice::follow);
    follow();
}

void UnsavedSettingsNotice::follow() {
    const auto& reason = model_.unsavedSettings();
    setText(reason ? QStringLiteral("could not save the settings: ") + quillmoor::text(*reason) : QString());
    setVisible(reason.has_value());
}

} // namespace quillmoor
