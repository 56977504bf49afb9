#include "Vantory_Server/ui/DisplaySettings.hpp"

#include "Vantory_Server/ui/ConfigurationBinding.hpp"
#include "Vantory_Server/ui/FormSection.hpp"
#include "Vantory_Server/ui/SwitchToggle.hpp"

namespace quillmoor {
namespace {

QString arrangementText(const HostConfiguration& configuration) {
    if (!configuration.useVirtualDisplay) return QStringLiteral("Devices see this Mac's main display at its own size.");
    switch (configuration.displayMode) {
    case arrangement::DisplayMode::extend:
        return QStringLiteral("The device gets an extra, empty screen beside your own.");
    case arrangement::DisplayMode::takeover:
        return QStringLiteral(
            "The desktop moves onto a display shaped like the device; your screens keep their own content.");
    case arrangement::DisplayMode::mirror:
        break;
    }
    return QStringLiteral("Your screens mirror a display shaped like the device, so the whole desktop takes its shape.");
}

} // namespace

DisplaySettings::DisplaySettings(HostModel& model, QWidget* parent)
    : SettingsForm(model, parent), arrangement_(addSection()) {
    setObjectName(QStringLiteral("displaySettings"));
    auto* binding = new ConfigurationBinding(model, this);

    SwitchToggle* matchSize =
        binding->toggle(QStringLiteral("Match the device's screen size"), &HostConfiguration::useVirtualDisplay);
    matchSize->setObjectName(QStringLiteral("useVirtualDisplay"));
    arrangement_->addRow(QStringLiteral("Match the device's screen size"), matchSize);
    QComboBox* mode = binding->picker<arrangement::DisplayMode>({{QStringLiteral("Mirror"), arrangement::DisplayMode::mirror},
                                                    {QStringLiteral("Take over"), arrangement::DisplayMode::takeover},
                                                    {QStringLiteral("Extend"), arrangement::DisplayMode::extend}},
                                                   &HostConfiguration::displayMode);
    mode->setObjectName(QStringLiteral("displayMode"));
    QWidget* modeRow = arrangement_->addRow(QStringLiteral("Arrangement"), mode);
    SwitchToggle* restore = binding->toggle(QStringLiteral("Put windows back after a size change"),
                                            &HostConfiguration::restoreWindows);
    restore->setObjectName(QStringLiteral("restoreWindows"));
    QWidget* restoreRow = arrangement_->addRow(QStringLiteral("Put windows back after a size change"), restore);
    binding->follow([this, binding, modeRow, restoreRow] {
        // Without a display of the device's shape there is nothing to arrange; the stored choices stay shown.
        const bool virtualDisplay = binding->configuration().useVirtualDisplay;
        modeRow->setEnabled(virtualDisplay);
        restoreRow->setEnabled(virtualDisplay);
        arrangement_->setFooter(arrangementText(binding->configuration()));
    });

    FormSection* video = addSection();
    SwitchToggle* pointer =
        binding->toggle(QStringLiteral("Draw the pointer into the video"), &HostConfiguration::compositeCursor);
    pointer->setObjectName(QStringLiteral("compositeCursor"));
    video->addRow(QStringLiteral("Draw the pointer into the video"), pointer);
    SwitchToggle* sleep = binding->toggle(QStringLiteral("Let the display sleep during a session"),
                                          &HostConfiguration::allowDisplaySleep);
    sleep->setObjectName(QStringLiteral("allowDisplaySleep"));
    video->addRow(QStringLiteral("Let the display sleep during a session"), sleep);
    video->setFooter(QStringLiteral("A pointer drawn into the video lags by the whole stream latency. A sleeping "
                                    "display stops compositing, so devices would see black."));
}

QString DisplaySettings::arrangementFooter() const { return arrangement_->footer(); }

} // namespace quillmoor
