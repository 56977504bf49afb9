#pragma once

// Encoder sessions that follow a script: refusals and answers no encoder on this machine gives (a refused
// property, a hardware encoder, a failing create), and outputs in an order the test decides, since each frame's
// output handler is kept for the test to call.

#include "platform/media/EncoderSession.hpp"

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace quillmoor::testing {

class FakeEncoderFactory final : public EncoderSessionFactory {
public:
    struct Script {
        std::map<EncoderProperty, std::int32_t> refusals;
        std::map<EncoderSpecification, std::int32_t> createStatus;
        bool hardware = false;
        std::int32_t prepareStatus = 0;
        std::int32_t encodeStatus = 0;
        std::map<VideoCodec, HardwareProfileSupport> hardwareProfiles;
        /// When set, completing a session delivers its frames still held, each as this sample, from another
        /// thread while the completing one waits, as a real encoder's output thread does.
        std::optional<EncodedSample> deliveredOnCompletion;
    };
    /// What the sessions saw, and the handlers of the frames they hold.
    struct Record {
        std::vector<EncoderSpecification> specifications;
        std::vector<std::pair<EncoderProperty, EncoderPropertyValue>> properties;
        std::vector<EncoderSession::OutputHandler> handlers;
        int completed = 0;
    };

    explicit FakeEncoderFactory(Script script) : script(std::move(script)) {}

    /// The sessions read `script` and write `record`: they must not outlive the factory.
    Created create(EncoderSpecification specification, int width, int height, VideoCodec codec) override;
    HardwareProfileSupport hardwareProfiles(VideoCodec codec) override { return script.hardwareProfiles[codec]; }

    Script script;
    Record record;
};

} // namespace quillmoor::testing
