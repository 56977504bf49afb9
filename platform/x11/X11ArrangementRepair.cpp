#include "platform/x11/X11ArrangementRepair.hpp"

#include "platform/runtime/ClockSleep.hpp"
#include "platform/x11/X11ArrangementMark.hpp"
#include "platform/x11/X11Connection.hpp"
#include "platform/x11/X11ScreenResize.hpp"
#include "platform/x11/X11ServerGrab.hpp"
#include "platform/x11/X11WindowAccess.hpp"

#include <xcb/randr.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>

namespace quillmoor {
namespace {

// The window manager hears of the new screen and may still move windows inside it for a moment.
constexpr auto windowManagerSettle = std::chrono::milliseconds(500);

using ModeSize = std::pair<std::uint32_t, std::uint32_t>;

ModeSize turned(ModeSize size, std::uint32_t rotation) {
    const bool quarter = rotation & (XCB_RANDR_ROTATION_ROTATE_90 | XCB_RANDR_ROTATION_ROTATE_270);
    return quarter ? ModeSize{size.second, size.first} : size;
}

std::vector<xcb_randr_mode_t> offeredModes(xcb_connection_t* c, xcb_randr_output_t output, xcb_timestamp_t timestamp) {
    XcbReply<xcb_randr_get_output_info_reply_t> info(
        xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, output, timestamp), nullptr));
    if (!info) return {};
    const xcb_randr_mode_t* modes = xcb_randr_get_output_info_modes(info.get());
    return {modes, modes + xcb_randr_get_output_info_modes_length(info.get())};
}

bool offers(const std::vector<xcb_randr_mode_t>& modes, xcb_randr_mode_t mode) {
    return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

/// The screen as RandR has it during one repair: its modes, CRTCs and outputs.
struct ScreenNow {
    XcbReply<xcb_randr_get_screen_resources_current_reply_t> resources;
    std::map<xcb_randr_mode_t, ModeSize> modeSizes;
    std::set<xcb_randr_crtc_t> crtcs;
    std::set<xcb_randr_output_t> outputs;

    static ScreenNow read(X11Connection& connection) {
        xcb_connection_t* c = connection.raw();
        ScreenNow now;
        now.resources.reset(xcb_randr_get_screen_resources_current_reply(
            c, xcb_randr_get_screen_resources_current(c, connection.root()), nullptr));
        if (!now.resources) return now;
        const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(now.resources.get());
        for (int i = 0; i < xcb_randr_get_screen_resources_current_modes_length(now.resources.get()); ++i)
            now.modeSizes[modes[i].id] = {modes[i].width, modes[i].height};
        const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(now.resources.get());
        now.crtcs.insert(crtcs, crtcs + xcb_randr_get_screen_resources_current_crtcs_length(now.resources.get()));
        const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(now.resources.get());
        now.outputs.insert(outputs,
                           outputs + xcb_randr_get_screen_resources_current_outputs_length(now.resources.get()));
        return now;
    }
};

} // namespace

void X11ArrangementRepair::Footprint::add(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
    right = std::max(right, x + std::int32_t(width));
    bottom = std::max(bottom, y + std::int32_t(height));
}

const char* X11ArrangementRepair::nameOf(Step step) {
    switch (step) {
    case Step::claimed: return "claimed";
    case Step::laidOut: return "laid-out";
    case Step::windowsPlaced: return "windows-placed";
    }
    return "";
}

X11ArrangementRepair::X11ArrangementRepair(std::shared_ptr<X11Connection> connection, std::shared_ptr<Clock> clock,
                                           std::function<void(Step)> onStep)
    : connection_(std::move(connection)), clock_(std::move(clock)), onStep_(std::move(onStep)) {}

int X11ArrangementRepair::putBackAbandoned() { return putBack(std::nullopt); }

int X11ArrangementRepair::putBackLeftBy(const ProcessIdentity& owner) { return putBack(owner); }

void X11ArrangementRepair::reach(Step step) {
    if (onStep_) onStep_(step);
}

// The latest arrangement is undone first, so the earliest, the desktop as its owner first found it, comes last.
// The notes go only once every desktop is back, the latest first, so a repair cut short leaves its notes (or
// the earliest of them) for the next.
int X11ArrangementRepair::putBack(const std::optional<ProcessIdentity>& leftBy) {
    const std::vector<X11ArrangementMark::Claimed> notes =
        X11ArrangementMark::claim(*connection_, ProcessIdentity::self(), leftBy);
    if (notes.empty()) return 0;
    reach(Step::claimed);
    for (const X11ArrangementMark::Claimed& note : notes) layOut(note.desktop);
    reach(Step::laidOut);
    sleepOn(*clock_, windowManagerSettle);
    for (const X11ArrangementMark::Claimed& note : notes) placeWindows(note.desktop.windows);
    reach(Step::windowsPlaced);
    for (const X11ArrangementMark::Claimed& note : notes) X11ArrangementMark::remove(*connection_, note);
    return int(notes.size());
}

