#include "platform/x11/X11VirtualDisplayDriver.hpp"

#include "platform/system/ProcessLiveness.hpp"
#include "platform/x11/CvtTiming.hpp"
#include "platform/x11/OutputStanding.hpp"
#include "platform/x11/X11Connection.hpp"
#include "platform/x11/X11ServerGrab.hpp"

#include <xcb/randr.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <csignal>
#include <optional>
#include <set>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace quillmoor {

namespace {

constexpr const char* ownerPropertyName = "QUILLMOOR_VIRTUAL_DISPLAY_OWNER";

struct Size {
    std::uint32_t width = 0, height = 0;
};

bool succeeded(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    XcbReply<xcb_generic_error_t> error(xcb_request_check(c, cookie));
    return !error;
}

xcb_atom_t ownerAtom(xcb_connection_t* c) {
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, std::uint16_t(std::char_traits<char>::length(ownerPropertyName)), ownerPropertyName),
        nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

XcbReply<xcb_randr_get_screen_resources_current_reply_t> resources(X11Connection& connection) {
    xcb_connection_t* c = connection.raw();
    return XcbReply<xcb_randr_get_screen_resources_current_reply_t>(xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, connection.root()), nullptr));
}

XcbReply<xcb_randr_get_output_info_reply_t> outputInfo(xcb_connection_t* c, xcb_randr_output_t output) {
    return XcbReply<xcb_randr_get_output_info_reply_t>(
        xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, output, XCB_CURRENT_TIME), nullptr));
}

XcbReply<xcb_randr_get_crtc_info_reply_t> crtcInfo(xcb_connection_t* c, xcb_randr_crtc_t crtc) {
    return XcbReply<xcb_randr_get_crtc_info_reply_t>(
        xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, crtc, XCB_CURRENT_TIME), nullptr));
}

Size screenSize(X11Connection& connection) {
    xcb_connection_t* c = connection.raw();
    XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, connection.root()), nullptr));
    return geometry ? Size{geometry->width, geometry->height} : Size{};
}

/// The bounding box (from the origin) of every CRTC that shows something.
Size layoutExtent(X11Connection& connection, const xcb_randr_get_screen_resources_current_reply_t& current) {
    xcb_connection_t* c = connection.raw();
    const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(&current);
    const int count = xcb_randr_get_screen_resources_current_crtcs_length(&current);
    Size extent;
    for (int i = 0; i < count; ++i) {
        auto info = crtcInfo(c, crtcs[i]);
        if (!info || info->mode == XCB_NONE) continue;
        extent.width = std::max<std::uint32_t>(extent.width, std::max(0, info->x + int(info->width)));
        extent.height = std::max<std::uint32_t>(extent.height, std::max(0, info->y + int(info->height)));
    }
    return extent;
}

bool setScreenSize(X11Connection& connection, Size size) {
    // The physical size only feeds DPI guesses of clients; keep the usual 96 per inch.
    const auto millimetres = [](std::uint32_t pixels) { return std::uint32_t(pixels * 25.4 / 96 + 0.5); };
    xcb_connection_t* c = connection.raw();
    return succeeded(c, xcb_randr_set_screen_size_checked(c, connection.root(), std::uint16_t(size.width),
                                                          std::uint16_t(size.height), millimetres(size.width),
                                                          millimetres(size.height)));
}

/// What of the screen's size is a person's own choice rather than what its displays need: on each axis where the
/// screen reaches past every display, its size; else nothing. A screen an arrangement grew to hold its displays
/// (a takeover's row) has none, so that a display made meanwhile does not keep it that size once it goes.
Size ownSize(Size screen, Size extent) {
    return {screen.width > extent.width ? screen.width : 0, screen.height > extent.height ? screen.height : 0};
}

/// Shrinks the screen to the displays that remain, but never below `floor`.
void shrinkScreen(X11Connection& connection, Size floor) {
    auto current = resources(connection);
    if (!current) return;
    const Size extent = layoutExtent(connection, *current);
    if (extent.width == 0 || extent.height == 0) return;
    const Size now = screenSize(connection);
    const Size target{std::min(now.width, std::max(extent.width, floor.width)),
                      std::min(now.height, std::max(extent.height, floor.height))};
    if (target.width != now.width || target.height != now.height) setScreenSize(connection, target);
}

