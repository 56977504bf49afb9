#include "platform/a11y/AtspiAccessibility.hpp"

#include <atspi/atspi.h>

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <thread>
#include <map>
#include <mutex>
#include <utility>

namespace quillmoor {

namespace {

constexpr int requestTimeoutMillis = 500;

// AT-SPI's own errors and D-Bus's, told as the statuses agents know: a vanished object or application is an
// invalid element, a request without an answer in time one that cannot complete.
int statusOf(const GError* error) {
    if (!error) return AccessibilityStatus::failure;
    const std::string message = error->message ? error->message : "";
    const auto mentions = [&](const char* text) { return message.find(text) != std::string::npos; };
    if (mentions("NoReply") || mentions("Timeout") || mentions("timeout") || mentions("timed out") ||
        mentions("Did not receive a reply"))
        return AccessibilityStatus::cannotComplete;
    if (mentions("UnknownObject") || mentions("UnknownMethod") || mentions("ServiceUnknown") ||
        mentions("does not exist") || mentions("defunct") || mentions("not provide"))
        return AccessibilityStatus::invalidElement;
    return AccessibilityStatus::failure;
}

struct ErrorSlot {
    GError* error = nullptr;
    ~ErrorSlot() {
        if (error) g_error_free(error);
    }
    GError** operator&() { return &error; }
    explicit operator bool() const { return error != nullptr; }
    [[noreturn]] void raise() const { throw AccessibilityFailure(statusOf(error)); }
};

// One request, which fails (cannotComplete) when the application left it unanswered, as one busy with something
// else does: what it would have answered is not known, so nothing less is passed on as its answer. libatspi's
// property reads (a child count, a name) drop the error of a request that timed out and give 0 or nothing, so a
// request that took the whole time-out counts as unanswered too.
template <class Request>
auto answered(ErrorSlot& error, const Request& request) {
    const auto start = std::chrono::steady_clock::now();
    auto result = request(&error);
    if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(requestTimeoutMillis) ||
        (error && statusOf(error.error) == AccessibilityStatus::cannotComplete))
        throw AccessibilityFailure(AccessibilityStatus::cannotComplete);
    return result;
}

struct GFreeText {
    gchar* text = nullptr;
    ~GFreeText() { g_free(text); }
    std::optional<std::string> value() const { return text ? std::optional<std::string>(text) : std::nullopt; }
};

AtspiAccessible* object(const AccessibleElement& element) { return static_cast<AtspiAccessible*>(element.handle.get()); }

GMainContext* loopContext();

gboolean unrefOnLoop(gpointer object) {
    g_object_unref(object);
    return G_SOURCE_REMOVE;
}

// Takes over one reference; the last holder, on whatever thread, gives it back on the AT-SPI thread.
AccessibleElement wrap(AtspiAccessible* accessible) {
    std::string identity;
    const auto* base = ATSPI_OBJECT(accessible);
    if (base->app && base->app->bus_name) identity = base->app->bus_name;
    identity += base->path ? base->path : "";
    return {std::shared_ptr<void>(accessible, [](void* pointer) { g_main_context_invoke(loopContext(), unrefOnLoop, pointer); }),
            std::move(identity)};
}

template <class Iface>
std::shared_ptr<Iface> iface(Iface* pointer) {
    return pointer ? std::shared_ptr<Iface>(pointer, [](Iface* p) { g_object_unref(p); }) : nullptr;
}

struct RoleName {
    const char* role;
    const char* subrole = nullptr;
};

RoleName macRole(AtspiRole role, bool multiLine) {
    static const std::map<AtspiRole, RoleName> table = {
        {ATSPI_ROLE_APPLICATION, {"AXApplication"}},
        {ATSPI_ROLE_FRAME, {"AXWindow", "AXStandardWindow"}},
        {ATSPI_ROLE_WINDOW, {"AXWindow"}},
        {ATSPI_ROLE_DIALOG, {"AXWindow", "AXDialog"}},
        {ATSPI_ROLE_ALERT, {"AXWindow", "AXDialog"}},
        {ATSPI_ROLE_FILE_CHOOSER, {"AXWindow", "AXDialog"}},
        {ATSPI_ROLE_PUSH_BUTTON, {"AXButton"}},
        {ATSPI_ROLE_TOGGLE_BUTTON, {"AXCheckBox", "AXToggle"}},
        {ATSPI_ROLE_CHECK_BOX, {"AXCheckBox"}},
        {ATSPI_ROLE_RADIO_BUTTON, {"AXRadioButton"}},
        {ATSPI_ROLE_COMBO_BOX, {"AXPopUpButton"}},
        {ATSPI_ROLE_TEXT, {"AXTextField"}},
        {ATSPI_ROLE_ENTRY, {"AXTextField"}},
        {ATSPI_ROLE_PASSWORD_TEXT, {"AXTextField", "AXSecureTextField"}},
        {ATSPI_ROLE_SPIN_BUTTON, {"AXIncrementor"}},
        {ATSPI_ROLE_LABEL, {"AXStaticText"}},
        {ATSPI_ROLE_STATIC, {"AXStaticText"}},
        {ATSPI_ROLE_CAPTION, {"AXStaticText"}},
        {ATSPI_ROLE_HEADING, {"AXHeading"}},
        {ATSPI_ROLE_LINK, {"AXLink"}},
        {ATSPI_ROLE_IMAGE, {"AXImage"}},
        {ATSPI_ROLE_ICON, {"AXImage"}},
        {ATSPI_ROLE_MENU_BAR, {"AXMenuBar"}},
        {ATSPI_ROLE_MENU, {"AXMenu"}},
        {ATSPI_ROLE_POPUP_MENU, {"AXMenu"}},
        {ATSPI_ROLE_MENU_ITEM, {"AXMenuItem"}},
        {ATSPI_ROLE_CHECK_MENU_ITEM, {"AXMenuItem"}},
        {ATSPI_ROLE_RADIO_MENU_ITEM, {"AXMenuItem"}},
        {ATSPI_ROLE_TOOL_BAR, {"AXToolbar"}},
        {ATSPI_ROLE_SLIDER, {"AXSlider"}},
        {ATSPI_ROLE_SCROLL_BAR, {"AXScrollBar"}},
        {ATSPI_ROLE_PROGRESS_BAR, {"AXProgressIndicator"}},
        {ATSPI_ROLE_PAGE_TAB_LIST, {"AXTabGroup"}},
        {ATSPI_ROLE_PAGE_TAB, {"AXRadioButton", "AXTabButton"}},
        {ATSPI_ROLE_SCROLL_PANE, {"AXScrollArea"}},
        {ATSPI_ROLE_SPLIT_PANE, {"AXSplitGroup"}},
        {ATSPI_ROLE_LIST, {"AXList"}},
        {ATSPI_ROLE_LIST_BOX, {"AXList"}},
        {ATSPI_ROLE_LIST_ITEM, {"AXCell"}},
        {ATSPI_ROLE_TABLE, {"AXTable"}},
        {ATSPI_ROLE_TREE, {"AXOutline"}},
        {ATSPI_ROLE_TREE_TABLE, {"AXOutline"}},
        {ATSPI_ROLE_TABLE_CELL, {"AXCell"}},
        {ATSPI_ROLE_TABLE_ROW, {"AXRow"}},
        {ATSPI_ROLE_COLUMN_HEADER, {"AXCell"}},
        {ATSPI_ROLE_DOCUMENT_WEB, {"AXWebArea"}},
        {ATSPI_ROLE_PANEL, {"AXGroup"}},
        {ATSPI_ROLE_FILLER, {"AXGroup"}},
        {ATSPI_ROLE_SECTION, {"AXGroup"}},
        {ATSPI_ROLE_FORM, {"AXGroup"}},
        {ATSPI_ROLE_PARAGRAPH, {"AXGroup"}},
        {ATSPI_ROLE_STATUS_BAR, {"AXGroup"}},
        {ATSPI_ROLE_VIEWPORT, {"AXGroup"}},
        {ATSPI_ROLE_LAYERED_PANE, {"AXLayoutArea"}},
        {ATSPI_ROLE_SEPARATOR, {"AXSplitter"}},
    };
    if ((role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_ENTRY) && multiLine) return {"AXTextArea"};
    const auto found = table.find(role);
    return found == table.end() ? RoleName{"AXUnknown"} : found->second;
}

// Action names as on the Mac, whatever their case (GTK says "click", Qt "Press"); a name with no counterpart
// is kept as the application gives it.
std::string macAction(const std::string& name) {
    static const std::map<std::string, std::string> table = {
        {"click", "AXPress"}, {"press", "AXPress"},       {"toggle", "AXPress"},  {"jump", "AXPress"},
        {"open", "AXPress"},  {"activate", "AXConfirm"},  {"menu", "AXShowMenu"}, {"showmenu", "AXShowMenu"},
        {"show-menu", "AXShowMenu"}, {"popup", "AXShowMenu"},
    };
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const auto found = table.find(lower);
    return found == table.end() ? name : found->second;
}

std::optional<std::string> textContents(AtspiAccessible* accessible) {
    const auto text = iface(atspi_accessible_get_text_iface(accessible));
    if (!text) return std::nullopt;
    ErrorSlot error;
    const int count = atspi_text_get_character_count(text.get(), &error);
    if (error || count <= 0) return std::nullopt;
    GFreeText contents{atspi_text_get_text(text.get(), 0, count, nullptr)};
    return contents.value();
}

AccessibleAttribute valueOf(AtspiAccessible* accessible, AtspiRole role, AtspiStateSet* states) {
    switch (role) {
    case ATSPI_ROLE_PASSWORD_TEXT:
        // What a password field holds is never read out.
        return std::monostate{};
    case ATSPI_ROLE_CHECK_BOX:
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_RADIO_BUTTON:
        return atspi_state_set_contains(states, ATSPI_STATE_CHECKED) ? 1.0 : 0.0;
    default:
        break;
    }
    if (const auto value = iface(atspi_accessible_get_value_iface(accessible))) {
        ErrorSlot error;
        const double current = atspi_value_get_current_value(value.get(), &error);
        if (!error) return current;
    }
    if (auto text = textContents(accessible)) return *text;
    return std::monostate{};
}

// Toolkits put a window's menu bar near the top of its tree (GTK: window, box, menu bar), so a short, bounded
// look below the window finds it without walking whole documents.
constexpr int menuBarSearchDepth = 4;
constexpr int menuBarSearchVisits = 200;

void collectMenuBars(AtspiAccessible* parent, int depth, int& visits, std::vector<AccessibleElement>& bars) {
    const int count = atspi_accessible_get_child_count(parent, nullptr);
    for (int index = 0; index < count && visits > 0; ++index, --visits) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(parent, index, nullptr);
        if (!child) continue;
        const AtspiRole role = atspi_accessible_get_role(child, nullptr);
        if (role == ATSPI_ROLE_MENU_BAR) {
            bars.push_back(wrap(child));
            continue;
        }
        // Menus hold no menu bars, and their items can be many.
        if (depth + 1 < menuBarSearchDepth && role != ATSPI_ROLE_MENU && role != ATSPI_ROLE_POPUP_MENU)
            collectMenuBars(child, depth + 1, visits, bars);
        g_object_unref(child);
    }
}

