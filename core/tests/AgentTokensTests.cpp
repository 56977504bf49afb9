// The agent credential store over real files in a private folder.

#include "core/agents/AgentTokens.hpp"
#include "testing/HeardStoreNotices.hpp"
#include "testing/TestFolder.hpp"
#include "protocol/wire/Base64.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace quillmoor {
namespace {

class AgentTokensTest : public ::testing::Test {
protected:
    std::string fileText() const { return testing::fileText(folder / "agents.json"); }

    testing::TempFolder temp;
    std::filesystem::path root = temp.path();
    std::filesystem::path folder = root / "support";
};

TEST_F(AgentTokensTest, AnIssuedTokenVerifiesAndAnyChangedCharacterDoesNot) {
    AgentTokens tokens(folder);
    const auto issued = tokens.issue("Claude");
    const auto found = tokens.verify(issued.token);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, issued.credential);

    for (std::size_t i = 0; i < issued.token.size(); ++i) {
        std::string changed = issued.token;
        changed[i] = changed[i] == 'A' ? 'B' : 'A';
        EXPECT_FALSE(tokens.verify(changed)) << "changed at " << i;
    }
    EXPECT_FALSE(tokens.verify(""));
    EXPECT_FALSE(tokens.verify("qmc_" + std::string(43, 'x')));
    EXPECT_FALSE(tokens.verify(issued.token + "x"));
}

TEST_F(AgentTokensTest, TokensHaveTheirShapeAndNeverRepeat) {
    AgentTokens tokens(folder);
    std::set<std::string> seenTokens, seenIds;
    for (int i = 0; i < 20; ++i) {
        const auto issued = tokens.issue("same name");
        EXPECT_EQ(issued.token.size(), AgentTokens::tokenLength);
        EXPECT_EQ(issued.token.substr(0, 4), AgentTokens::tokenPrefix);
        for (char c : issued.token.substr(4)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << c;
        EXPECT_EQ(issued.credential.id.size(), 36u);
        EXPECT_EQ(issued.credential.id[14], '4');
        for (char c : issued.credential.id) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F') || c == '-');
        EXPECT_EQ(issued.credential.tokenHash.size(), 32u);
        EXPECT_FALSE(issued.credential.lastUsed);
        seenTokens.insert(issued.token);
        seenIds.insert(issued.credential.id);
    }
    EXPECT_EQ(seenTokens.size(), 20u);
    EXPECT_EQ(seenIds.size(), 20u);
}

TEST_F(AgentTokensTest, TheFileHoldsHashesInIssueOrderAndNoToken) {
    AgentTokens tokens(folder);
    EXPECT_TRUE(tokens.agents().empty());
    const auto first = tokens.issue("first");
    const auto second = tokens.issue("second");

    const auto listed = tokens.agents();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], first.credential);
    EXPECT_EQ(listed[1], second.credential);

    const std::string text = fileText();
    EXPECT_EQ(text.find(first.token), std::string::npos);
    EXPECT_EQ(text.find(first.token.substr(4)), std::string::npos);
    EXPECT_EQ(text.find("lastUsed"), std::string::npos);
    const auto json = Json::parse(text);
    ASSERT_TRUE(json.is_array());
    EXPECT_EQ(json[0]["name"], "first");
    EXPECT_TRUE(json[0]["createdAt"].is_number());

    EXPECT_EQ(testing::fileMode(folder / "agents.json"), 0600u);
    EXPECT_EQ(testing::fileMode(folder), 0700u);
}