bool disableCrtc(X11Connection& connection, xcb_randr_crtc_t crtc, xcb_timestamp_t configTimestamp) {
    xcb_connection_t* c = connection.raw();
    XcbReply<xcb_randr_set_crtc_config_reply_t> reply(xcb_randr_set_crtc_config_reply(
        c,
        xcb_randr_set_crtc_config(c, crtc, XCB_CURRENT_TIME, configTimestamp, 0, 0, XCB_NONE,
                                  XCB_RANDR_ROTATION_ROTATE_0, 0, nullptr),
        nullptr));
    return reply && reply->status == XCB_RANDR_SET_CONFIG_SUCCESS;
}

/// The owner mark: [pid, mode, start (low and high word)] while a display holds the output, all 0 once it has let
/// it go. Older versions wrote [pid, mode].
void markOwner(xcb_connection_t* c, xcb_randr_output_t output, xcb_atom_t owner, const ProcessIdentity& process,
               xcb_randr_mode_t mode) {
    const std::uint32_t mark[4] = {std::uint32_t(process.pid), mode, std::uint32_t(process.startTime),
                                   std::uint32_t(process.startTime >> 32)};
    succeeded(c, xcb_randr_change_output_property_checked(c, output, owner, XCB_ATOM_CARDINAL, 32,
                                                          XCB_PROP_MODE_REPLACE, 4, mark));
}

/// Marks the output free again, turns it off and takes our mode off it: some drivers report an output
/// "connected" once it has been lit, and the mark says it is still ours to take. The mark goes first, so that
/// whoever reads the outputs on RandR's notice of the output going dark already finds it free. Every step is
/// tried even if one fails.
void release(X11Connection& connection, xcb_randr_output_t output, xcb_randr_mode_t mode, xcb_atom_t owner) {
    xcb_connection_t* c = connection.raw();
    if (owner != XCB_ATOM_NONE) markOwner(c, output, owner, {}, XCB_NONE);
    auto current = resources(connection);
    if (auto info = outputInfo(c, output); info && info->crtc != XCB_NONE && current)
        disableCrtc(connection, info->crtc, current->config_timestamp);
    if (mode != XCB_NONE) {
        succeeded(c, xcb_randr_delete_output_mode_checked(c, output, mode));
        // Fails harmlessly while another output still uses a mode of the same name and timing.
        succeeded(c, xcb_randr_destroy_mode_checked(c, mode));
    }
}

struct Spare {
    xcb_randr_output_t output = XCB_NONE;
    xcb_randr_crtc_t crtc = XCB_NONE;
};

/// What an owner mark says: who holds the output (pid 0: nobody) and in which mode.
struct OwnerMark {
    ProcessIdentity process;
    xcb_randr_mode_t mode = XCB_NONE;
};

/// None when the output carries no mark.
std::optional<OwnerMark> ownerOf(xcb_connection_t* c, xcb_randr_output_t output, xcb_atom_t owner) {
    if (owner == XCB_ATOM_NONE) return std::nullopt;
    XcbReply<xcb_randr_get_output_property_reply_t> reply(xcb_randr_get_output_property_reply(
        c, xcb_randr_get_output_property(c, output, owner, XCB_ATOM_CARDINAL, 0, 4, 0, 0), nullptr));
    if (!reply || reply->format != 32 || (reply->num_items != 2 && reply->num_items != 4)) return std::nullopt;
    const auto* values = reinterpret_cast<const std::uint32_t*>(xcb_randr_get_output_property_data(reply.get()));
    OwnerMark mark{{pid_t(values[0]), 0}, xcb_randr_mode_t(values[1])};
    if (reply->num_items == 4) mark.process.startTime = values[2] | (std::uint64_t(values[3]) << 32);
    return mark;
}

OutputStanding standingOf(xcb_connection_t* c, xcb_randr_output_t output,
                          const xcb_randr_get_output_info_reply_t& info, xcb_atom_t owner) {
    OutputStanding standing;
    standing.name.assign(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(&info)),
                         std::size_t(xcb_randr_get_output_info_name_length(&info)));
    standing.connected = info.connection != XCB_RANDR_CONNECTION_DISCONNECTED;
    standing.lit = info.crtc != XCB_NONE;
    if (const auto mark = ownerOf(c, output, owner))
        standing.mark = mark->process.pid == 0 ? OutputStanding::Mark::free : OutputStanding::Mark::held;
    return standing;
}

/// How much we would rather take an output (lowest first): one we lit before, so that a server keeps reusing
/// the same few; then one never lit; then one its driver merely keeps "connected".
int preference(const OutputStanding& output) {
    if (output.mark == OutputStanding::Mark::free) return 0;
    return output.connected ? 2 : 1;
}

