// Loads arbitrary bytes as each stored file the programs read at start: the host's paired devices, the agents'
// credentials, a device's credentials (through the file stores, from a real file) and the host's key and
// certificate. The first byte picks the file. A file that does not load must read as absent, never crash.

#include "core/agents/AgentCredential.hpp"
#include "platform/crypto/CryptoError.hpp"
#include "platform/crypto/P256Key.hpp"
#include "platform/system/AtomicFile.hpp"
#include "protocol/pairing/ClientCredentials.hpp"
#include "protocol/pairing/FileStore.hpp"
#include "protocol/pairing/HostIdentity.hpp"
#include "protocol/pairing/PairedClient.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace quillmoor;

constexpr std::size_t keyLength = 97;

/// The stores' folder for the whole run, gone when the run ends.
class StoreFolder {
public:
    StoreFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillmoor-store-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
    }
    ~StoreFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

const std::filesystem::path& storeFolder() {
    static const StoreFolder folder;
    return folder.path();
}

template <class Value>
void load(const std::string& name, ByteView bytes) {
    FileStore<Value> store(name, storeFolder());
    if (!AtomicFile::write(store.fileURL(), bytes)) std::abort();
    const auto value = store.load();
    // Whatever loaded is saved back whole, and what does not load is reported, never half taken.
    if (value.has_value() == store.damage().has_value()) std::abort();
    if (value && !store.save(*value)) std::abort();
}

void hostKey(ByteView bytes) {
    const ByteView key = bytes.first(std::min(bytes.size(), keyLength));
    const ByteView certificate = bytes.subspan(key.size());
    try {
        auto imported = std::make_shared<const P256Key>(P256Key::importX963(key));
        (void)HostIdentity::Identity::form(std::move(imported), Bytes(certificate.begin(), certificate.end()));
    } catch (const CryptoError&) {
    } catch (const HostIdentity::Failure&) {
    }
}

void hostCertificate(ByteView der) {
    try {
        if (HostIdentity::fingerprint(der).size() != 64) std::abort();
    } catch (const HostIdentity::Failure&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ByteView body(data + 1, size - 1);
    switch (data[0] % 5) {
    case 0: load<std::vector<PairedClient>>("paired-clients", body); break;
    case 1: load<std::vector<AgentCredential>>("agents", body); break;
    case 2: load<std::map<std::string, StoredCredential>>("client-credentials", body); break;
    case 3: hostCertificate(body); break;
    case 4: hostKey(body); break;
    }
    return 0;
}
