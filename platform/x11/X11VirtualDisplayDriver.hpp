#pragma once

#include "platform/screen/VirtualDisplayDriver.hpp"
#include "platform/system/ProcessIdentity.hpp"

#include <memory>
#include <mutex>
#include <optional>

namespace quillmoor {

class X11Connection;

/// Virtual displays on RandR: a custom mode with a reduced-blanking timing on a spare output (see OutputStanding:
/// one that drives nothing and that no monitor or other program uses) with a free CRTC, placed to the right of
/// the current layout at y = 0 while the screen grows to hold it. The output carries an owner property (the owner
/// process, by its id and start, and the mode) because RandR keeps the layout after its client dies: outputs whose
/// owner is gone are switched off before the first display is made. Letting a display go leaves the property
/// saying the output is free again, so that an output its driver keeps "connected" once lit is taken again. X has
/// no per-display backing scale, so displays report one point per pixel.
class X11VirtualDisplayDriver final : public VirtualDisplayDriver {
public:
    /// Displays are held for this process.
    explicit X11VirtualDisplayDriver(std::shared_ptr<X11Connection> connection);
    /// Displays are held for `owner`: their outputs count as abandoned once it has ended.
    X11VirtualDisplayDriver(std::shared_ptr<X11Connection> connection, ProcessIdentity owner);
    ~X11VirtualDisplayDriver() override;

    /// Whether a spare output with a free CRTC exists now. Xvfb, with its one fixed output, has none. Asked
    /// before every action of the agents, so the answer is kept until RandR reports a change of the outputs.
    bool supported() override;
    /// RandR's configuration and change times of the screen's resources, kept as `supported` is.
    std::uint64_t outputsMark() override;
    /// X has no per-display backing scale.
    bool grantsHiDPI() override { return false; }
    std::unique_ptr<VirtualDisplayHandle> make(const VirtualDisplaySpec& spec) override;

    /// Switches off the outputs whose owner process no longer runs, and takes the modes of display helpers that
    /// have died off the server; returns how many outputs. Done once by the first `supported` or `make`.
    int sweepAbandoned();

private:
    struct Outputs {
        bool spare = false;
        std::uint64_t mark = 0;
    };

    void sweepOnce();
    Outputs outputs();
    Outputs readOutputs();
    void forgetOutputs();

    std::shared_ptr<X11Connection> connection_;
    const ProcessIdentity owner_;
    std::once_flag swept_;
    std::uint64_t listener_ = 0;
    std::mutex outputsMutex_;
    std::optional<Outputs> outputs_;
    std::uint64_t outputsGeneration_ = 0;
};

} // namespace quillmoor
