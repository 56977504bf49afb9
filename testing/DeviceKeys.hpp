#pragma once

// What a device keeps between its sessions, in a private temporary folder: for the tests' devices and the
// benchmarks' device processes.
#include "platform/system/UserDefaults.hpp"
#include "protocol/pairing/ClientCredentials.hpp"
#include "protocol/pairing/TrustStore.hpp"
#include "protocol/transport/ReturnTokens.hpp"
#include "testing/TestFolder.hpp"

#include <memory>

namespace quillmoor::testing {

/// The host key a device trusts, the credential it was issued and what hosts gave it to show they let it in.
class DeviceKeys {
public:
    DeviceKeys() : defaults_(folder_.path() / "defaults.json"), trust_(defaults_), credentials_("creds", folder_.path()) {}

    TrustStore& trust() { return trust_; }
    ClientCredentials& credentials() { return credentials_; }
    const std::shared_ptr<ReturnTokens>& returnTokens() const { return returnTokens_; }

private:
    TempFolder folder_;
    UserDefaults defaults_;
    TrustStore trust_;
    ClientCredentials credentials_;
    std::shared_ptr<ReturnTokens> returnTokens_ = std::make_shared<ReturnTokens>();
};

} // namespace quillmoor::testing
