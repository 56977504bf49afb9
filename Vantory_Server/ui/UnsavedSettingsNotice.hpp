#pragma once

#include <QLabel>

namespace quillmoor {

class HostModel;

/// "could not save the settings: <reason>" in the alert colour, in the windows that change settings, while
/// the model says a change could not be saved; hidden otherwise.
class UnsavedSettingsNotice final : public QLabel {
public:
    explicit UnsavedSettingsNotice(const HostModel& model, int pointSize = 12, QWidget* parent = nullptr);

private:
    void follow();

    const HostModel& model_;
};

} // namespace quillmoor
