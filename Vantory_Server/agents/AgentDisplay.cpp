#include "Vantory_Server/agents/AgentDisplay.hpp"

#include "core/display/DesktopTakeover.hpp"
#include "core/display/DisplayHelperSession.hpp"
#include "core/display/WindowRestorer.hpp"
#include "core/display/WindowSnapshot.hpp"
#include "core/power/DisplayWakefulness.hpp"
#include "platform/power/PowerManager.hpp"
#include "platform/runtime/Await.hpp"
#include "platform/runtime/ClockSleep.hpp"
#include "platform/screen/VirtualDisplayDriver.hpp"

#include <algorithm>
#include <future>
#include <stdexcept>

namespace quillmoor {

namespace {

const std::string wakeReason = "Vantory agent working";
const std::string noSpareOutput = "no spare output to show it on";

// Where no power manager is given, agents work without keeping the computer awake.
class NoPower final : public PowerManager {
public:
    PowerAssertion createAssertion(PowerAssertionType, const std::string&) override { return {0, 1}; }
    void releaseAssertion(std::uint32_t) override {}
    void declareUserActivity(const std::string&) override {}
    bool isDisplayAsleep() override { return false; }
};

std::string placeAfterMirroring(std::size_t mirrored) {
    if (mirrored == 0) return "beside the Mac's screens (mirroring failed)";
    if (mirrored == 1) return "mirrored on the Mac's screen";
    return "mirrored on the Mac's " + std::to_string(mirrored) + " screens";
}

} // namespace

// The helper's first answer, or the end of the wait for it, whichever comes first.
struct AgentDisplay::Attempt {
    std::mutex lock;
    bool done = false;
    std::optional<HelperDisplay> display;
    std::optional<std::string> error;
    std::promise<void> finished;

