#include "testing/x11/ManagedWindow.hpp"

#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quillmoor::testing {

namespace {

pid_t spawn(std::vector<std::string> args, const std::string& displayName) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "DISPLAY=", 8) != 0) environment.emplace_back(*entry);
    if (!displayName.empty()) environment.push_back("DISPLAY=" + displayName);
    std::vector<char*> argv, envp;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(failed));
    return pid;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

xcb_atom_t intern(xcb_connection_t* c, const std::string& name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(name.size()), name.c_str()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

std::chrono::milliseconds remaining(std::chrono::steady_clock::time_point deadline) {
    using std::chrono::milliseconds;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    return std::max(milliseconds(0), left);
}

void sync(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

/// Whether the window manager lists `window` among the windows it manages (_NET_CLIENT_LIST on the root).
bool listedByManager(xcb_connection_t* c, xcb_window_t window) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t clients = intern(c, "_NET_CLIENT_LIST");
    auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, root, clients, XCB_ATOM_WINDOW, 0, 1024), nullptr);
    bool found = false;
    if (reply) {
        const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
        const auto* end = windows + xcb_get_property_value_length(reply) / 4;
        found = std::find(windows, end, window) != end;
    }
    std::free(reply);
    return found;
}

/// Whether the window manager lets go of a destroyed window within the tests' patience. The next client's first
/// window gets the same id, and a window manager still holding the old one would take the newcomer for it: list
/// it at once and publish frame extents that are not its own.
bool forgets(xcb_connection_t* c, xcb_window_t window) {
    return eventually([&] { return !listedByManager(c, window); });
}

std::optional<xcb_window_t> windowProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name) {
    auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, XCB_ATOM_WINDOW, 0, 1), nullptr);
    std::optional<xcb_window_t> value;
    if (reply && reply->type == XCB_ATOM_WINDOW)
        value = xcb_get_property_value_length(reply) == 4 ? *static_cast<xcb_window_t*>(xcb_get_property_value(reply))
                                                          : xcb_window_t(XCB_WINDOW_NONE);
    std::free(reply);
    return value;
}

std::optional<std::uint32_t> cardinalProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name) {
    auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    std::optional<std::uint32_t> value;
    if (reply && reply->type == XCB_ATOM_CARDINAL && xcb_get_property_value_length(reply) == 4)
        value = *static_cast<std::uint32_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return value;
}

/// Whether the window manager names its check window, and lists clients, before `deadline`.
bool namesItself(xcb_connection_t* c, std::chrono::steady_clock::time_point deadline) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t check = intern(c, "_NET_SUPPORTING_WM_CHECK");
    const xcb_atom_t clients = intern(c, "_NET_CLIENT_LIST");
    // It names its check window before it manages anything; the client list comes once it is running.
    return eventually(
        [&] {
            const auto named = windowProperty(c, root, check);
            return named && *named && windowProperty(c, *named, check) == named && windowProperty(c, root, clients);
        },
        remaining(deadline));
}

/// Whether a probe window mapped now is managed before `deadline`. The window manager may still be starting up
/// when it names itself, and a window mapped then can stay unmanaged; one mapped once it runs is managed at once.
bool managesAProbe(xcb_connection_t* c, std::chrono::steady_clock::time_point deadline) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < deadline) {
        xcb_unmap_window(c, probe);
        xcb_map_window(c, probe);
        sync(c);
        const auto limit = std::min(remaining(deadline), std::chrono::milliseconds(500));
        ready = eventually([&] { return listedByManager(c, probe); }, limit);
    }
    xcb_destroy_window(c, probe);
    sync(c);
    return forgets(c, probe) && ready;
}

} // namespace

ManagedWindow::ManagedWindow(const std::string& displayName, const Options& options) {
    connection_ = xcb_connect(displayName.c_str(), nullptr);
    if (xcb_connection_has_error(connection_)) throw std::runtime_error("cannot connect to " + displayName);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    const std::uint32_t background = screen->white_pixel;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, std::int16_t(options.x),
                      std::int16_t(options.y), std::uint16_t(options.width), std::uint16_t(options.height),
                      std::uint16_t(options.borderWidth),
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, &background);
    if (options.pid) {
        const std::uint32_t pid = std::uint32_t(*options.pid);
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                            &pid);
    }
    if (!options.appClass.empty()) {
        const std::string both = "sample" + std::string(1, '\0') + options.appClass + std::string(1, '\0');
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            std::uint32_t(both.size()), both.data());
    }
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                        std::uint32_t(options.title.size()), options.title.data());
    if (!options.type.empty()) {
        const xcb_atom_t type = atom(options.type);
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32,
                            1, &type);
    }
    if (options.skipTaskbar) {
        const xcb_atom_t state = atom("_NET_WM_STATE_SKIP_TASKBAR");
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1,
                            &state);
    }
    // The user chose this place and size: the window manager keeps them instead of placing the window itself.
    std::uint32_t hints[18] = {1 | 2, std::uint32_t(options.x), std::uint32_t(options.y), std::uint32_t(options.width),
                               std::uint32_t(options.height)};
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS,
                        32, 18, hints);
    xcb_map_window(connection_, window_);
    sync(connection_);
}

ManagedWindow::~ManagedWindow() {
    // Gone before the destructor returns: a disconnect alone is handled whenever the server gets to it.
    xcb_destroy_window(connection_, window_);
    sync(connection_);
    if (!forgets(connection_, window_)) ADD_FAILURE() << "the window manager still manages a window that is gone";
    xcb_disconnect(connection_);
}

xcb_atom_t ManagedWindow::atom(const std::string& name) { return intern(connection_, name); }

bool ManagedWindow::framed() {
    auto* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window_, atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 0, 4),
        nullptr);
    const bool found = reply && xcb_get_property_value_length(reply) == 16;
    std::free(reply);
    return found;
}

bool ManagedWindow::managed() { return framed() && listedByManager(connection_, window_); }

void ManagedWindow::resize(int width, int height) {
    const std::uint32_t values[] = {std::uint32_t(width), std::uint32_t(height)};
    xcb_configure_window(connection_, window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    sync(connection_);
}

WindowManager::WindowManager(const std::string& displayName) : displayName_(displayName) {
    pid_ = spawn({"openbox", "--sm-disable"}, displayName);
    xcb_connection_t* c = xcb_connect(displayName.c_str(), nullptr);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    const bool ready = !xcb_connection_has_error(c) && namesItself(c, deadline) && managesAProbe(c, deadline);
    xcb_disconnect(c);
    if (!ready) {
        stop(pid_);
        throw std::runtime_error("the window manager did not start");
    }
}

bool WindowManager::activatesWindowOf(pid_t pid) {
    xcb_connection_t* c = xcb_connect(displayName_.c_str(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t active = intern(c, "_NET_ACTIVE_WINDOW");
    const xcb_atom_t processID = intern(c, "_NET_WM_PID");
    const bool activated = eventually([&] {
        const auto window = windowProperty(c, root, active);
        return window && *window && cardinalProperty(c, *window, processID) == std::uint32_t(pid) &&
               listedByManager(c, *window);
    });
    xcb_disconnect(c);
    return activated;
}

WindowManager::~WindowManager() { stop(pid_); }

Sleeper::Sleeper() { pid_ = spawn({"sleep", "1000"}, {}); }

Sleeper::~Sleeper() { end(); }

void Sleeper::end() {
    stop(pid_);
    pid_ = -1;
}

} // namespace quillmoor::testing