void X11ArrangementRepair::layOut(const SavedArrangement& saved) {
    xcb_connection_t* c = connection_->raw();
    X11ServerGrab grab(c);
    const ScreenNow now = ScreenNow::read(*connection_);
    XcbReply<xcb_get_geometry_reply_t> screen(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, connection_->root()), nullptr));
    if (!now.resources || !screen) return;
    const xcb_timestamp_t timestamp = now.resources->config_timestamp;

    // A CRTC comes back only where its outputs are still there and still offer its mode.
    std::vector<const SavedArrangement::Crtc*> restorable;
    for (const SavedArrangement::Crtc& crtc : saved.crtcs) {
        const bool there = now.crtcs.count(crtc.crtc) && now.modeSizes.count(crtc.mode) &&
                           std::all_of(crtc.outputs.begin(), crtc.outputs.end(), [&](std::uint32_t output) {
                               return now.outputs.count(output) && offers(offeredModes(c, output, timestamp), crtc.mode);
                           });
        if (there) restorable.push_back(&crtc);
    }

    // Every CRTC must fit the screen at every step: the screen grows to hold what shows now and what will.
    Footprint before{screen->width, screen->height}, after;
    for (xcb_randr_crtc_t crtc : now.crtcs) {
        XcbReply<xcb_randr_get_crtc_info_reply_t> info(
            xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, crtc, timestamp), nullptr));
        if (!info || info->mode == XCB_NONE) continue;
        before.add(info->x, info->y, info->width, info->height);
        const bool replaced = std::any_of(restorable.begin(), restorable.end(),
                                          [crtc](const SavedArrangement::Crtc* saved) { return saved->crtc == crtc; });
        if (!replaced) after.add(info->x, info->y, info->width, info->height);
    }
    for (const SavedArrangement::Crtc* crtc : restorable) {
        const ModeSize size = turned(now.modeSizes.at(crtc->mode), crtc->rotation);
        after.add(crtc->x, crtc->y, size.first, size.second);
        before.add(crtc->x, crtc->y, size.first, size.second);
    }
    const auto clamp = [](std::int32_t pixels) { return std::uint16_t(std::clamp(pixels, 1, 0x7FFF)); };
    resizeScreenKeepingResolution(*connection_, clamp(before.right), clamp(before.bottom));

    for (const SavedArrangement::Crtc* crtc : restorable) {
        std::free(xcb_randr_set_crtc_config_reply(
            c,
            xcb_randr_set_crtc_config(c, crtc->crtc, XCB_CURRENT_TIME, timestamp, std::int16_t(crtc->x),
                                      std::int16_t(crtc->y), crtc->mode, std::uint16_t(crtc->rotation),
                                      std::uint32_t(crtc->outputs.size()), crtc->outputs.data()),
            nullptr));
    }
    // Modes lent to an output while it mirrored another are taken off it again.
    for (const SavedArrangement::OutputModes& output : saved.outputModes) {
        if (!now.outputs.count(output.output)) continue;
        for (xcb_randr_mode_t mode : offeredModes(c, output.output, timestamp))
            if (!offers(output.modes, mode))
                std::free(xcb_request_check(c, xcb_randr_delete_output_mode_checked(c, output.output, mode)));
    }

    // The screen keeps the size it had only when everything on it came back; else it fits what shows.
    const bool whole = restorable.size() == saved.crtcs.size();
    if (whole) after.add(0, 0, saved.screenWidth, saved.screenHeight);
    resizeScreenKeepingResolution(*connection_, clamp(after.right), clamp(after.bottom));
    if (saved.primary != XCB_NONE && now.outputs.count(saved.primary))
        std::free(xcb_request_check(c, xcb_randr_set_output_primary_checked(c, connection_->root(), saved.primary)));
}

void X11ArrangementRepair::placeWindows(const std::vector<KeptWindow>& windows) {
    X11WindowAccess access(connection_);
    for (const KeptWindow& kept : windows) {
        if (!access.frame(kept.window)) continue;
        if (access.setSize(kept.window, kept.frame.width, kept.frame.height))
            access.setPosition(kept.window, kept.frame.x, kept.frame.y);
    }
}

} // namespace quillmoor
