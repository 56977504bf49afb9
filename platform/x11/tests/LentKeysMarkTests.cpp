#include "platform/system/ProcessIdentity.hpp"
#include "platform/x11/X11Connection.hpp"
#include "platform/x11/X11LentKeysMark.hpp"
#include "testing/PrivateXServer.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillmoor {
namespace {

using Lent = X11LentKeysMark::Lent;

std::vector<Lent> sorted(std::vector<Lent> keys) {
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Keys lent by a process that has ended are given back by the next lender, even when the lender's id now belongs
// to another process; keys of a lender that runs stay lent.
TEST(LentKeysMarkOnX, KeysOfALenderThatEndedAreTakenEvenWhenItsIdWentToAnotherProcess) {
    testing::PrivateXServer server(testing::PrivateXServer::Kind::xvfbAlone, 640, 480);
    auto connection = X11Connection::open(server.displayName());
    const ProcessIdentity self = ProcessIdentity::self();
    X11LentKeysMark ended(connection, {self.pid, self.startTime - 1});
    X11LentKeysMark running(connection, self);
    ended.set({{200, 0x61}, {201, 0x62}});
    running.set({{202, 0x63}});

    EXPECT_EQ(sorted(X11LentKeysMark::takeAbandoned(*connection)), (std::vector<Lent>{{200, 0x61}, {201, 0x62}}));
    EXPECT_TRUE(X11LentKeysMark::takeAbandoned(*connection).empty()) << "the mark stayed";
    running.set({});
}

} // namespace
} // namespace quillmoor
