#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace quillmoor {

/// Lines the stored files have to tell people (a damaged file kept aside, a file that is not written over),
/// from whatever thread found them. The program's activity log listens; until something listens, lines wait
/// (the latest few) and also go to standard error, so a store read before the log exists still says its word.
class StoreNotices {
public:
    using Listener = std::function<void(const std::string& line)>;

    static void post(const std::string& line);
    /// Makes `listener` the one that hears every line from now on, after the lines that waited; returns a
    /// ticket for `stopListening`. Called on the poster's thread, never under the notices' lock.
    static std::uint64_t listen(Listener listener);
    /// Ends the listening of `ticket`, if it is still the one listening.
    static void stopListening(std::uint64_t ticket);
};

} // namespace quillmoor
