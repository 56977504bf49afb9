#pragma once

// A private Xvfb for a test that makes its Qt application in its own process: the display is set before the
// application exists, and the arguments outlive it as Qt requires.

#include "testing/PrivateXServer.hpp"

#include <cstdlib>

namespace quillmoor::testing {

struct PrivateQtDisplay {
    PrivateQtDisplay(int width, int height) : server(PrivateXServer::Kind::xvfb, width, height) {
        ::setenv("DISPLAY", server.displayName().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    }

    PrivateXServer server;
    int argc = 1;
    char name[10] = "app_tests";
    char* argv[2] = {name, nullptr};
};

} // namespace quillmoor::testing
