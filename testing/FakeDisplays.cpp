#include "testing/FakeDisplays.hpp"

#include <algorithm>
#include <functional>

namespace quillmoor::testing {
namespace {

/// Collects changes and applies them to the displays on completion, all or none reported.
class FakeConfiguration final : public DisplayConfiguration {
public:
    explicit FakeConfiguration(FakeDisplays& displays) : displays_(displays) {}

    void setOrigin(std::uint32_t display, std::int32_t x, std::int32_t y) override {
        changes_.push_back([=](FakeDisplays& d) {
            for (DisplayInfo& info : d.list)
                if (info.displayID == display) {
                    info.bounds.x = x;
                    info.bounds.y = y;
                    return true;
                }
            return false;
        });
    }
    void setMain(std::uint32_t display) override {
        changes_.push_back([=](FakeDisplays& d) {
            d.main = display;
            return true;
        });
    }
    void setMirror(std::uint32_t display, std::optional<std::uint32_t> source) override {
        changes_.push_back([=](FakeDisplays& d) {
            if (source)
                d.mirroring[display] = *source;
            else
                d.mirroring.erase(display);
            return true;
        });
    }
    bool complete() override {
        std::lock_guard lock(displays_.mutex);
        if (displays_.completeFails) return false;
        for (auto& change : changes_)
            if (!change(displays_)) return false;
        ++displays_.completed;
        return true;
    }

private:
    FakeDisplays& displays_;
    std::vector<std::function<bool(FakeDisplays&)>> changes_;
};

} // namespace

std::vector<DisplayInfo> FakeDisplays::displays() {
    std::lock_guard lock(mutex);
    if (failure) throw *failure;
    return list;
}

std::optional<DisplayRect> FakeDisplays::bounds(std::uint32_t id) {
    std::lock_guard lock(mutex);
    if (failure) throw *failure;
    for (const DisplayInfo& info : list)
        if (info.displayID == id) return info.bounds;
    return std::nullopt;
}

std::optional<std::uint32_t> FakeDisplays::mainDisplayID() {
    std::lock_guard lock(mutex);
    if (main) return main;
    if (list.empty()) return std::nullopt;
    return list.front().displayID;
}

std::unique_ptr<DisplayConfiguration> FakeDisplays::begin() {
    std::lock_guard lock(mutex);
    if (beginFails) return nullptr;
    ++begun;
    return std::make_unique<FakeConfiguration>(*this);
}

void FakeDisplays::add(std::uint32_t id, DisplayRect bounds, std::optional<DisplayMode> mode) {
    std::lock_guard lock(mutex);
    list.push_back({id, bounds, mode});
}

void FakeDisplays::setBounds(std::uint32_t id, DisplayRect bounds) {
    std::lock_guard lock(mutex);
    for (DisplayInfo& info : list)
        if (info.displayID == id) {
            info.bounds = bounds;
            return;
        }
    list.push_back({id, bounds, std::nullopt});
}

void FakeDisplays::unplug(std::uint32_t id) {
    std::lock_guard lock(mutex);
    std::erase_if(list, [id](const DisplayInfo& info) { return info.displayID == id; });
    // The system names another display main when the main one goes.
    if (main == id) main.reset();
}

FakeDisplays::Origins FakeDisplays::origins() {
    Origins result;
    for (const DisplayInfo& info : displays()) result[info.displayID] = {info.bounds.x, info.bounds.y};
    return result;
}

} // namespace quillmoor::testing
