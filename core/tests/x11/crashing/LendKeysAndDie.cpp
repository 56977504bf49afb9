// A server that dies while keys are lent: it types characters outside the key map on the display it is given
// (so that spare keys are lent them), and with "alt" first presses Alt on a keyboard that has no Alt key (so
// that a spare key is lent it and the modifier map takes it in), and is killed before their hold ends and they
// would be given back.

#include "core/input/InputInjector.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/screen/DisplayList.hpp"
#include "platform/x11/X11Desktop.hpp"
#include "testing/core/InputEvents.hpp"

#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: x11_lend_keys_and_die DISPLAY [alt]\n");
        return 2;
    }
    auto desktop = quillmoor::X11Desktop::open(argv[1], quillmoor::Clock::system());
    quillmoor::InputInjector injector{desktop->displayList()->mainDisplayID().value_or(0), desktop->displayList(),
                                      desktop->eventPoster(), quillmoor::Clock::system()};
    if (argc == 3) {
        using quillmoor::InputEvent;
        constexpr std::uint16_t altKey = 226;
        if (!injector.injectKey(quillmoor::testing::key(InputEvent::Kind::keyDown, altKey, quillmoor::testing::opt)) ||
            !injector.injectKey(quillmoor::testing::key(InputEvent::Kind::keyUp, altKey)))
            return 1;
    }
    if (injector.type("東西南", 0)) return 1;
    std::raise(SIGKILL);
}
