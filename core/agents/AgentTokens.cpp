#include "core/agents/AgentTokens.hpp"

#include "platform/crypto/CryptoError.hpp"
#include "platform/crypto/SecureRandom.hpp"
#include "platform/crypto/Sha256.hpp"
#include "platform/system/SupportFolder.hpp"
#include "protocol/wire/Base64.hpp"
#include "protocol/wire/Uuid.hpp"

#include <array>

namespace quillmoor {

namespace {

std::string base64url(ByteView bytes) {
    std::string text = Base64::encode(bytes);
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

std::string makeToken() {
    std::array<std::uint8_t, 32> secret{};
    try {
        SecureRandom::fill(secret);
    } catch (const CryptoError& error) {
        throw AgentTokensError(AgentTokensError::Kind::randomUnavailable,
                               std::string("could not make a token: ") + error.what());
    }
    return std::string(AgentTokens::tokenPrefix) + base64url(secret);
}

} // namespace

AgentTokens& AgentTokens::shared() {
    static AgentTokens tokens(SupportFolder::path());
    return tokens;
}

AgentTokens::AgentTokens(std::filesystem::path directory) : store_("agents", std::move(directory)) {}

std::vector<AgentCredential> AgentTokens::agents() const {
    std::lock_guard guard(lock_);
    return store_.load().value_or(std::vector<AgentCredential>{});
}

std::optional<std::string> AgentTokens::damageNotice() const {
    std::lock_guard guard(lock_);
    return store_.keepDamagedAside("agents");
}

bool AgentTokens::couldNotRead() const {
    std::lock_guard guard(lock_);
    return store_.damage().has_value();
}

AgentTokens::Issued AgentTokens::issue(const std::string& name) {
    std::string token = makeToken();
    AgentCredential credential{Uuid::random().text(), name, hash(token), Date::now(), std::nullopt};

    std::lock_guard guard(lock_);
    auto stored = store_.load().value_or(std::vector<AgentCredential>{});
    stored.push_back(credential);
    if (!store_.save(stored)) {
        throw AgentTokensError(AgentTokensError::Kind::notSaved,
                               "could not save the agent credentials in " + store_.fileURL().string());
    }
    return Issued{std::move(credential), std::move(token)};
}

std::optional<AgentCredential> AgentTokens::verify(std::string_view token) const {
    const Bytes presented = hash(token);
    std::lock_guard guard(lock_);
    const auto stored = store_.load().value_or(std::vector<AgentCredential>{});
    std::optional<AgentCredential> match;
    // Every credential is compared, whether or not one matched already, so the time taken tells nothing.
    for (const auto& credential : stored) {
        if (constantTimeEqual(presented, credential.tokenHash)) match = credential;
    }
    return match;
}

void AgentTokens::noteUsed(const std::string& id) {
    std::lock_guard guard(lock_);
    auto stored = store_.load();
    if (!stored) return;
    for (auto& credential : *stored) {
        if (credential.id != id) continue;
        credential.lastUsed = Date::now();
        store_.save(*stored);
        return;
    }
}

bool AgentTokens::revoke(const std::string& id) {
    std::lock_guard guard(lock_);
    auto stored = store_.load();
    if (!stored) return false;
    for (auto it = stored->begin(); it != stored->end(); ++it) {
        if (it->id != id) continue;
        stored->erase(it);
        return store_.save(*stored);
    }
    return false;
}

Bytes AgentTokens::hash(std::string_view token) {
    return Sha256::hash(ByteView(reinterpret_cast<const std::uint8_t*>(token.data()), token.size()));
}

bool AgentTokens::constantTimeEqual(ByteView a, ByteView b) {
    if (a.size() != b.size()) return false;
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<std::uint8_t>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace quillmoor
