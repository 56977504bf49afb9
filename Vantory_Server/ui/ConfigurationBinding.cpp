#include "Vantory_Server/ui/ConfigurationBinding.hpp"

#include "Vantory_Server/model/HostModel.hpp"
#include "Vantory_Server/ui/SwitchToggle.hpp"

namespace quillmoor {

ConfigurationBinding::ConfigurationBinding(HostModel& model, QObject* parent) : QObject(parent), model_(model) {}

SwitchToggle* ConfigurationBinding::toggle(const QString& label, bool HostConfiguration::*field) {
    auto* toggle = new SwitchToggle(label, Tint::accent);
    // Only the user's own clicks assign: putting the switch in step with the model must not assign it back.
    QObject::connect(toggle, &SwitchToggle::clicked, this, [this, field](bool checked) {
        change([&](HostConfiguration& configuration) { configuration.*field = checked; });
    });
    follow([this, toggle, field] {
        const QSignalBlocker quiet(toggle);
        toggle->setChecked(configuration().*field);
    });
    return toggle;
}

SwitchToggle* ConfigurationBinding::toggle(const QString& label, std::function<bool()> read,
                                           std::function<void(bool)> write, void (HostModel::*changed)()) {
    auto* toggle = new SwitchToggle(label, Tint::accent);
    QObject::connect(toggle, &SwitchToggle::clicked, this, std::move(write));
    auto show = [toggle, read = std::move(read)] {
        const QSignalBlocker quiet(toggle);
        toggle->setChecked(read());
    };
    show();
    QObject::connect(&model_, changed, this, std::move(show));
    return toggle;
}

void ConfigurationBinding::change(const std::function<void(HostConfiguration&)>& edit) {
    HostConfiguration configuration = model_.configuration();
    edit(configuration);
    model_.setConfiguration(configuration);
}

void ConfigurationBinding::follow(std::function<void()> show) {
    show();
    QObject::connect(&model_, &HostModel::configurationChanged, this, std::move(show));
}

const HostConfiguration& ConfigurationBinding::configuration() const { return model_.configuration(); }

} // namespace quillmoor
