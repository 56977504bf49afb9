#pragma once

#include "Vantory_Server/engine/HostEvent.hpp"

#include <functional>
#include <string>
#include <utility>

namespace quillmoor {

/// Where every part of an engine reports to the host model. The handler is set before the engine starts and
/// never after, so the parts read it from any thread without a lock.
class EngineReports {
public:
    using Handler = std::function<void(const HostEvent&)>;

    void setHandler(Handler handler) { handler_ = std::move(handler); }
    /// Dropped while no handler is set.
    void send(HostEvent event) const {
        if (handler_) handler_(event);
    }
    void log(std::string text) const { send({HostEvent::Log{std::move(text)}}); }

private:
    Handler handler_;
};

} // namespace quillmoor