// None when the children cannot be counted.
std::optional<std::vector<AccessibleElement>> childrenOf(AtspiAccessible* parent) {
    ErrorSlot countError;
    const int count = answered(countError, [&](GError** e) { return atspi_accessible_get_child_count(parent, e); });
    if (countError) return std::nullopt;
    std::vector<AccessibleElement> children;
    for (int index = 0; index < count; ++index) {
        ErrorSlot error;
        auto child = answered(error, [&](GError** e) -> std::optional<AccessibleElement> {
            AtspiAccessible* found = atspi_accessible_get_child_at_index(parent, index, e);
            return found ? std::optional(wrap(found)) : std::nullopt;
        });
        if (child) children.push_back(std::move(*child));
    }
    return children;
}

// A text attribute of the element, by a libatspi getter that takes the element and an error.
std::optional<std::string> textAnswered(AtspiAccessible* accessible, gchar* (*get)(AtspiAccessible*, GError**)) {
    ErrorSlot error;
    return answered(error, [&](GError** e) { return GFreeText{get(accessible, e)}.value(); });
}

AccessibleAttribute textAttribute(std::optional<std::string> text) {
    if (!text) return std::monostate{};
    return std::move(*text);
}

} // namespace

namespace {

// The one thread of the process that talks AT-SPI. libatspi keeps process-wide state, so it is set up once, for
// good, on one private main context, whatever the number of users. A thread dispatches that context only while
// some AtspiAccessibility exists: once the last one is gone nothing of libatspi runs any more, so the bus may go
// away after its users (a session ending, a test's private bus stopped) without libatspi handling the loss
// while the process lives on.
class AtspiLoop {
public:
    static AtspiLoop& shared() {
        static AtspiLoop* loop = new AtspiLoop();
        return *loop;
    }