    /// Whether this was the first answer.
    bool settle(const std::optional<HelperDisplay>& shown, const std::optional<HelperError>& failure) {
        std::lock_guard guard(lock);
        if (done) return false;
        done = true;
        display = shown;
        if (failure) error = failure->what();
        finished.set_value();
        return true;
    }
};

std::shared_ptr<AgentDisplay> AgentDisplay::make(bool wantsOwnDisplay, Environment environment) {
    if (!environment.displays || !environment.configurator || !environment.windows) {
        throw std::invalid_argument("the agents' display needs the display list, configurator and windows");
    }
    return std::shared_ptr<AgentDisplay>(new AgentDisplay(wantsOwnDisplay, std::move(environment)));
}

std::function<std::shared_ptr<AgentDisplayControl>(bool)> AgentDisplay::factory(Environment environment) {
    return [environment](bool wantsOwnDisplay) -> std::shared_ptr<AgentDisplayControl> {
        return make(wantsOwnDisplay, environment);
    };
}

AgentDisplay::AgentDisplay(bool wantsOwnDisplay, Environment environment)
    : environment_(std::move(environment)),
      clock_(environment_.clock ? environment_.clock : Clock::system()),
      waitClock_(environment_.waitClock ? environment_.waitClock : clock_),
      wantsOwnDisplay_(wantsOwnDisplay),
      // The mirror keeps the windows' frames, and notes them with the desktop, since the windows of the screens
      // are moved onto the agents' display while it shows: a host killed meanwhile leaves them to be put back.
      takeover_(std::make_shared<DesktopTakeover>(
          std::make_shared<WindowRestorer>(environment_.windows), environment_.displays, environment_.configurator,
          waitClock_,
          DesktopTakeover::Keeping{environment_.makeArrangementMark ? environment_.makeArrangementMark() : nullptr,
                                   environment_.windows->isTrusted()})),
      restorer_(std::make_shared<WindowRestorer>(environment_.windows)),
      power_(environment_.power ? environment_.power : std::make_shared<NoPower>()),
      wakefulness_(std::make_unique<DisplayWakefulness>(power_)) {}

AgentDisplay::~AgentDisplay() = default;

void AgentDisplay::setOnLog(std::function<void(const std::string&)> onLog) { onLog_ = std::move(onLog); }
void AgentDisplay::setWatchedDisplayEnding(std::function<void()> handler) {
    std::lock_guard guard(lock_);
    watchedDisplayEnding_ = std::move(handler);
}

void AgentDisplay::setWatchedDisplayEnded(std::function<void()> handler) {
    std::lock_guard guard(lock_);
    watchedDisplayEnded_ = std::move(handler);
}

void AgentDisplay::log(const std::string& sentence) {
    if (onLog_) onLog_(sentence);
}

bool AgentDisplay::wantsOwnDisplay() const {
    std::lock_guard guard(lock_);
    return wantsOwnDisplay_;
}

void AgentDisplay::setWantsOwnDisplay(bool wanted) {
    bool turnedOff;
    {
        std::lock_guard guard(lock_);
        turnedOff = wantsOwnDisplay_ && !wanted;
        wantsOwnDisplay_ = wanted;
    }
    if (turnedOff) giveBack("agents set to use the main display");
}

std::optional<std::uint32_t> AgentDisplay::workingDisplay() {
    std::lock_guard guard(displayLock_);
    return publishedDisplay_;
}

std::optional<DisplaySize> AgentDisplay::workingDisplaySize() {
    std::optional<std::uint32_t> published;
    bool failed;
    {
        std::lock_guard guard(displayLock_);
        published = publishedDisplay_;
        failed = makingFailed_;
    }
    if (published) {
        if (const auto bounds = environment_.displays->bounds(*published)) return DisplaySize{bounds->width, bounds->height};
    }
    {
        std::lock_guard guard(lock_);
        if (!wantsOwnDisplay_ || viewerActive_) return std::nullopt;
    }
    if (failed || (environment_.virtualDisplays && !environment_.virtualDisplays->supported())) return std::nullopt;
    return DisplaySize{double(pointWidth), double(pointHeight)};
}

// One timer at a time, whatever the pace of the actions: an action only notes its time, and a timer that
// fires early re-arms itself for the rest of the five minutes. A timer that fired just as a give-back ran must
// not act: each carries the generation it was armed in and acts only while that is still the current one.
void AgentDisplay::touch() {
    std::lock_guard guard(lock_);
    lastActivity_ = clock_->now();
    if (!idleTimer_) armIdleTimer(idleTime);
}

void AgentDisplay::armIdleTimer(Clock::Duration delay) {
    const std::uint64_t generation = ++idleGeneration_;
    idleTimer_ = clock_->schedule(delay, [weak = weak_from_this(), generation] {
        if (auto self = weak.lock()) self->idleTimerFired(generation);
    });
}

void AgentDisplay::idleTimerFired(std::uint64_t generation) {
    {
        std::lock_guard guard(lock_);
        if (idleGeneration_ != generation) return;
        const auto remaining = lastActivity_ + idleTime - clock_->now();
        if (remaining > Clock::Duration::zero()) {
            armIdleTimer(remaining);
            return;
        }
        idleTimer_ = TimerHandle();
    }
    // Giving back waits for the display's queue, so it does not run on the clock's thread.
    idleQueue_.post([weak = weak_from_this(), generation] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard guard(self->lock_);
            if (self->idleGeneration_ != generation) return;
        }
        self->giveBack("no agent activity for 5 minutes");
    });
}

void AgentDisplay::prepare(std::function<void()> done) {
    touch();
    queue_.post([weak = weak_from_this(), done = std::move(done)] {
        if (auto self = weak.lock()) self->prepareOnQueue();
        done();
    });
}

void AgentDisplay::prepareOnQueue() {
    queue_.assertCurrent();
    if (!wakefulness_->isHeld()) {
        // Taking the wakefulness wakes a sleeping display; it needs a moment before it shows anything.
        const bool asleep = power_->isDisplayAsleep();
        wakefulness_->begin(wakeReason);
        if (asleep) sleepOn(*waitClock_, wakeTime);
    }
    bool wanted, viewer;
    {
        std::lock_guard guard(lock_);
        wanted = wantsOwnDisplay_;
        viewer = viewerActive_;
    }
    if (wanted && !viewer && !displayID_ && spareOutputExists()) makeDisplay();
}

