#include "testing/FakeDriver.hpp"

namespace quillmoor::testing {
namespace {

class FakeHandle final : public VirtualDisplayHandle {
public:
    FakeHandle(std::uint32_t id, FakeDriver::Outcome outcome, std::shared_ptr<FakeDriver::Log> log)
        : id_(id), outcome_(outcome), log_(std::move(log)) {}
    ~FakeHandle() override { invalidate(); }

    std::uint32_t displayID() const override { return id_; }
    std::optional<DisplayRect> bounds() const override {
        if (id_ == 0) return std::nullopt;
        return DisplayRect{0, 0, outcome_.width, outcome_.height};
    }
    std::optional<DisplayMode> mode() const override {
        if (id_ == 0) return std::nullopt;
        return DisplayMode{outcome_.pixelWidth, outcome_.pointWidth};
    }
    void invalidate() override {
        if (id_ == 0) return;
        std::lock_guard lock(log_->mutex);
        log_->invalidated.push_back(id_);
        id_ = 0;
    }

private:
    std::uint32_t id_;
    FakeDriver::Outcome outcome_;
    std::shared_ptr<FakeDriver::Log> log_;
};

} // namespace

std::unique_ptr<VirtualDisplayHandle> FakeDriver::make(const VirtualDisplaySpec& spec) {
    std::lock_guard lock(log->mutex);
    const std::size_t attempt = log->specs.size();
    log->specs.push_back(spec);
    Outcome outcome = attempt < script.size() ? script[attempt] : Outcome{false};
    if (!outcome.made) return nullptr;
    if (outcome.width == 0)
        outcome = {true, double(spec.modeWidth), double(spec.modeHeight), spec.modeWidth, spec.modeWidth};
    return std::make_unique<FakeHandle>(std::uint32_t(attempt + 1), outcome, log);
}

} // namespace quillmoor::testing
