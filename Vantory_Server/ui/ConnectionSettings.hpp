#pragma once

#include "Vantory_Server/ui/SettingsForm.hpp"

class QLineEdit;

namespace quillmoor {

class ConfigurationBinding;
class FormSection;
class HostModel;
class SwitchToggle;

/// The Connection tab: opening at login, the listening port and what paired devices may do.
///
/// The port field edits a text of its own: only digits stay, at most five, and the text reaches the
/// configuration only when committed (Return, or the field losing focus). A port that does not read as 1 to
/// 65535 is not stored, and after every commit the field shows the port in use again.
class ConnectionSettings final : public SettingsForm {
public:
    explicit ConnectionSettings(HostModel& model, QWidget* parent = nullptr);

    QLineEdit* portField() const { return port_; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void keepDigits(const QString& typed);
    void commitPort();
    void showPort();
    void showClipboardFooter();

    HostModel& model_;
    ConfigurationBinding* binding_;
    QLineEdit* port_;
    FormSection* clipboard_;
};

} // namespace quillmoor
