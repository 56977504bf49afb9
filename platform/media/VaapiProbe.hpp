#pragma once

#include "platform/media/EncoderSession.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quillmoor {

/// What the GPU encoders on this machine's render nodes offer. A profile counts when a VAAPI encoder opens with
/// it for 1920 × 1080 frames.
class VaapiProbe {
public:
    struct Offer {
        VideoCodec codec;
        ProfileLevel level;
        std::string renderNode;
    };

    /// Looks at every render node (renderD*) in `directory`.
    static VaapiProbe run(const std::string& directory);
    /// The probe of /dev/dri, run once per process.
    static const VaapiProbe& shared();

    /// A negative status when no render node could be opened (none there, or no driver), else the offered levels.
    HardwareProfileSupport support(VideoCodec codec) const;
    /// The first render node that offers any profile of `codec`.
    std::optional<std::string> renderNodeFor(VideoCodec codec) const;

private:
    std::int32_t status_ = 0;
    std::vector<Offer> offers_;
};

} // namespace quillmoor
