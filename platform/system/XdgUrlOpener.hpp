#pragma once

#include "platform/system/UrlOpener.hpp"

namespace quillmoor {

/// Opens URLs with the desktop's `xdg-open`, given the URL as its one argument (no shell), without waiting
/// for it.
class XdgUrlOpener final : public UrlOpener {
public:
    bool open(const std::string& url) override;
};

} // namespace quillmoor