std::optional<Spare> findSpare(X11Connection& connection, const xcb_randr_get_screen_resources_current_reply_t& current,
                               xcb_atom_t owner) {
    xcb_connection_t* c = connection.raw();
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(&current);
    const int count = xcb_randr_get_screen_resources_current_outputs_length(&current);
    std::optional<Spare> best;
    int bestPreference = 0;
    for (int i = 0; i < count; ++i) {
        auto info = outputInfo(c, outputs[i]);
        if (!info) continue;
        const OutputStanding standing = standingOf(c, outputs[i], *info, owner);
        if (!standing.spare() || (best && preference(standing) >= bestPreference)) continue;
        const xcb_randr_crtc_t* possible = xcb_randr_get_output_info_crtcs(info.get());
        const int possibleCount = xcb_randr_get_output_info_crtcs_length(info.get());
        for (int j = 0; j < possibleCount; ++j) {
            auto crtc = crtcInfo(c, possible[j]);
            if (crtc && crtc->mode == XCB_NONE && crtc->num_outputs == 0) {
                best = Spare{outputs[i], possible[j]};
                bestPreference = preference(standing);
                break;
            }
        }
    }
    return best;
}

/// RandR refuses a second mode of the same name, and two displays (of this process or another helper) may
/// well share theirs: the mode carries the display's name with our pid and a count.
std::string uniqueModeName(const std::string& displayName) {
    static std::atomic<std::uint32_t> made{0};
    const std::string suffix = " (" + std::to_string(getpid()) + "." + std::to_string(++made) + ")";
    return displayName.substr(0, 200) + suffix;
}

/// The process that made a mode, as its name says ("<display name> (<pid>.<count>)", see `uniqueModeName`); none
/// for a name of any other form.
std::optional<pid_t> makerOf(std::string_view name) {
    const std::size_t open = name.rfind(" (");
    if (open == std::string_view::npos || name.back() != ')') return std::nullopt;
    const std::string_view inside = name.substr(open + 2, name.size() - open - 3);
    const std::size_t dot = inside.find('.');
    const auto digits = [](std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (dot == std::string_view::npos || !digits(inside.substr(0, dot)) || !digits(inside.substr(dot + 1)))
        return std::nullopt;
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(inside.data(), inside.data() + dot, pid);
    if (error != std::errc() || pid <= 0) return std::nullopt;
    return pid;
}

/// The modes of the screen, each with its name.
std::vector<std::pair<xcb_randr_mode_t, std::string_view>> namedModes(
    const xcb_randr_get_screen_resources_current_reply_t& current) {
    const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(&current);
    const int count = xcb_randr_get_screen_resources_current_modes_length(&current);
    const auto* names = reinterpret_cast<const char*>(xcb_randr_get_screen_resources_current_names(&current));
    const int namesLength = xcb_randr_get_screen_resources_current_names_length(&current);
    std::vector<std::pair<xcb_randr_mode_t, std::string_view>> named;
    int at = 0;
    for (int i = 0; i < count && at + modes[i].name_len <= namesLength; ++i) {
        named.emplace_back(modes[i].id, std::string_view(names + at, modes[i].name_len));
        at += modes[i].name_len;
    }
    return named;
}

/// Takes the modes of display helpers that have died off every output that offers them, and off the server. A
/// helper killed while its display was mirrored leaves its mode on the mirroring output, where releasing its
/// output cannot take it: without this it would stay on the server for good, one more for every such death.
/// The mode of a helper that runs, this server's or another's, stays; so does one a CRTC still shows (a mirror
/// not yet ended), until a later sweep.
void removeDeadHelpersModes(X11Connection& connection) {
    xcb_connection_t* c = connection.raw();
    auto current = resources(connection);
    if (!current) return;
    std::set<xcb_randr_mode_t> shown;
    const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(current.get());
    for (int i = 0; i < xcb_randr_get_screen_resources_current_crtcs_length(current.get()); ++i)
        if (auto info = crtcInfo(c, crtcs[i]); info && info->mode != XCB_NONE) shown.insert(info->mode);
    std::vector<std::pair<xcb_randr_output_t, std::vector<xcb_randr_mode_t>>> offered;
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(current.get());
    for (int i = 0; i < xcb_randr_get_screen_resources_current_outputs_length(current.get()); ++i)
        if (auto info = outputInfo(c, outputs[i])) {
            const xcb_randr_mode_t* modes = xcb_randr_get_output_info_modes(info.get());
            offered.emplace_back(outputs[i],
                                 std::vector(modes, modes + xcb_randr_get_output_info_modes_length(info.get())));
        }
    for (const auto& [mode, name] : namedModes(*current)) {
        const std::optional<pid_t> maker = makerOf(name);
        if (!maker || shown.count(mode) || ProcessLiveness::runs(*maker)) continue;
        for (const auto& [output, modes] : offered)
            if (std::find(modes.begin(), modes.end(), mode) != modes.end())
                succeeded(c, xcb_randr_delete_output_mode_checked(c, output, mode));
        succeeded(c, xcb_randr_destroy_mode_checked(c, mode));
    }
}

class X11VirtualDisplay final : public VirtualDisplayHandle {
public:
    /// `screenFloor`: what the screen keeps of its size when the display goes.
    X11VirtualDisplay(std::shared_ptr<X11Connection> connection, Spare spare, xcb_randr_mode_t mode,
                      xcb_atom_t owner, Size screenFloor)
        : connection_(std::move(connection)), output_(spare.output), mode_(mode), owner_(owner),
          screenFloor_(screenFloor) {}
    ~X11VirtualDisplay() override { invalidate(); }

    std::uint32_t displayID() const override { return output_; }

    std::optional<DisplayRect> bounds() const override {
        auto crtc = activeCrtc();
        if (!crtc) return std::nullopt;
        return DisplayRect{double(crtc->x), double(crtc->y), double(crtc->width), double(crtc->height)};
    }

    std::optional<DisplayMode> mode() const override {
        auto crtc = activeCrtc();
        if (!crtc) return std::nullopt;
        return DisplayMode{crtc->width, crtc->width};
    }

    void invalidate() override {
        if (output_ == XCB_NONE) return;
        {
            X11ServerGrab grab(connection_->raw());
            release(*connection_, output_, mode_, owner_);
            shrinkScreen(*connection_, screenFloor_);
        }
        output_ = XCB_NONE;
    }

private:
    XcbReply<xcb_randr_get_crtc_info_reply_t> activeCrtc() const {
        if (output_ == XCB_NONE) return nullptr;
        xcb_connection_t* c = connection_->raw();
        auto info = outputInfo(c, output_);
        if (!info || info->crtc == XCB_NONE) return nullptr;
        auto crtc = crtcInfo(c, info->crtc);
        if (!crtc || crtc->mode == XCB_NONE) return nullptr;
        return crtc;
    }

    std::shared_ptr<X11Connection> connection_;
    xcb_randr_output_t output_;
    xcb_randr_mode_t mode_;
    xcb_atom_t owner_;
    Size screenFloor_;
};

} // namespace