    GMainContext* context() const { return context_; }

    /// Dispatching starts with the first user. False when there is no accessibility bus.
    bool acquire() {
        std::lock_guard guard(lock_);
        if (users_++ == 0) start();
        return available_;
    }

    /// Dispatching stops with the last user, after every request and release already queued.
    void release() {
        std::lock_guard guard(lock_);
        if (--users_ > 0) return;
        // A source of idle priority, so that what is queued before it still runs; always dispatched by the loop
        // itself, so that a loop that has not begun to run yet still sees it.
        GSource* quit = g_idle_source_new();
        g_source_set_callback(
            quit,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_, nullptr);
        g_source_attach(quit, context_);
        g_source_unref(quit);
        thread_.join();
    }

private:
    void start() {
        // Shared: the thread may still be inside set_value when the waiter wakes and leaves.
        auto started = std::make_shared<std::promise<void>>();
        auto ready = started->get_future();
        thread_ = std::thread([this, started] {
            pthread_setname_np(pthread_self(), "atspi");
            g_main_context_push_thread_default(context_);
            if (!initialised_) {
                initialised_ = true;
                // atspi_init answers 0 on success; anything else on its first call means no bus.
                available_ = atspi_init() == 0;
                if (available_) {
                    atspi_set_main_context(context_);
                    atspi_set_timeout(requestTimeoutMillis, requestTimeoutMillis);
                }
            }
            started->set_value();
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
        ready.wait();
    }

    std::mutex lock_;
    int users_ = 0;
    GMainContext* context_ = g_main_context_new();
    GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
    std::thread thread_;
    bool initialised_ = false;
    bool available_ = false;
};

GMainContext* loopContext() { return AtspiLoop::shared().context(); }

} // namespace

AtspiAccessibility::AtspiAccessibility() : available_(AtspiLoop::shared().acquire()) {}

AtspiAccessibility::~AtspiAccessibility() { AtspiLoop::shared().release(); }

std::shared_ptr<AtspiAccessibility> AtspiAccessibility::open() {
    return std::shared_ptr<AtspiAccessibility>(new AtspiAccessibility());
}

void AtspiAccessibility::run(const std::function<void()>& work) {
    if (!available_) throw AccessibilityFailure(AccessibilityStatus::apiDisabled);
    // The call is owned by the loop's side until it has answered: the waiter may wake and leave while the
    // answer is still being set.
    struct Call {
        std::function<void()> work;
        std::promise<void> done;
    };
    auto* call = new Call{work, {}};
    auto finished = call->done.get_future();
    g_main_context_invoke(
        loopContext(),
        [](gpointer data) -> gboolean {
            std::unique_ptr<Call> call(static_cast<Call*>(data));
            try {
                call->work();
                call->done.set_value();
            } catch (...) {
                call->done.set_exception(std::current_exception());
            }
            return G_SOURCE_REMOVE;
        },
        call);
    finished.get();
}

std::optional<AccessibleElement> AtspiAccessibility::application(std::int64_t pid) {
    std::optional<AccessibleElement> found;
    run([&] {
        AtspiAccessible* desktop = atspi_get_desktop(0);
        if (!desktop) return;
        const auto release = iface(desktop);
        const int count = atspi_accessible_get_child_count(desktop, nullptr);
        for (int index = 0; index < count && !found; ++index) {
            AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, index, nullptr);
            if (!app) continue;
            ErrorSlot error;
            const guint appPID = atspi_accessible_get_process_id(app, &error);
            if (!error && std::int64_t(appPID) == pid) {
                // The main loop keeps the cache current through the app's events; clearing it once per request
                // covers an app that changed without saying so. (Turning the cache off instead makes atspi's own
                // event handlers call the app from inside dispatch, which deadlocks libdbus.)
                atspi_accessible_clear_cache(app);
                found = wrap(app);
            } else {
                g_object_unref(app);
            }
        }
    });
    return found;
}

std::optional<AccessibleValues> AtspiAccessibility::read(const AccessibleElement& element) {
    std::optional<AccessibleValues> read;
    run([&] {
        AtspiAccessible* accessible = object(element);
        ErrorSlot error;
        const AtspiRole role = answered(error, [&](GError** e) { return atspi_accessible_get_role(accessible, e); });
        if (error) return;
        AccessibleValues values;
        const auto states = iface(atspi_accessible_get_state_set(accessible));
        const bool multiLine = states && atspi_state_set_contains(states.get(), ATSPI_STATE_MULTI_LINE);
        const RoleName names = macRole(role, multiLine);
        values.role = names.role;
        if (names.subrole) values.subrole = std::string(names.subrole);

        values.title = textAttribute(textAnswered(accessible, atspi_accessible_get_name));
        values.description = textAttribute(textAnswered(accessible, atspi_accessible_get_description));
        values.identifier = textAttribute(textAnswered(accessible, atspi_accessible_get_accessible_id));
        if (states) values.value = valueOf(accessible, role, states.get());
        if (values.role == "AXStaticText" && values.title == values.value) values.title = std::monostate{};

        if (const auto component = iface(atspi_accessible_get_component_iface(accessible))) {
            if (AtspiRect* rect = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, nullptr)) {
                values.frame = DisplayRect{double(rect->x), double(rect->y), double(rect->width), double(rect->height)};
                g_free(rect);
            }
        }
        if (states) {
            values.enabled = atspi_state_set_contains(states.get(), ATSPI_STATE_ENABLED) ||
                             atspi_state_set_contains(states.get(), ATSPI_STATE_SENSITIVE);
            values.focused = atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED);
        }
        values.children = childrenOf(accessible).value_or(std::vector<AccessibleElement>{});
        read = std::move(values);
    });
    return read;
}

