#include "platform/x11/X11AppWorkspace.hpp"

#include "platform/power/LogindSession.hpp"
#include "platform/runtime/ClockSleep.hpp"
#include "platform/system/DesktopEntries.hpp"
#include "platform/x11/X11LockerProbe.hpp"
#include "platform/x11/X11Connection.hpp"

#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_icccm.h>

#include <algorithm>
#include <chrono>
#include <map>

namespace quillmoor {

namespace {

struct WindowFacts {
    xcb_window_t window = 0;
    std::int64_t pid = 0;
    std::string instance;
    std::string className;
    std::string title;
    bool regular = true;
    bool hidden = false;
};

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

const DesktopEntry* entryFor(const std::vector<DesktopEntry>& entries, const WindowFacts& facts) {
    const std::string className = lower(facts.className), instance = lower(facts.instance);
    for (const auto& entry : entries) {
        if (!entry.startupWMClass.empty() && lower(entry.startupWMClass) == className) return &entry;
    }
    for (const auto& entry : entries) {
        const std::string id = lower(entry.id);
        if (id == className || id == instance) return &entry;
        // Reverse-domain ids ("org.gnome.TextEditor") end in the class the toolkit gives the window.
        const auto dot = id.rfind('.');
        if (dot != std::string::npos && (id.substr(dot + 1) == className || id.substr(dot + 1) == instance))
            return &entry;
    }
    return nullptr;
}

/// The window manager's client list; without one, the root's mapped top-level windows.
std::vector<xcb_window_t> clientWindows(xcb_ewmh_connection_t* ewmh, xcb_connection_t* c, xcb_window_t root) {
    std::vector<xcb_window_t> windows;
    xcb_ewmh_get_windows_reply_t list;
    if (xcb_ewmh_get_client_list_reply(ewmh, xcb_ewmh_get_client_list(ewmh, 0), &list, nullptr)) {
        windows.assign(list.windows, list.windows + list.windows_len);
        xcb_ewmh_get_windows_reply_wipe(&list);
    } else if (XcbReply<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)}) {
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            XcbReply<xcb_get_window_attributes_reply_t> attributes{
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr)};
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && !attributes->override_redirect)
                windows.push_back(children[i]);
        }
    }
    return windows;
}

/// The EWMH title, else the legacy one.
std::string titleOf(xcb_ewmh_connection_t* ewmh, xcb_connection_t* c, xcb_window_t window) {
    std::string title;
    xcb_ewmh_get_utf8_strings_reply_t name;
    if (xcb_ewmh_get_wm_name_reply(ewmh, xcb_ewmh_get_wm_name(ewmh, window), &name, nullptr)) {
        title.assign(name.strings, name.strings_len);
        xcb_ewmh_get_utf8_strings_reply_wipe(&name);
        return title;
    }
    xcb_icccm_get_text_property_reply_t legacy;
    if (xcb_icccm_get_wm_name_reply(c, xcb_icccm_get_wm_name(c, window), &legacy, nullptr)) {
        title.assign(legacy.name, legacy.name_len);
        xcb_icccm_get_text_property_reply_wipe(&legacy);
    }
    return title;
}

WindowFacts factsOf(xcb_ewmh_connection_t* ewmh, xcb_connection_t* c, xcb_window_t window) {
    WindowFacts fact;
    fact.window = window;
    std::uint32_t pid = 0;
    if (xcb_ewmh_get_wm_pid_reply(ewmh, xcb_ewmh_get_wm_pid(ewmh, window), &pid, nullptr)) fact.pid = pid;
    xcb_icccm_get_wm_class_reply_t wmClass;
    if (xcb_icccm_get_wm_class_reply(c, xcb_icccm_get_wm_class(c, window), &wmClass, nullptr)) {
        fact.instance = wmClass.instance_name ? wmClass.instance_name : "";
        fact.className = wmClass.class_name ? wmClass.class_name : "";
        xcb_icccm_get_wm_class_reply_wipe(&wmClass);
    }
    fact.title = titleOf(ewmh, c, window);
    xcb_ewmh_get_atoms_reply_t types;
    if (xcb_ewmh_get_wm_window_type_reply(ewmh, xcb_ewmh_get_wm_window_type(ewmh, window), &types, nullptr)) {
        fact.regular = types.atoms_len == 0 || types.atoms[0] == ewmh->_NET_WM_WINDOW_TYPE_NORMAL ||
                       types.atoms[0] == ewmh->_NET_WM_WINDOW_TYPE_DIALOG;
        xcb_ewmh_get_atoms_reply_wipe(&types);
    }
    xcb_ewmh_get_atoms_reply_t states;
    if (xcb_ewmh_get_wm_state_reply(ewmh, xcb_ewmh_get_wm_state(ewmh, window), &states, nullptr)) {
        for (std::uint32_t i = 0; i < states.atoms_len; ++i) {
            if (states.atoms[i] == ewmh->_NET_WM_STATE_SKIP_TASKBAR) fact.regular = false;
            if (states.atoms[i] == ewmh->_NET_WM_STATE_HIDDEN) fact.hidden = true;
        }
        xcb_ewmh_get_atoms_reply_wipe(&states);
    }
    return fact;
}