X11VirtualDisplayDriver::X11VirtualDisplayDriver(std::shared_ptr<X11Connection> connection)
    : X11VirtualDisplayDriver(std::move(connection), ProcessIdentity::self()) {}

X11VirtualDisplayDriver::X11VirtualDisplayDriver(std::shared_ptr<X11Connection> connection, ProcessIdentity owner)
    : connection_(std::move(connection)), owner_(owner) {
    const std::uint8_t base = connection_->randrEventBase();
    listener_ = connection_->addListener([this, base](const xcb_generic_event_t* event) {
        const int type = event ? (event->response_type & 0x7F) : -1;
        if (type == -1 || type == base + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == base + XCB_RANDR_NOTIFY)
            forgetOutputs();
    });
}

X11VirtualDisplayDriver::~X11VirtualDisplayDriver() { connection_->removeListener(listener_); }

void X11VirtualDisplayDriver::sweepOnce() {
    std::call_once(swept_, [this] { sweepAbandoned(); });
}

int X11VirtualDisplayDriver::sweepAbandoned() {
    xcb_connection_t* c = connection_->raw();
    const xcb_atom_t owner = ownerAtom(c);
    if (owner == XCB_ATOM_NONE) return 0;
    X11ServerGrab grab(c);
    auto current = resources(*connection_);
    if (!current) return 0;
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(current.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(current.get());
    const std::vector<xcb_randr_output_t> all(outputs, outputs + count);
    int swept = 0;
    for (xcb_randr_output_t output : all) {
        auto mark = ownerOf(c, output, owner);
        if (!mark || mark->process.pid == 0 || mark->process.runs()) continue;
        release(*connection_, output, mark->mode, owner);
        ++swept;
    }
    if (swept > 0) shrinkScreen(*connection_, {});
    removeDeadHelpersModes(*connection_);
    return swept;
}

bool X11VirtualDisplayDriver::supported() {
    sweepOnce();
    return outputs().spare;
}

std::uint64_t X11VirtualDisplayDriver::outputsMark() { return outputs().mark; }

X11VirtualDisplayDriver::Outputs X11VirtualDisplayDriver::outputs() {
    std::uint64_t generation;
    {
        std::lock_guard lock(outputsMutex_);
        if (outputs_) return *outputs_;
        generation = outputsGeneration_;
    }
    const Outputs fresh = readOutputs();
    std::lock_guard lock(outputsMutex_);
    // A change reported while we were reading makes this answer already old: use it once, keep nothing.
    if (generation == outputsGeneration_) outputs_ = fresh;
    return fresh;
}

X11VirtualDisplayDriver::Outputs X11VirtualDisplayDriver::readOutputs() {
    const auto current = resources(*connection_);
    if (!current) return {};
    return {findSpare(*connection_, *current, ownerAtom(connection_->raw())).has_value(),
            (std::uint64_t(current->config_timestamp) << 32) | current->timestamp};
}

void X11VirtualDisplayDriver::forgetOutputs() {
    std::lock_guard lock(outputsMutex_);
    outputs_.reset();
    ++outputsGeneration_;
}

std::unique_ptr<VirtualDisplayHandle> X11VirtualDisplayDriver::make(const VirtualDisplaySpec& spec) {
    if (spec.modeWidth == 0 || spec.modeHeight == 0 || spec.modeWidth > 0x7FFF || spec.modeHeight > 0x7FFF)
        return nullptr;
    sweepOnce();
    xcb_connection_t* c = connection_->raw();
    const xcb_atom_t owner = ownerAtom(c);
    X11ServerGrab grab(c);
    auto current = resources(*connection_);
    if (!current) return nullptr;
    const auto spare = findSpare(*connection_, *current, owner);
    if (!spare) return nullptr;

    const ModeTiming timing = cvtReducedBlanking(spec.modeWidth, spec.modeHeight, spec.refreshHz);
    xcb_randr_mode_info_t info{};
    info.width = std::uint16_t(timing.width);
    info.height = std::uint16_t(timing.height);
    info.dot_clock = timing.dotClockHz;
    info.hsync_start = std::uint16_t(timing.hsyncStart);
    info.hsync_end = std::uint16_t(timing.hsyncEnd);
    info.htotal = std::uint16_t(timing.htotal);
    info.vsync_start = std::uint16_t(timing.vsyncStart);
    info.vsync_end = std::uint16_t(timing.vsyncEnd);
    info.vtotal = std::uint16_t(timing.vtotal);
    const std::string name = uniqueModeName(spec.name);
    info.name_len = std::uint16_t(name.size());
    info.mode_flags = XCB_RANDR_MODE_FLAG_HSYNC_POSITIVE | XCB_RANDR_MODE_FLAG_VSYNC_NEGATIVE;
    XcbReply<xcb_randr_create_mode_reply_t> created(xcb_randr_create_mode_reply(
        c, xcb_randr_create_mode(c, connection_->root(), info, info.name_len, name.data()), nullptr));
    if (!created) return nullptr;
    const xcb_randr_mode_t mode = created->mode;
    if (!succeeded(c, xcb_randr_add_output_mode_checked(c, spare->output, mode))) {
        succeeded(c, xcb_randr_destroy_mode_checked(c, mode));
        return nullptr;
    }

    const Size before = screenSize(*connection_);
    const Size extent = layoutExtent(*connection_, *current);
    const std::uint32_t x = extent.width;
    const Size grown{std::max(before.width, x + spec.modeWidth), std::max(before.height, spec.modeHeight)};
    XcbReply<xcb_randr_get_screen_size_range_reply_t> range(
        xcb_randr_get_screen_size_range_reply(c, xcb_randr_get_screen_size_range(c, connection_->root()), nullptr));
    const bool fits = range && grown.width <= range->max_width && grown.height <= range->max_height;
    const bool sized = fits && ((grown.width == before.width && grown.height == before.height) ||
                                setScreenSize(*connection_, grown));
    bool placed = false;
    if (sized) {
        XcbReply<xcb_randr_set_crtc_config_reply_t> reply(xcb_randr_set_crtc_config_reply(
            c,
            xcb_randr_set_crtc_config(c, spare->crtc, XCB_CURRENT_TIME, current->config_timestamp, std::int16_t(x), 0,
                                      mode, XCB_RANDR_ROTATION_ROTATE_0, 1, &spare->output),
            nullptr));
        placed = reply && reply->status == XCB_RANDR_SET_CONFIG_SUCCESS;
    }
    if (!placed) {
        release(*connection_, spare->output, mode, XCB_ATOM_NONE);
        shrinkScreen(*connection_, before);
        return nullptr;
    }
    if (owner != XCB_ATOM_NONE) markOwner(c, spare->output, owner, owner_, mode);
    // The spare output is taken now, whenever RandR's notice of it comes.
    forgetOutputs();
    return std::make_unique<X11VirtualDisplay>(connection_, *spare, mode, owner, ownSize(before, extent));
}

} // namespace quillmoor
