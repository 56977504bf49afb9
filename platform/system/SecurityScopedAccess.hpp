#pragma once

#include <filesystem>
#include <memory>

namespace quillmoor {

/// Access to files a sandbox would only open for the items a person picked. A grant must be given back with
/// `stopAccessing` once the work on the item is over.
class SecurityScopedAccess {
public:
    virtual ~SecurityScopedAccess() = default;

    /// Whether extra access to `item` was granted (and so must be given back).
    virtual bool startAccessing(const std::filesystem::path& item) = 0;
    virtual void stopAccessing(const std::filesystem::path& item) = 0;

    /// This system's: processes here are not sandboxed, so there is nothing extra to grant.
    static std::shared_ptr<SecurityScopedAccess> system();
};

} // namespace quillmoor
