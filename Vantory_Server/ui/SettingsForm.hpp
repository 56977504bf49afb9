#pragma once

#include <QWidget>

namespace quillmoor {

class FormSection;

/// A settings tab's grouped form: its sections one under another, at their natural height (it never scrolls),
/// as wide as the window.
class SettingsForm : public QWidget {
public:
    explicit SettingsForm(QWidget* parent = nullptr);

    /// Appends a section under the ones already there.
    FormSection* addSection(const QString& header = QString());
};

} // namespace quillmoor
