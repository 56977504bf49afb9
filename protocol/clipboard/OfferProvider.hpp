#pragma once

#include "platform/clipboard/ClipboardProvider.hpp"
#include "platform/runtime/Clock.hpp"

#include <memory>

namespace quillmoor {

class ClipboardBridge;

/// Stands for one accepted remote offer: the board asks it for the data the offer promised.
class OfferProvider final : public ClipboardProvider {
public:
    /// How long a waiting paste waits for its data; a later result is discarded.
    static constexpr Clock::Duration waitLimit = std::chrono::seconds(120);

    OfferProvider(std::weak_ptr<ClipboardBridge> bridge, std::uint64_t offerID)
        : bridge_(std::move(bridge)), offerID_(offerID) {}

    void provide(std::int64_t item, const std::string& type, Completion completion) override;
    /// Blocks the calling thread; the data must arrive on another one.
    std::optional<Bytes> data(std::int64_t item, const std::string& type) override;

    std::uint64_t offerID() const { return offerID_; }

private:
    struct Box;

    std::weak_ptr<ClipboardBridge> bridge_;
    std::uint64_t offerID_;
};

} // namespace quillmoor
