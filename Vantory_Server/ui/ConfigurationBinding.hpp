#pragma once

#include "Vantory_Server/engine/HostConfiguration.hpp"

#include <QComboBox>
#include <QObject>
#include <QSignalBlocker>

#include <functional>
#include <utility>
#include <vector>

namespace quillmoor {

class HostModel;
class SwitchToggle;

/// Ties a settings tab's controls to the model's settings, most of them fields of its configuration. A control
/// the user changes assigns the whole configuration once through the model (which saves it and restarts the
/// server; an equal value does nothing); every change of the configuration, from anywhere, puts each control
/// back in step with it.
class ConfigurationBinding final : public QObject {
public:
    ConfigurationBinding(HostModel& model, QObject* parent);

    /// A switch labelled `label` for `field`.
    SwitchToggle* toggle(const QString& label, bool HostConfiguration::*field);
    /// A switch labelled `label` for one of the model's own flags, read by `read`, set by `write` and followed
    /// through the model's `changed` signal.
    SwitchToggle* toggle(const QString& label, std::function<bool()> read, std::function<void(bool)> write,
                         void (HostModel::*changed)());

    /// A picker of `options` (shown text, value) for `field`. A stored value that is none of the options
    /// leaves it without a selected option until the user picks one.
    template <class T>
    QComboBox* picker(std::vector<std::pair<QString, T>> options, T HostConfiguration::*field) {
        auto* box = new QComboBox;
        for (const auto& option : options) box->addItem(option.first);
        QObject::connect(box, &QComboBox::activated, this, [this, options, field](int index) {
            if (index < 0 || index >= static_cast<int>(options.size())) return;
            change([&](HostConfiguration& configuration) { configuration.*field = options[std::size_t(index)].second; });
        });
        follow([this, box, options, field] {
            int selected = -1;
            for (std::size_t index = 0; index < options.size(); ++index)
                if (options[index].second == configuration().*field) selected = static_cast<int>(index);
            const QSignalBlocker quiet(box);
            box->setCurrentIndex(selected);
        });
        return box;
    }

    /// Assigns the configuration as it is now with `edit` applied.
    void change(const std::function<void(HostConfiguration&)>& edit);
    /// Runs `show` now and after every change of the configuration.
    void follow(std::function<void()> show);
    const HostConfiguration& configuration() const;

private:
    HostModel& model_;
};

} // namespace quillmoor