std::optional<std::vector<AccessibleElement>> AtspiAccessibility::windows(const AccessibleElement& application) {
    std::optional<std::vector<AccessibleElement>> windows;
    run([&] { windows = childrenOf(object(application)); });
    return windows;
}

std::vector<AccessibleElement> AtspiAccessibility::menuBars(const AccessibleElement& window) {
    std::vector<AccessibleElement> bars;
    run([&] {
        int visits = menuBarSearchVisits;
        collectMenuBars(object(window), 0, visits, bars);
    });
    return bars;
}

std::vector<std::string> AtspiAccessibility::actionNames(const AccessibleElement& element) {
    std::vector<std::string> names;
    run([&] {
        const auto action = iface(atspi_accessible_get_action_iface(object(element)));
        if (!action) return;
        ErrorSlot error;
        const int count = answered(error, [&](GError** e) { return atspi_action_get_n_actions(action.get(), e); });
        if (error) error.raise();
        for (int index = 0; index < count; ++index) {
            GFreeText name{atspi_action_get_action_name(action.get(), index, nullptr)};
            if (!name.text) continue;
            const std::string mapped = macAction(name.text);
            if (std::find(names.begin(), names.end(), mapped) == names.end()) names.push_back(mapped);
        }
    });
    return names;
}

void AtspiAccessibility::performAction(const AccessibleElement& element, const std::string& name) {
    run([&] {
        const auto action = iface(atspi_accessible_get_action_iface(object(element)));
        if (!action) throw AccessibilityFailure(AccessibilityStatus::failure);
        ErrorSlot error;
        const int count = answered(error, [&](GError** e) { return atspi_action_get_n_actions(action.get(), e); });
        if (error) error.raise();
        for (int index = 0; index < count; ++index) {
            GFreeText actionName{atspi_action_get_action_name(action.get(), index, nullptr)};
            if (!actionName.text || macAction(actionName.text) != name) continue;
            ErrorSlot doError;
            const gboolean done =
                answered(doError, [&](GError** e) { return atspi_action_do_action(action.get(), index, e); });
            if (doError) doError.raise();
            if (!done) throw AccessibilityFailure(AccessibilityStatus::failure);
            return;
        }
        throw AccessibilityFailure(AccessibilityStatus::failure);
    });
}

