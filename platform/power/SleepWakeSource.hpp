#pragma once

#include <functional>
#include <memory>

namespace quillmoor {

/// Tells when the machine is about to sleep and when it has woken up.
class SleepWakeSource {
public:
    enum class Transition { willSleep, didWake };
    using Handler = std::function<void(Transition)>;

    /// Reports to its handler until it is dropped; once the destructor returns, the handler is not running
    /// and never runs again. Never drop it from inside its own handler.
    class Observation {
    public:
        virtual ~Observation() = default;
    };

    virtual ~SleepWakeSource() = default;

    /// Starts reporting each transition to `handler`, on a thread of the source's own. Never blocks and never
    /// fails: where the machine cannot tell, nothing is reported.
    virtual std::unique_ptr<Observation> observe(Handler handler) = 0;
};

} // namespace quillmoor
