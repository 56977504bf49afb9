#include "platform/system/SecurityScopedAccess.hpp"

namespace quillmoor {
namespace {

class Unsandboxed final : public SecurityScopedAccess {
public:
    bool startAccessing(const std::filesystem::path&) override { return false; }
    void stopAccessing(const std::filesystem::path&) override {}
};

} // namespace

std::shared_ptr<SecurityScopedAccess> SecurityScopedAccess::system() {
    static const auto shared = std::make_shared<Unsandboxed>();
    return shared;
}

} // namespace quillmoor
