// A server that dies while keys are lent: it types characters outside the key map on the display it is given
// (so that spare keys are lent them) and is killed before their hold ends and they would be given back.

#include "core/input/InputInjector.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/screen/DisplayList.hpp"
#include "platform/x11/X11Desktop.hpp"

#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: x11_lend_keys_and_die DISPLAY\n");
        return 2;
    }
    auto desktop = quillmoor::X11Desktop::open(argv[1], quillmoor::Clock::system());
    quillmoor::InputInjector injector{desktop->displayList()->mainDisplayID().value_or(0), desktop->displayList(),
                                      desktop->eventPoster(), quillmoor::Clock::system()};
    if (injector.type("東西南", 0)) return 1;
    std::raise(SIGKILL);
}