TEST_F(AgentTokensTest, NoteUsedStampsTheCredentialEachTime) {
    AgentTokens tokens(folder);
    const auto issued = tokens.issue("agent");
    tokens.noteUsed(issued.credential.id);
    const auto once = tokens.agents().at(0).lastUsed;
    ASSERT_TRUE(once);
    EXPECT_NE(fileText().find("lastUsed"), std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    tokens.noteUsed(issued.credential.id);
    const auto twice = tokens.agents().at(0).lastUsed;
    ASSERT_TRUE(twice);
    EXPECT_GT(*twice, *once);

    const std::string before = fileText();
    tokens.noteUsed("no such id");
    EXPECT_EQ(fileText(), before);
}

TEST_F(AgentTokensTest, RevokingForgetsTheAgentAndItsToken) {
    AgentTokens tokens(folder);
    const auto kept = tokens.issue("kept");
    const auto removed = tokens.issue("removed");

    EXPECT_TRUE(tokens.revoke(removed.credential.id));
    EXPECT_FALSE(tokens.verify(removed.token));
    EXPECT_TRUE(tokens.verify(kept.token));
    ASSERT_EQ(tokens.agents().size(), 1u);
    EXPECT_EQ(tokens.agents()[0].id, kept.credential.id);

    const std::string before = fileText();
    EXPECT_FALSE(tokens.revoke(removed.credential.id));
    EXPECT_EQ(fileText(), before);
}

TEST_F(AgentTokensTest, ACorruptFileReadsAsEmptyAndIsReplacedOnlyByIssuing) {
    std::filesystem::create_directories(folder);
    testing::writeText(folder / "agents.json", "{ not json");
    AgentTokens tokens(folder);
    EXPECT_TRUE(tokens.agents().empty());
    EXPECT_FALSE(tokens.revoke("anything"));
    tokens.noteUsed("anything");
    EXPECT_EQ(fileText(), "{ not json");

    const auto issued = tokens.issue("fresh");
    ASSERT_EQ(tokens.agents().size(), 1u);
    EXPECT_TRUE(tokens.verify(issued.token));
}

// "Add Agent…" over a file that no longer loads must not cost the agents already added.
TEST_F(AgentTokensTest, AddingAnAgentOverATruncatedFileKeepsTheOldFileAside) {
    AgentTokens tokens(folder);
    tokens.issue("first");
    tokens.issue("second");
    std::filesystem::resize_file(folder / "agents.json", std::filesystem::file_size(folder / "agents.json") - 3);
    const std::string truncated = fileText();
    testing::HeardStoreNotices notices;
    EXPECT_TRUE(tokens.agents().empty());

    tokens.issue("third");
    const auto kept = testing::keptAsideFiles(folder);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(testing::fileText(kept[0]), truncated);
    EXPECT_EQ(tokens.agents().size(), 1u);
    ASSERT_EQ(notices.lines().size(), 1u);
    EXPECT_EQ(notices.lines()[0].rfind((folder / "agents.json").string() + " could not be read: ", 0), 0u);
    EXPECT_TRUE(notices.lines()[0].ends_with("; it was kept as " + kept[0].string())) << notices.lines()[0];
}

TEST_F(AgentTokensTest, ReadsWhatAnotherInstanceWrote) {
    AgentTokens writer(folder);
    AgentTokens reader(folder);
    const auto issued = writer.issue("shared");
    EXPECT_TRUE(reader.verify(issued.token));
    writer.revoke(issued.credential.id);
    EXPECT_FALSE(reader.verify(issued.token));
}

TEST_F(AgentTokensTest, AcceptsAStoredNullLastUsed) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "agents.json")
        << R"([{"id":"A","name":"n","tokenHash":")" << Base64::encode(AgentTokens::hash("qmc_t"))
        << R"(","createdAt":10.5,"lastUsed":null}])";
    AgentTokens tokens(folder);
    const auto found = tokens.verify("qmc_t");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->createdAt.secondsSinceReference, 10.5);
    EXPECT_FALSE(found->lastUsed);
}

// A token is handed out only once it is stored, so the agent it is given to can always connect with it.
TEST_F(AgentTokensTest, IssuingFailsRatherThanHandOutAnUnstoredToken) {
    std::filesystem::create_directories(root);
    testing::writeText(folder, "a file where the folder should be");
    AgentTokens tokens(folder);
    try {
        tokens.issue("nowhere");
        FAIL() << "a token was handed out that is not stored";
    } catch (const AgentTokensError& error) {
        EXPECT_EQ(error.kind(), AgentTokensError::Kind::notSaved);
    }
}

TEST(AgentTokensCompare, ConstantTimeEqualityIsPlainEquality) {
    const Bytes a{1, 2, 3}, b{1, 2, 4}, shorter{1, 2};
    EXPECT_TRUE(AgentTokens::constantTimeEqual(a, a));
    EXPECT_FALSE(AgentTokens::constantTimeEqual(a, b));
    EXPECT_FALSE(AgentTokens::constantTimeEqual(a, shorter));
    EXPECT_TRUE(AgentTokens::constantTimeEqual(Bytes{}, Bytes{}));
}

} // namespace
} // namespace quillmoor
