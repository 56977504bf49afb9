#include "protocol/messages/FileLimits.hpp"

namespace quillmoor::FileLimits {
namespace {
constexpr std::string_view partialSuffix = ".quillmoor-part";
} // namespace

std::string partialName(std::string_view name) { return "." + std::string(name) + std::string(partialSuffix); }

bool isPartial(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return last.ends_with(partialSuffix);
}

} // namespace quillmoor::FileLimits
