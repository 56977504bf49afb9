#include "Vantory_Server/ui/ConnectionSettings.hpp"

#include "Vantory_Server/model/HostModel.hpp"
#include "Vantory_Server/ui/ConfigurationBinding.hpp"
#include "Vantory_Server/ui/Fonts.hpp"
#include "Vantory_Server/ui/FormSection.hpp"
#include "Vantory_Server/ui/SwitchToggle.hpp"
#include "platform/clipboard_qt/X11Pasteboard.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QLineEdit>

namespace quillmoor {
namespace {

constexpr int maximumPortDigits = 5;

} // namespace

ConnectionSettings::ConnectionSettings(HostModel& model, QWidget* parent)
    : SettingsForm(model, parent), model_(model), binding_(new ConfigurationBinding(model, this)), port_(new QLineEdit),
      clipboard_(nullptr) {
    setObjectName(QStringLiteral("connectionSettings"));

    SwitchToggle* openAtLogin = binding_->toggle(
        QStringLiteral("Open at login"), [this] { return model_.openAtLogin(); },
        [this](bool enabled) { model_.setOpenAtLogin(enabled); }, &HostModel::openAtLoginChanged);
    openAtLogin->setObjectName(QStringLiteral("openAtLogin"));
    addSection()->addRow(QStringLiteral("Open at login"), openAtLogin);

    port_->setObjectName(QStringLiteral("port"));
    port_->setFont(Fonts::monospaced(13));
    port_->setAlignment(Qt::AlignRight);
    port_->setFixedWidth(90);
    port_->installEventFilter(this);
    connect(port_, &QLineEdit::textChanged, this, &ConnectionSettings::keepDigits);
    connect(port_, &QLineEdit::returnPressed, this, &ConnectionSettings::commitPort);
    FormSection* port = addSection();
    port->addRow(QStringLiteral("Port"), port_);
    port->setFooter(QStringLiteral(
        "Connections are encrypted with this Mac's key, which devices remember when they pair."));

    const auto toggleSection = [this](const QString& label, bool HostConfiguration::*field, const char* name) {
        SwitchToggle* toggle = binding_->toggle(label, field);
        toggle->setObjectName(QLatin1String(name));
        FormSection* section = addSection();
        section->addRow(label, toggle);
        return section;
    };
    toggleSection(QStringLiteral("Allow devices to control this Mac"), &HostConfiguration::inputEnabled,
                  "inputEnabled");
    clipboard_ = toggleSection(QStringLiteral("Share clipboard and files"),
                               &HostConfiguration::shareClipboardAndFiles, "shareClipboardAndFiles");
    toggleSection(QStringLiteral("Allow Terminal"), &HostConfiguration::allowTerminal, "allowTerminal")
        ->setFooter(QStringLiteral("Paired devices can open a shell on this Mac as you, without the screen. A shell "
                                   "waits ten minutes for its device to come back. Turning this off ends every "
                                   "shell."));
    toggleSection(QStringLiteral("Log every input event"), &HostConfiguration::logInput, "logInput");
    binding_->follow([this] { showClipboardFooter(); });
}

void ConnectionSettings::showEvent(QShowEvent* event) {
    SettingsForm::showEvent(event);
    showPort();
}

bool ConnectionSettings::eventFilter(QObject* watched, QEvent* event) {
    // Leaving the field commits what it holds; coming into it does nothing.
    if (watched == port_ && event->type() == QEvent::FocusOut) commitPort();
    return SettingsForm::eventFilter(watched, event);
}

void ConnectionSettings::keepDigits(const QString& typed) {
    QString digits;
    for (const QChar c : typed)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9') && digits.size() < maximumPortDigits) digits += c;
    if (digits != typed) port_->setText(digits);
}

void ConnectionSettings::commitPort() {
    bool read = false;
    const ushort port = port_->text().toUShort(&read, 10);
    if (read && port != 0) binding_->change([port](HostConfiguration& configuration) { configuration.port = port; });
    showPort();
}

void ConnectionSettings::showPort() { port_->setText(QString::number(model_.configuration().port)); }

void ConnectionSettings::showClipboardFooter() {
    const bool asksFirst =
        model_.configuration().shareClipboardAndFiles && X11Pasteboard(QGuiApplication::clipboard()).readingNeedsPermission();
    clipboard_->setFooter(
        asksFirst ? QStringLiteral("macOS is set to ask before Vantory Server reads the clipboard, so what you copy "
                                   "here does not reach your devices. Allow it under Privacy & Security in System "
                                   "Settings.")
                  : QStringLiteral("Copy on this Mac and paste on your device, or the other way round. Your device "
                                   "can also browse this Mac's files and copy them either way."));
}

} // namespace quillmoor
