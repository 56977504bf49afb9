#include "platform/system/XdgUrlOpener.hpp"

#include "platform/system/DetachedProcess.hpp"

#include <stdexcept>

namespace quillmoor {

bool XdgUrlOpener::open(const std::string& url) {
    // xdg-open would take an argument starting with "-" for an option of its own.
    if (url.empty() || url.front() == '-') return false;
    try {
        DetachedProcess::spawn({"xdg-open", url});
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

} // namespace quillmoor
