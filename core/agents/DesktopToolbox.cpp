#include "core/agents/DesktopToolbox.hpp"

#include "core/agents/AccessibilityBrowser.hpp"
#include "core/agents/AgentClipboard.hpp"
#include "core/agents/AgentText.hpp"
#include "core/agents/AgentToolError.hpp"
#include "core/input/InputInjector.hpp"
#include "platform/media/ImageScaler.hpp"
#include "platform/media/PngEncoder.hpp"
#include "platform/screen/AccessibilityAccess.hpp"
#include "platform/screen/AppWorkspace.hpp"
#include "platform/screen/DisplayList.hpp"
#include "platform/screen/DisplaySnapshotter.hpp"
#include "platform/screen/EventPoster.hpp"
#include "platform/runtime/ClockSleep.hpp"
#include "platform/runtime/WorkerPool.hpp"
#include "protocol/keys/HIDUsage.hpp"

#include <algorithm>
#include <cmath>

namespace quillmoor {

namespace {

constexpr double scrollPointsPerNotch = 40;
constexpr int dragSteps = 20;
constexpr int launchWindowPolls = 40;
constexpr auto launchWindowPoll = std::chrono::milliseconds(100);

// For agents "cmd" is the key that carries shortcuts here, Control; the Super key has no such role.
InputEvent::Modifiers desktopModifiers(InputEvent::Modifiers modifiers) {
    if (modifiers.contains(InputEvent::Modifiers::command)) {
        modifiers.rawValue = std::uint16_t((modifiers.rawValue & ~InputEvent::Modifiers::command) |
                                           InputEvent::Modifiers::control);
    }
    return modifiers;
}

InputEvent event(InputEvent::Kind kind, std::pair<float, float> at, InputEvent::Button button = InputEvent::Button::left,
                 InputEvent::Modifiers modifiers = {}) {
    InputEvent made;
    made.kind = kind;
    made.x = at.first;
    made.y = at.second;
    made.button = button;
    made.modifiers = modifiers;
    return made;
}

InputEvent keyEvent(InputEvent::Kind kind, std::uint16_t usage, InputEvent::Modifiers modifiers) {
    InputEvent made;
    made.kind = kind;
    made.keyCode = usage;
    made.modifiers = modifiers;
    return made;
}

// The desktop's name of a modifier key, by its usage.
std::string modifierKeyName(std::uint16_t usage) {
    switch (usage) {
    case HIDUsage::leftControl: return "Control";
    case HIDUsage::leftShift: return "Shift";
    case HIDUsage::leftOption: return "Alt";
    default: return "Super";
    }
}

std::string lowerASCII(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

struct DesktopToolbox::MainDisplay {
    std::uint32_t displayID = 0;
    DisplayRect bounds;
    ScreenSpace space;

    // A rectangle of global display points in screenshot pixels; none when it lies off this display.
    std::optional<DisplayRect> map(const DisplayRect& frame) const {
        const bool intersects = frame.x < bounds.x + bounds.width && bounds.x < frame.x + frame.width &&
                                frame.y < bounds.y + bounds.height && bounds.y < frame.y + frame.height;
        if (!intersects || bounds.width <= 0 || bounds.height <= 0) return std::nullopt;
        const double sx = space.width / bounds.width;
        const double sy = space.height / bounds.height;
        return DisplayRect{std::round((frame.x - bounds.x) * sx), std::round((frame.y - bounds.y) * sy),
                           std::round(frame.width * sx), std::round(frame.height * sy)};
    }

    std::pair<float, float> fractions(double x, double y) const { return *space.landingFractions(x, y, bounds.width, bounds.height); }

    /// Whether a display shows at all: with every output switched off there is none, and the grid is 1 x 1.
    bool shows() const { return displayID != 0 && bounds.width > 0 && bounds.height > 0; }

    void requireOnScreen(double x, double y) const {
        if (!shows()) throw AgentToolError::noDisplay();
        if (!space.normalised(x, y)) throw AgentToolError::offScreen(x, y, space);
    }
};

std::shared_ptr<DesktopToolbox> DesktopToolbox::make(Environment environment, AgentToolboxHooks hooks) {
    return std::shared_ptr<DesktopToolbox>(new DesktopToolbox(std::move(environment), std::move(hooks)));
}

DesktopToolbox::DesktopToolbox(Environment environment, AgentToolboxHooks hooks)
    : environment_(std::move(environment)), hooks_(std::move(hooks)), queue_("com.veltar.quillmoor.agent-input") {
    if (!environment_.clock) environment_.clock = Clock::system();
    // An agent names a key by what it types ("cmd+z"), whatever the keyboard's layout.
    injector_ = std::make_unique<InputInjector>(environment_.displays->mainDisplayID().value_or(0),
                                                environment_.displays, environment_.poster, environment_.clock,
                                                KeyEvent::Meaning::symbol);
    accessibility_ = std::make_unique<AccessibilityBrowser>(environment_.accessibility, environment_.workspace);
}

DesktopToolbox::~DesktopToolbox() = default;

DesktopToolbox::MainDisplay DesktopToolbox::mainDisplay() {
    MainDisplay main;
    // The agents' own display while it exists, else the main display.
    std::optional<std::uint32_t> id = hooks_.workingDisplay ? hooks_.workingDisplay() : std::nullopt;
    if (!id || !environment_.displays->bounds(*id)) id = environment_.displays->mainDisplayID();
    const auto bounds = id ? environment_.displays->bounds(*id) : std::nullopt;
    if (id && bounds) {
        main.displayID = *id;
        main.bounds = *bounds;
    }
    main.space = ScreenSpace::forDisplay(main.bounds.width, main.bounds.height);
    return main;
}

// Asked before any action too (the agent's handshake), so the agents' own display counts once it is planned.
ScreenSpace DesktopToolbox::screenSpace() {
    if (const auto size = hooks_.workingDisplaySize ? hooks_.workingDisplaySize() : std::nullopt)
        return ScreenSpace::forDisplay(size->width, size->height);
    return mainDisplay().space;
}

// The lock is read before anything the call does: preparing the agents' display wakes the screen and resets
// its saver, after which the state the person left can no longer be read. Once the display is ready each call
// goes on as a task of its own, so a slow call of one agent never holds another agent's call behind it.
void DesktopToolbox::passGate(std::optional<bool> changesThings, std::function<void(std::exception_ptr)> then) {
    try {
        if (environment_.workspace->isScreenLocked()) throw AgentToolError::locked();
    } catch (...) {
        then(std::current_exception());
        return;
    }
    auto proceed = [self = shared_from_this(), changesThings, then = std::move(then)]() mutable {
        WorkerPool::shared().post([self, changesThings, then = std::move(then)] {
            try {
                if (changesThings.value_or(false) && self->hooks_.pausedReason) {
                    if (const auto reason = self->hooks_.pausedReason()) throw AgentToolError::paused(*reason);
                }
            } catch (...) {
                then(std::current_exception());
                return;
            }
            then(nullptr);
        });
    };
    if (hooks_.prepare) {
        hooks_.prepare(std::move(proceed));
    } else {
        proceed();
    }
}

void DesktopToolbox::screenshot(ScreenshotDone done) {
    passGate(std::nullopt, [self = shared_from_this(), done = std::move(done)](std::exception_ptr refused) {
        if (refused) return done(std::nullopt, refused);
        try {
            auto shot = self->takeScreenshot();
            done(std::move(shot), nullptr);
        } catch (...) {
            done(std::nullopt, std::current_exception());
        }
    });
}

AgentScreenshot DesktopToolbox::takeScreenshot() {
    if (!environment_.snapshotter->isPermitted()) throw AgentToolError::noScreenRecording();
    const MainDisplay main = mainDisplay();
    if (!main.shows()) throw AgentToolError::noDisplay();
    DisplayImage image;
    try {
        image = environment_.snapshotter->capture(main.displayID, true);
    } catch (const AgentToolError&) {
        throw;
    } catch (const std::exception& error) {
        throw AgentToolError::captureFailed(error.what());
    }
    const auto scaled =
        ImageScaler::scale32(std::move(image.bgrx), image.width, image.height, main.space.width, main.space.height);
    auto png = PngEncoder::encodeBGRX(scaled, main.space.width, main.space.height);
    if (!png) throw AgentToolError::captureFailed("could not encode the image");
    return {Bytes(png->begin(), png->end()), main.space};
}

void DesktopToolbox::perform(const AgentAction& action, std::stop_token stop, PerformDone done) {
    passGate(action.changesThings(), [self = shared_from_this(), action, stop = std::move(stop),
                                      done = std::move(done)](std::exception_ptr refused) mutable {
        if (refused) return done(std::nullopt, refused);
        self->carryOut(action, std::move(stop), std::move(done));
    });
}

// Clipboard and app work runs on the call's own task; input and accessibility work is handed to the queue,
// one item at a time across every agent session.
void DesktopToolbox::carryOut(const AgentAction& action, std::stop_token stop, PerformDone done) {
    std::function<std::optional<std::string>()> work;
    std::uint32_t display = 0;
    try {
        if (const auto* open = action.as<AgentAction::OpenApp>()) return openApp(open->app, std::move(done));
        if (action.as<AgentAction::ListApps>()) return done(listApps(), nullptr);
        if (const auto* set = action.as<AgentAction::SetClipboard>()) return done(setClipboard(set->text), nullptr);
        if (action.as<AgentAction::GetClipboard>()) return done(clipboardText(), nullptr);

        if (!injector_->isPermitted()) throw AgentToolError::noAccessibility();
        if (action.as<AgentAction::Screenshot>()) return done(std::nullopt, nullptr);

        const MainDisplay main = mainDisplay();
        display = main.displayID;
        work = inputWork(action, main, stop);
        if (!work) work = accessibilityWork(action, main);
    } catch (...) {
        return done(std::nullopt, std::current_exception());
    }
    queue_.post([self = shared_from_this(), display, work = std::move(work), stop = std::move(stop),
                 done = std::move(done)] {
        self->injector_->setDisplay(display);
        try {
            // Stopped while it waited its turn behind other calls: nothing of it is done.
            if (stop.stop_requested()) throw AgentToolError::stopped(false);
            auto text = work ? work() : std::nullopt;
            // An agent reads the desktop right after an action's answer: its input must have landed by then.
            self->injector_->waitUntilTaken();
            done(std::move(text), nullptr);
        } catch (...) {
            done(std::nullopt, std::current_exception());
        }
    });
}

// The pointer and keyboard work of an action, its points checked against the grid first; none for an action
// of another kind. A stop ends it at its next step (a click, a drag's move, a character), never with a button or
// key left down.
std::function<std::optional<std::string>()> DesktopToolbox::inputWork(const AgentAction& action,
                                                                      const MainDisplay& main, std::stop_token stop) {
    if (const auto* move = action.as<AgentAction::MovePointer>()) {
        main.requireOnScreen(move->x, move->y);
        return [this, at = main.fractions(move->x, move->y)]() -> std::optional<std::string> {
            injector_->inject(event(InputEvent::Kind::pointerMove, at));
            return std::nullopt;
        };
    }
    if (const auto* click = action.as<AgentAction::Click>()) {
        main.requireOnScreen(click->x, click->y);
        return [this, at = main.fractions(click->x, click->y), click = *click, stop]() -> std::optional<std::string> {
            const auto modifiers = desktopModifiers(click.modifiers);
            requireModifierKeys(modifiers);
            injector_->inject(event(InputEvent::Kind::pointerMove, at));
            sleep(0.03, stop);
            for (int i = 0; i < click.count; ++i) {
                throwIfStopped(stop);
                injector_->inject(event(InputEvent::Kind::pointerDown, at, click.button, modifiers));
                injector_->inject(event(InputEvent::Kind::pointerUp, at, click.button, modifiers));
                sleep(0.05, stop);
            }
            return std::nullopt;
        };
    }
    if (const auto* scroll = action.as<AgentAction::Scroll>()) {
        main.requireOnScreen(scroll->x, scroll->y);
        return [this, main, at = main.fractions(scroll->x, scroll->y), scroll = *scroll,
                stop]() -> std::optional<std::string> {
            injector_->inject(event(InputEvent::Kind::pointerMove, at));
            sleep(0.03, stop);
            throwIfStopped(stop);
            InputEvent wheel = event(InputEvent::Kind::scroll, at);
            wheel.scrollX = float(-scrollPointsPerNotch * scroll.dx / main.bounds.width);
            wheel.scrollY = float(-scrollPointsPerNotch * scroll.dy / main.bounds.height);
            injector_->inject(wheel);
            return std::nullopt;
        };
    }
    if (const auto* drag = action.as<AgentAction::Drag>()) {
        main.requireOnScreen(drag->fromX, drag->fromY);
        main.requireOnScreen(drag->toX, drag->toY);
        return [this, from = main.fractions(drag->fromX, drag->fromY), to = main.fractions(drag->toX, drag->toY),
                stop] {
            dragPointer(from, to, stop);
            return std::optional<std::string>();
        };
    }
    if (const auto* key = action.as<AgentAction::Key>()) {
        return [this, combo = key->combo, stop] {
            throwIfStopped(stop);
            pressKeys(combo);
            return std::optional<std::string>();
        };
    }
    if (const auto* type = action.as<AgentAction::TypeText>()) {
        return [this, text = type->text, stop] {
            typeText(text, stop);
            return std::optional<std::string>();
        };
    }
    return nullptr;
}

// The accessibility work of an action, its app resolved first; none for an action of another kind.
std::function<std::optional<std::string>()> DesktopToolbox::accessibilityWork(const AgentAction& action,
                                                                              const MainDisplay& main) {
    const auto map = [main](const DisplayRect& frame) { return main.map(frame); };
    if (const auto* focus = action.as<AgentAction::FocusApp>()) {
        return [this, app = accessibility_->app(focus->app), window = focus->window]() -> std::optional<std::string> {
            return accessibility_->focus(app, window);
        };
    }
    if (const auto* tree = action.as<AgentAction::UiTree>()) {
        return [this, app = accessibility_->app(tree->app), tree = *tree, map]() -> std::optional<std::string> {
            return accessibility_->tree(app, tree.maxDepth, tree.includeMenuBar, map);
        };
    }
    if (const auto* find = action.as<AgentAction::FindElements>()) {
        return [this, app = accessibility_->app(find->app), find = *find, map]() -> std::optional<std::string> {
            return accessibility_->find(find.query, app, find.role, map);
        };
    }
    if (const auto* press = action.as<AgentAction::PressElement>()) {
        return [this, press = *press]() -> std::optional<std::string> {
            return accessibility_->press(press.id, press.action);
        };
    }
    if (const auto* set = action.as<AgentAction::SetElementValue>()) {
        return [this, set = *set]() -> std::optional<std::string> { return accessibility_->setValue(set.id, set.value); };
    }
    return nullptr;
}

// A drag stopped part-way lets go of the button where the pointer got to.
void DesktopToolbox::dragPointer(std::pair<float, float> from, std::pair<float, float> to, std::stop_token stop) {
    injector_->inject(event(InputEvent::Kind::pointerMove, from));
    sleep(0.05, stop);
    throwIfStopped(stop);
    injector_->inject(event(InputEvent::Kind::pointerDown, from));
    sleep(0.08, stop);
    std::pair<float, float> at = from;
    for (int i = 1; i <= dragSteps; ++i) {
        if (stop.stop_requested()) {
            injector_->inject(event(InputEvent::Kind::pointerUp, at));
            throw AgentToolError::stopped(true);
        }
        at = {from.first + (to.first - from.first) * float(i) / float(dragSteps),
              from.second + (to.second - from.second) * float(i) / float(dragSteps)};
        injector_->inject(event(InputEvent::Kind::pointerMove, at));
        sleep(0.015, stop);
    }
    sleep(0.1, stop);
    injector_->inject(event(InputEvent::Kind::pointerUp, to));
}

// A combination is never pressed in part: when a key cannot go down, the modifier keys already down are let go
// and the agent is told which key this keyboard lacks.
void DesktopToolbox::pressKeys(const KeyCombo& combo) {
    const auto modifiers = desktopModifiers(combo.modifiers);
    std::vector<std::uint16_t> keys;
    for (const auto bit : {InputEvent::Modifiers::control, InputEvent::Modifiers::option, InputEvent::Modifiers::shift,
                           InputEvent::Modifiers::command}) {
        if (modifiers.contains(bit)) keys.push_back(*HIDUsage::key(InputEvent::Modifiers{bit}));
    }
    const auto releaseFirst = [&](std::size_t count) {
        for (std::size_t i = count; i-- > 0;) injector_->injectKey(keyEvent(InputEvent::Kind::keyUp, keys[i], {}));
    };
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (injector_->injectKey(keyEvent(InputEvent::Kind::keyDown, keys[i], modifiers))) continue;
        releaseFirst(i);
        throw AgentToolError::keyFailed(combo.description(), "this keyboard has no " + missingKeyName(modifiers, keys[i]) +
                                                                 " key, and no spare key is free to lend as one");
    }
    if (!injector_->injectKey(keyEvent(InputEvent::Kind::keyDown, combo.usage, modifiers))) {
        releaseFirst(keys.size());
        throw AgentToolError::keyFailed(combo.description(), "no key of this keyboard types " +
                                                                 KeyCombo{{}, combo.usage}.description() +
                                                                 ", and no spare key is free to lend for it");
    }
    injector_->injectKey(keyEvent(InputEvent::Kind::keyUp, combo.usage, modifiers));
    releaseFirst(keys.size());
}

// A pointer event posts its modifiers as best it can, and a click without one of them does something else than
// was asked: the keys are found (or lent) first, and the click is refused when one cannot be had.
void DesktopToolbox::requireModifierKeys(InputEvent::Modifiers modifiers) {
    if (injector_->modifiersWithoutKeys(modifiers).rawValue == 0) return;
    throw AgentToolError::clickFailed("this keyboard has no " + missingKeyName(modifiers, 0) +
                                      " key, and no spare key is free to lend as one");
}

// The first key the combination needs that the keyboard cannot have: a modifier key's event carries every
// modifier of the combination, so it fails for any of them.
std::string DesktopToolbox::missingKeyName(InputEvent::Modifiers modifiers, std::uint16_t failedKey) {
    const auto missing = injector_->modifiersWithoutKeys(modifiers);
    for (const auto bit : {InputEvent::Modifiers::control, InputEvent::Modifiers::option, InputEvent::Modifiers::shift,
                           InputEvent::Modifiers::command}) {
        if (missing.contains(bit)) return modifierKeyName(*HIDUsage::key(InputEvent::Modifiers{bit}));
    }
    return modifierKeyName(failedKey);
}

// A character that cannot be typed as it stands ends the action with an error, never with "done": what was
// typed before it stays typed, and the agent learns where it stopped.
void DesktopToolbox::typeText(const std::string& text, std::stop_token stop) {
    const auto stopped = injector_->type(text, 0.004, stop);
    if (!stopped) return;
    if (stop.stop_requested()) throw AgentToolError::typingStopped(*stopped, AgentText::characterCount(text));
    const std::string before = AgentText::prefix(text, *stopped);
    const std::string character = AgentText::prefix(text, *stopped + 1).substr(before.size());
    throw AgentToolError::typingFailed(character, *stopped, AgentText::characterCount(text));
}

std::string DesktopToolbox::listApps() {
    std::vector<RunningApp> apps = environment_.workspace->runningApps();
    std::erase_if(apps, [](const RunningApp& app) { return !app.active && app.policy != ActivationPolicy::regular; });
    std::stable_sort(apps.begin(), apps.end(), [](const RunningApp& a, const RunningApp& b) {
        if (a.active != b.active) return a.active;
        return a.name < b.name;
    });
    const bool trusted = injector_->isPermitted();
    std::string out;
    for (const auto& app : apps) {
        if (!out.empty()) out += "\n";
        out += (app.name.empty() ? "?" : app.name) + " (" + app.bundleID.value_or("no bundle id") + ")";
        if (app.active) out += ", frontmost";
        if (app.hidden) out += ", hidden";
        if (trusted) {
            const int windows = accessibility_->windowCount(app);
            out += ", " + std::to_string(windows) + (windows == 1 ? " window" : " windows");
        }
    }
    return out;
}

// A running app is focused; otherwise its desktop entry is launched, and its first window is awaited on the
// clock (a poll every 0.1 s), holding no thread meanwhile, so that other calls, other launches among them,
// go on.
void DesktopToolbox::openApp(const std::string& name, PerformDone done) {
    auto launch = std::make_shared<Launch>();
    try {
        launch->trusted = injector_->isPermitted();
        std::optional<RunningApp> running;
        try {
            running = accessibility_->app(name);
        } catch (const AgentToolError&) {
        }
        if (running && running->policy == ActivationPolicy::regular) {
            if (!launch->trusted) throw AgentToolError::noAccessibility();
            return done(accessibility_->focus(*running, std::nullopt), nullptr);
        }
        launch->app = installedApp(name);
        try {
            launch->pid = environment_.workspace->launch(launch->app);
        } catch (const std::exception& error) {
            throw AgentToolError::appLaunchFailed("Could not open " + launch->app.fileName + ": " + error.what());
        }
    } catch (...) {
        return done(std::nullopt, std::current_exception());
    }
    launch->done = std::move(done);
    awaitFirstWindow(std::move(launch), 0);
}

InstalledApp DesktopToolbox::installedApp(const std::string& name) {
    const auto installed = environment_.workspace->installedApps();
    const auto byID = std::find_if(installed.begin(), installed.end(), [&](const auto& app) { return app.id == name; });
    const std::string fileName = endsWith(name, ".desktop") ? name : name + ".desktop";
    auto chosen = byID != installed.end() ? byID : std::find_if(installed.begin(), installed.end(), [&](const auto& app) {
        return lowerASCII(app.fileName) == lowerASCII(fileName);
    });
    // Desktop entries are named by id, not by the name people know; the entry's name stands in for the
    // bundle's file name.
    if (chosen == installed.end()) {
        const std::string key = AgentText::lowerCased(name);
        chosen = std::find_if(installed.begin(), installed.end(),
                              [&](const auto& app) { return AgentText::lowerCased(app.name) == key; });
    }
    if (chosen == installed.end()) {
        throw AgentToolError::appLaunchFailed(
            "No app named \"" + name +
            "\" in /Applications, /System/Applications or ~/Applications, and no app has that bundle identifier.");
    }
    return *chosen;
}

void DesktopToolbox::awaitFirstWindow(std::shared_ptr<Launch> launch, int polls) {
    std::optional<RunningApp> app;
    try {
        if (launch->trusted) app = launchedWithWindow(*launch);
    } catch (const std::exception&) {
        // A list that cannot be read now is read again at the next poll.
    }
    if (launch->trusted && !app && polls < launchWindowPolls) {
        environment_.clock->schedule(launchWindowPoll, [weak = weak_from_this(), launch, polls]() mutable {
            WorkerPool::shared().post([weak, launch = std::move(launch), polls]() mutable {
                if (auto self = weak.lock()) self->awaitFirstWindow(std::move(launch), polls + 1);
            });
        });
        return;
    }
    if (app) {
        try {
            accessibility_->focus(*app, std::nullopt);
        } catch (const AgentToolError&) {
        }
    }
    const std::string name = app && !app->name.empty() ? app->name
                             : launch->app.name.empty() ? launch->app.id
                                                        : launch->app.name;
    launch->done("opened " + name, nullptr);
}

std::optional<RunningApp> DesktopToolbox::launchedWithWindow(const Launch& launch) {
    for (auto& app : environment_.workspace->runningApps()) {
        if ((app.pid == launch.pid || app.bundleID == launch.app.id) && !app.windows.empty()) return app;
    }
    return std::nullopt;
}

std::string DesktopToolbox::clipboardText() {
    const auto text = environment_.clipboard ? environment_.clipboard->text() : std::nullopt;
    return text ? *text : "(the clipboard holds no text)";
}

std::string DesktopToolbox::setClipboard(const std::string& text) {
    if (!environment_.clipboard) throw std::runtime_error("the clipboard is not available");
    environment_.clipboard->setText(text);
    return "clipboard set";
}

void DesktopToolbox::sleep(double seconds, std::stop_token stop) {
    sleepOn(*environment_.clock, std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds)),
            std::move(stop));
}

void DesktopToolbox::throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw AgentToolError::stopped(true);
}

} // namespace quillmoor
