#pragma once

// What a device keeps between its sessions, in a private temporary folder: for the tests' devices and the
// benchmarks' device processes.
#include "platform/system/UserDefaults.hpp"
#include "protocol/pairing/ClientCredentials.hpp"
#include "protocol/pairing/TrustStore.hpp"
#include "testing/TestFolder.hpp"

namespace quillmoor::testing {

/// The host key a device trusts and the credential it was issued.
class DeviceKeys {
public:
    DeviceKeys() : defaults_(folder_.path() / "defaults.json"), trust_(defaults_), credentials_("creds", folder_.path()) {}

    TrustStore& trust() { return trust_; }
    ClientCredentials& credentials() { return credentials_; }

private:
    TempFolder folder_;
    UserDefaults defaults_;
    TrustStore trust_;
    ClientCredentials credentials_;
};

} // namespace quillmoor::testing
