#pragma once

#include "Vantory_Server/ui/SettingsForm.hpp"

namespace quillmoor {

class FormSection;
class HostModel;

/// The Display tab: whether a device gets a display of its own shape and how the desktop is arranged around
/// it, putting windows back, drawing the pointer into the video and letting the display sleep.
class DisplaySettings final : public SettingsForm {
public:
    explicit DisplaySettings(HostModel& model, QWidget* parent = nullptr);

    /// The first section's footer as it reads now.
    QString arrangementFooter() const;

private:
    FormSection* arrangement_;
};

} // namespace quillmoor
