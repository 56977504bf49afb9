#pragma once

#include <QWidget>

namespace quillmoor {

class FormSection;
class HostModel;

/// A settings tab's grouped form: its sections one under another, at their natural height (it never scrolls),
/// as wide as the window; above them, while `model` could not save a change, why.
class SettingsForm : public QWidget {
public:
    explicit SettingsForm(const HostModel& model, QWidget* parent = nullptr);

    /// Appends a section under the ones already there.
    FormSection* addSection(const QString& header = QString());
};

} // namespace quillmoor
