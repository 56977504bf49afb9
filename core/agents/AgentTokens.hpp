#pragma once

#include "core/agents/AgentCredential.hpp"
#include "protocol/pairing/FileStore.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoor {

/// Why no agent could be added; the description is the sentence to show.
class AgentTokensError : public std::runtime_error {
public:
    enum class Kind { randomUnavailable, notSaved };
    AgentTokensError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

/// The process-wide store of agent credentials, the file store "agents". It keeps nothing in memory: every
/// query reads the file anew and every change rewrites it whole, under the store's lock.
class AgentTokens {
public:
    /// Every token starts with these four characters.
    static constexpr std::string_view tokenPrefix = "qmc_";
    static constexpr std::size_t tokenLength = 47;

    struct Issued {
        AgentCredential credential;
        /// Shown to the user once; it cannot be shown again.
        std::string token;
    };

    /// Made once, on first use, in the program's support folder.
    static AgentTokens& shared();

    explicit AgentTokens(std::filesystem::path directory);

    /// Every stored credential in issue order; empty when the file is missing or unreadable.
    std::vector<AgentCredential> agents() const;

    /// When the file exists but does not load: moves damaged content aside now and gives "agents could not be
    /// read from <file>: <reason>; it was kept as <moved name>" (or "it was left in place"), to say at start.
    std::optional<std::string> damageNotice() const;

    /// Whether the agents could not be read at the last look: every token is then unknown for that reason
    /// rather than because its agent was removed. It holds until the file loads again.
    bool couldNotRead() const;

    /// Makes and stores a new credential. A token is handed out only once its hash is in the file: throws
    /// `AgentTokensError` when the random source fails or the file cannot be written.
    Issued issue(const std::string& name);

    /// The credential whose hash matches `token` (the last such in file order), or none.
    std::optional<AgentCredential> verify(std::string_view token) const;

    /// Stamps the credential with this id as used now; does nothing when there is none.
    void noteUsed(const std::string& id);

    /// Removes the credential with this id; true when it was removed and the file written.
    bool revoke(const std::string& id);

    /// SHA-256 of the token's UTF-8 text.
    static Bytes hash(std::string_view token);
    /// Equal length and equal bytes, in a time that does not depend on where they differ.
    static bool constantTimeEqual(ByteView a, ByteView b);

private:
    FileStore<std::vector<AgentCredential>> store_;
    mutable std::mutex lock_;
};

} // namespace quillmoor