bool AtspiAccessibility::isValueSettable(const AccessibleElement& element) {
    bool settable = false;
    run([&] {
        AtspiAccessible* accessible = object(element);
        const auto states = iface(atspi_accessible_get_state_set(accessible));
        if (!states) return;
        if (iface(atspi_accessible_get_value_iface(accessible))) {
            settable = atspi_state_set_contains(states.get(), ATSPI_STATE_ENABLED);
        } else if (iface(atspi_accessible_get_editable_text_iface(accessible))) {
            settable = atspi_state_set_contains(states.get(), ATSPI_STATE_EDITABLE);
        }
    });
    return settable;
}

void AtspiAccessibility::setFocused(const AccessibleElement& element) {
    run([&] {
        if (const auto component = iface(atspi_accessible_get_component_iface(object(element)))) {
            ErrorSlot error;
            atspi_component_grab_focus(component.get(), &error);
            if (error) error.raise();
        }
    });
}

void AtspiAccessibility::setValue(const AccessibleElement& element, const std::string& value) {
    run([&] {
        AtspiAccessible* accessible = object(element);
        ErrorSlot error;
        gboolean done = false;
        // An element with a value (a spin button, a slider) takes the number itself: its text alone would
        // change nothing until focus left it. Only text elements take the text.
        if (const auto number = iface(atspi_accessible_get_value_iface(accessible))) {
            // Read the same whatever the process's locale says a decimal point is.
            double parsed = 0;
            const auto [end, problem] = std::from_chars(value.data(), value.data() + value.size(), parsed);
            if (problem != std::errc() || end != value.data() + value.size() || !std::isfinite(parsed))
                throw AccessibilityFailure(AccessibilityStatus::failure);
            done = atspi_value_set_current_value(number.get(), parsed, &error);
        } else if (const auto editable = iface(atspi_accessible_get_editable_text_iface(accessible))) {
            done = atspi_editable_text_set_text_contents(editable.get(), value.c_str(), &error);
        }
        if (error) error.raise();
        if (!done) throw AccessibilityFailure(AccessibilityStatus::failure);
    });
}

} // namespace quillmoor