// Asking the window system takes milliseconds; starting the helper only to hear it has no output to use takes
// most of a second, on every action. The refusal is told once for each state of the outputs.
bool AgentDisplay::spareOutputExists() {
    if (!environment_.virtualDisplays) return true;
    auto& driver = *environment_.virtualDisplays;
    if (driver.supported()) {
        refusedOutputs_.reset();
        return true;
    }
    {
        std::lock_guard guard(displayLock_);
        makingFailed_ = true;
    }
    const std::uint64_t mark = driver.outputsMark();
    if (refusedOutputs_ != mark) {
        refusedOutputs_ = mark;
        log("agents: could not make their display (" + noSpareOutput + "); using the main display");
    }
    return false;
}

void AgentDisplay::giveBack(const std::string& reason) {
    {
        std::lock_guard guard(lock_);
        idleTimer_.cancel();
        idleTimer_ = TimerHandle();
        ++idleGeneration_;
    }
    auto work = [this, reason] {
        tearDown(reason);
        if (wakefulness_->isHeld()) wakefulness_->end();
    };
    runOnQueue(queue_, work);
}

void AgentDisplay::viewerWillWatch(std::function<void(std::optional<std::uint32_t>)> answer) {
    {
        std::lock_guard guard(lock_);
        viewerActive_ = true;
    }
    queue_.post([weak = weak_from_this(), answer = std::move(answer)] {
        auto self = weak.lock();
        if (!self) return answer(std::nullopt);
        if (self->displayID_) {
            self->watched_ = true;
            self->log("agents: a device is watching their display");
        }
        answer(self->displayID_);
    });
}

void AgentDisplay::viewerLeft() {
    {
        std::lock_guard guard(lock_);
        viewerActive_ = false;
    }
    queue_.post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->watched_ = false;
    });
}

void AgentDisplay::makeDisplay() {
    queue_.assertCurrent();
    auto session = environment_.makeSession
                       ? environment_.makeSession()
                       : DisplayHelperSession::create(debounceInterval, minimumRestartInterval, handshakeTimeout);
    auto attempt = std::make_shared<Attempt>();
    std::weak_ptr<AgentDisplay> weak = weak_from_this();
    std::weak_ptr<DisplayHelperSession> weakSession = session;

    DisplayHelperSession::Settings settings;
    settings.onChanged = [weak, weakSession, attempt](const std::optional<HelperDisplay>& display,
                                                      const std::optional<HelperError>& error) {
        if (attempt->settle(display, error)) return;
        if (auto self = weak.lock()) self->helperChanged(weakSession.lock());
    };
    settings.willReplaceDisplay = [weak] {
        if (auto self = weak.lock()) {
            self->takeover_->stopMirroring();
            sleepOn(*self->waitClock_, afterMirrorChange);
        }
    };
    session->configure(std::move(settings));
    session->request(DisplayGeometry{pointWidth, pointHeight, scale, refreshRate});

    const TimerHandle deadline =
        waitClock_->schedule(helperWait, [attempt] { attempt->settle(std::nullopt, std::nullopt); });
    attempt->finished.get_future().wait();
    deadline.cancel();

    std::optional<HelperDisplay> display;
    std::optional<std::string> error;
    {
        std::lock_guard guard(attempt->lock);
        display = attempt->display;
        error = attempt->error;
    }
    {
        std::lock_guard guard(displayLock_);
        makingFailed_ = !display;
    }
    if (!display) {
        session->shutdown();
        log("agents: could not make their display (" + error.value_or("timed out") + "); using the main display");
        return;
    }

    session_ = session;
    displayID_ = display->displayID;
    {
        std::lock_guard guard(displayLock_);
        publishedDisplay_ = displayID_;
    }
    const std::optional<std::size_t> mirrored = mirror(display->displayID);
    waitUntilUsable(display->displayID);
    if (mirrored.value_or(0) > 0) bringWindowsOnto(display->displayID);
    sleepOn(*waitClock_, afterUsable);
    log("agents: working on their own " + std::to_string(display->pointWidth) + "×" +
        std::to_string(display->pointHeight) + " display, " +
        (mirrored ? placeAfterMirroring(*mirrored) : std::string("the only display")));
}

// A report that belongs to a session this object no longer holds (an attempt that timed out, a display given
// back meanwhile) must not end the display that holds the place now.
void AgentDisplay::helperChanged(const std::shared_ptr<DisplayHelperSession>& session) {
    if (!session) return;
    queue_.post([weak = weak_from_this(), held = std::weak_ptr(session)] {
        auto self = weak.lock();
        auto reporting = held.lock();
        if (self && reporting && self->session_ == reporting) self->tearDown("the display helper stopped");
    });
}

