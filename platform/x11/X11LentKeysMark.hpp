#pragma once

#include "platform/system/ProcessIdentity.hpp"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace quillmoor {

class X11Connection;

/// The keys one lender has lent, written on the X server itself (a property of the root window named after the
/// lender's process, by its id and start), so that a later server on the same display can give back what a server
/// that died left lent. The mark lives exactly as long as the key map it speaks of.
class X11LentKeysMark {
public:
    /// A lent key and the keysym it was lent.
    using Lent = std::pair<std::uint8_t, std::uint32_t>;

    /// Keys lent by this process.
    explicit X11LentKeysMark(std::shared_ptr<X11Connection> connection);
    /// Keys lent by `lender`, given back once it has ended.
    X11LentKeysMark(std::shared_ptr<X11Connection> connection, const ProcessIdentity& lender);
    X11LentKeysMark(const X11LentKeysMark&) = delete;
    X11LentKeysMark& operator=(const X11LentKeysMark&) = delete;

    /// Marks `lent` as every key lent now (none: the mark goes). Sent without waiting, before the key map
    /// changes that follow on the same connection.
    void set(const std::vector<Lent>& lent);

    /// The keys that lenders whose process no longer runs left marked; their marks are removed.
    static std::vector<Lent> takeAbandoned(X11Connection& connection);

private:
    std::shared_ptr<X11Connection> connection_;
    std::uint32_t atom_ = 0;
};

} // namespace quillmoor