/// One app a process, named by its desktop entry where one matches its windows.
std::vector<RunningApp> appsOf(const std::vector<WindowFacts>& facts, xcb_window_t active) {
    const auto entries = DesktopEntries::all();
    std::vector<RunningApp> apps;
    std::map<std::int64_t, std::size_t> byPID;
    for (const auto& fact : facts) {
        auto [at, isNew] = byPID.emplace(fact.pid, apps.size());
        if (isNew) {
            RunningApp app;
            app.pid = fact.pid;
            app.policy = ActivationPolicy::accessory;
            app.hidden = true;
            if (const auto* entry = entryFor(entries, fact)) {
                app.name = entry->name;
                app.bundleID = entry->id;
            } else {
                app.name = fact.className;
            }
            apps.push_back(std::move(app));
        }
        RunningApp& app = apps[at->second];
        if (fact.regular) app.policy = ActivationPolicy::regular;
        if (!fact.hidden) app.hidden = false;
        if (fact.window == active) app.active = true;
        app.windows.push_back({fact.window, fact.title});
    }
    return apps;
}

} // namespace

struct X11AppWorkspace::Atoms {
    xcb_ewmh_connection_t ewmh{};
    bool ready = false;
};

X11AppWorkspace::X11AppWorkspace(std::shared_ptr<X11Connection> connection, std::shared_ptr<Clock> clock)
    : connection_(std::move(connection)),
      clock_(std::move(clock)),
      atoms_(std::make_unique<Atoms>()),
      lockerProbe_(std::make_unique<X11LockerProbe>(connection_)) {
    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(connection_->raw(), &atoms_->ewmh);
    atoms_->ready = cookies && xcb_ewmh_init_atoms_replies(&atoms_->ewmh, cookies, nullptr);
}

X11AppWorkspace::~X11AppWorkspace() {
    if (atoms_->ready) xcb_ewmh_connection_wipe(&atoms_->ewmh);
}

std::vector<RunningApp> X11AppWorkspace::runningApps() {
    if (!atoms_->ready) return {};
    xcb_ewmh_connection_t* ewmh = &atoms_->ewmh;
    std::vector<WindowFacts> facts;
    for (const xcb_window_t window : clientWindows(ewmh, connection_->raw(), connection_->root()))
        facts.push_back(factsOf(ewmh, connection_->raw(), window));
    xcb_window_t active = 0;
    xcb_ewmh_get_active_window_reply(ewmh, xcb_ewmh_get_active_window(ewmh, 0), &active, nullptr);
    return appsOf(facts, active);
}

bool X11AppWorkspace::activate(const RunningApp& app, std::optional<std::uint32_t> windowID) {
    if (!atoms_->ready || app.windows.empty()) return false;
    const xcb_window_t window = windowID.value_or(app.windows.back().windowID);
    xcb_ewmh_connection_t* ewmh = &atoms_->ewmh;
    // Source 2: a pager, whose requests window managers follow without focus-stealing checks.
    xcb_ewmh_request_change_active_window(ewmh, 0, window, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER, XCB_CURRENT_TIME, 0);
    xcb_flush(connection_->raw());
    // The window manager acts on its own time; wait a little so that what the agent asks next sees it done.
    for (int poll = 0; poll < 25; ++poll) {
        xcb_window_t active = 0;
        if (xcb_ewmh_get_active_window_reply(ewmh, xcb_ewmh_get_active_window(ewmh, 0), &active, nullptr) &&
            active == window)
            return true;
        sleepOn(*clock_, std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<InstalledApp> X11AppWorkspace::installedApps() {
    std::vector<InstalledApp> apps;
    for (auto& entry : DesktopEntries::all()) apps.push_back({entry.id, entry.fileName, entry.name, entry.path});
    return apps;
}

std::vector<std::string> X11AppWorkspace::applicationFolders() { return DesktopEntries::folders(); }

std::int64_t X11AppWorkspace::launch(const InstalledApp& app) {
    const auto entry = DesktopEntries::read(app.path);
    if (!entry) throw std::runtime_error("the desktop entry cannot be read");
    return DesktopEntries::launch(*entry);
}

// A blank screen saver locks nothing: an idle server turns one on by itself, and nobody need unlock it.
bool X11AppWorkspace::isScreenLocked() {
    if (LogindSession::lockedHint().value_or(false)) return true;
    return lockerProbe_->lockerHoldsKeyboard();
}

} // namespace quillmoor
