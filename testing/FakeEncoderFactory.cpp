#include "testing/FakeEncoderFactory.hpp"

#include <thread>

namespace quillmoor::testing {
namespace {

class FakeSession final : public EncoderSession {
public:
    FakeSession(const FakeEncoderFactory::Script& script, FakeEncoderFactory::Record& record)
        : script_(script), record_(record) {}
    ~FakeSession() override { completeFrames(); }

    std::int32_t setProperty(EncoderProperty property, const EncoderPropertyValue& value) override {
        record_.properties.emplace_back(property, value);
        auto refusal = script_.refusals.find(property);
        return refusal == script_.refusals.end() ? 0 : refusal->second;
    }
    std::optional<bool> boolProperty(EncoderProperty property) const override {
        if (property == EncoderProperty::usingHardwareAcceleratedVideoEncoder && script_.hardware) return true;
        return std::nullopt;
    }
    std::int32_t prepare() override { return script_.prepareStatus; }
    std::int32_t encodeFrame(std::shared_ptr<const PixelBuffer>, MediaTime, bool, OutputHandler handler) override {
        if (script_.encodeStatus != 0) return script_.encodeStatus;
        record_.handlers.push_back(handler);
        held_.push_back(std::move(handler));
        return 0;
    }
    void completeFrames() override {
        ++record_.completed;
        if (!script_.deliveredOnCompletion) return;
        std::thread output([this] {
            for (const auto& handler : held_) handler(0, script_.deliveredOnCompletion);
        });
        output.join();
        held_.clear();
    }

private:
    std::vector<OutputHandler> held_;
    const FakeEncoderFactory::Script& script_;
    FakeEncoderFactory::Record& record_;
};

} // namespace

EncoderSessionFactory::Created FakeEncoderFactory::create(EncoderSpecification specification, int, int, VideoCodec) {
    record.specifications.push_back(specification);
    auto scripted = script.createStatus.find(specification);
    std::int32_t status = scripted == script.createStatus.end() ? 0 : scripted->second;
    if (status != 0) return {status, nullptr};
    return {0, std::make_unique<FakeSession>(script, record)};
}

} // namespace quillmoor::testing
