#pragma once

#include <string>

namespace quillmoor {

/// Hands a URL to whatever the desktop opens it with (a browser for a web or file page).
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    /// False when the URL could not be handed over at all.
    virtual bool open(const std::string& url) = 0;
};

} // namespace quillmoor