std::optional<std::size_t> AgentDisplay::mirror(std::uint32_t display) {
    // The window system tells the display list of an output the helper made a moment later; arranging before
    // the list knows it would arrange without it.
    waitUntil([&] { return environment_.displays->bounds(display).has_value(); });

    std::vector<std::uint32_t> others = DesktopTakeover::activeDisplays(*environment_.displays);
    std::erase(others, display);
    if (others.empty()) return std::nullopt;

    physicalBounds_ = DisplayRect{};
    if (const auto physical = DesktopTakeover::primaryPhysicalDisplay(*environment_.displays, display)) {
        physicalBounds_ = environment_.displays->bounds(*physical).value_or(DisplayRect{});
    }
    // The server's own windows are noted too: the agents see only their display, the server's main window on it
    // among the rest.
    if (restorer_->isTrusted() && physicalBounds_ != DisplayRect{})
        snapshots_ = restorer_->snapshot(physicalBounds_, WindowRestorer::OwnWindows::taken);
    return takeover_->mirrorPhysicalDisplays(display).size();
}

// The screen now shows the agents' display, and shrank to it; X keeps no window inside a smaller screen (a window
// manager at most pulls a corner of each onto it), so the noted windows are moved into it, and shrunk where they
// do not fit, for the agents to see each whole. Their sizes were remembered when they were noted, so they grow
// back when they are put back.
void AgentDisplay::bringWindowsOnto(std::uint32_t display) {
    if (snapshots_.empty()) return;
    std::optional<DisplayRect> shown;
    try {
        shown = environment_.displays->bounds(display);
    } catch (const std::exception&) {
        // An unreadable display list: the windows stay where the window manager put them.
    }
    if (shown && shown->width > 0 && shown->height > 0) restorer_->restore(snapshots_, physicalBounds_, *shown);
}

bool AgentDisplay::waitUntil(const std::function<bool()>& ready) {
    const auto deadline = waitClock_->now() + usableWait;
    for (;;) {
        try {
            if (ready()) return true;
        } catch (const std::exception&) {
            // An unreadable display list reads as not ready yet.
        }
        if (waitClock_->now() >= deadline) return false;
        sleepOn(*waitClock_, usablePoll);
    }
}

void AgentDisplay::waitUntilUsable(std::uint32_t display) {
    waitUntil([&] {
        const auto bounds = environment_.displays->bounds(display);
        return environment_.displays->mainDisplayID() == display && bounds && bounds->width > 0;
    });
}

void AgentDisplay::tearDown(const std::string& reason) {
    queue_.assertCurrent();
    if (!session_) return;
    const bool wasWatched = watched_;
    std::function<void()> ending;
    std::function<void()> ended;
    {
        std::lock_guard guard(lock_);
        ending = watchedDisplayEnding_;
        ended = watchedDisplayEnded_;
    }
    if (wasWatched && ending) ending();

    takeover_->stopMirroring();
    sleepOn(*waitClock_, afterMirrorChange);
    takeover_->restore();

    session_->shutdown();
    session_.reset();
    displayID_.reset();
    {
        std::lock_guard guard(displayLock_);
        publishedDisplay_.reset();
    }

    int moved = 0;
    if (!snapshots_.empty()) {
        const auto active = DesktopTakeover::activeDisplays(*environment_.displays);
        const auto main = [&]() -> std::optional<std::uint32_t> {
            try {
                return environment_.displays->mainDisplayID();
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }();
        if (main && std::find(active.begin(), active.end(), *main) != active.end()) {
            sleepOn(*waitClock_, beforeWindowsBack);
            if (const auto to = environment_.displays->bounds(*main)) {
                moved = restorer_->restore(snapshots_, physicalBounds_, *to);
            }
        }
    }
    snapshots_.clear();
    physicalBounds_ = DisplayRect{};

    std::string sentence = "agents: gave their display back (" + reason + ")";
    if (moved > 0) sentence += ", " + std::to_string(moved) + (moved == 1 ? " window" : " windows") + " put back";
    log(sentence);

    if (wasWatched) {
        watched_ = false;
        if (ended) ended();
    }
}

} // namespace quillmoor
