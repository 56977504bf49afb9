#include "platform/x11/X11ArrangementMark.hpp"

#include "platform/system/ProcessLiveness.hpp"
#include "platform/x11/X11Connection.hpp"

#include <xcb/randr.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {
namespace {

// Followed by the owner's process id, "_" and the mark's number within the process.
constexpr std::string_view arrangementPrefix = "QUILLMOOR_ARRANGEMENT_";

std::atomic<std::uint32_t> arrangementMarksMade{0};

struct MarkName {
    pid_t owner = 0;
    std::uint32_t number = 0;
};

std::optional<MarkName> parseMarkName(std::string_view name) {
    if (name.substr(0, arrangementPrefix.size()) != arrangementPrefix) return std::nullopt;
    name.remove_prefix(arrangementPrefix.size());
    MarkName parsed;
    const char* end = name.data() + name.size();
    auto [afterPid, pidProblem] = std::from_chars(name.data(), end, parsed.owner);
    if (pidProblem != std::errc() || parsed.owner <= 0 || afterPid == end || *afterPid != '_') return std::nullopt;
    auto [afterNumber, numberProblem] = std::from_chars(afterPid + 1, end, parsed.number);
    if (numberProblem != std::errc() || afterNumber != end) return std::nullopt;
    return parsed;
}

bool ownerRuns(pid_t pid) { return ProcessLiveness::runs(pid); }

xcb_atom_t markAtom(xcb_connection_t* c, const std::string& name) {
    XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(name.size()), name.data()), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::vector<std::uint32_t> modesOf(xcb_connection_t* c, xcb_randr_output_t output, xcb_timestamp_t timestamp) {
    XcbReply<xcb_randr_get_output_info_reply_t> info(
        xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, output, timestamp), nullptr));
    if (!info) return {};
    const xcb_randr_mode_t* modes = xcb_randr_get_output_info_modes(info.get());
    return {modes, modes + xcb_randr_get_output_info_modes_length(info.get())};
}

// The desktop as RandR has it now: every CRTC that shows something, the modes of the outputs it drives, the
// primary output and the screen's size.
std::optional<SavedArrangement> desktopNow(X11Connection& connection) {
    xcb_connection_t* c = connection.raw();
    XcbReply<xcb_randr_get_screen_resources_current_reply_t> resources(xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, connection.root()), nullptr));
    XcbReply<xcb_get_geometry_reply_t> screen(xcb_get_geometry_reply(c, xcb_get_geometry(c, connection.root()), nullptr));
    XcbReply<xcb_randr_get_output_primary_reply_t> primary(
        xcb_randr_get_output_primary_reply(c, xcb_randr_get_output_primary(c, connection.root()), nullptr));
    if (!resources || !screen) return std::nullopt;
    SavedArrangement saved;
    saved.screenWidth = screen->width;
    saved.screenHeight = screen->height;
    saved.primary = primary ? primary->output : 0;
    const xcb_timestamp_t timestamp = resources->config_timestamp;
    const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(resources.get());
    for (int i = 0; i < xcb_randr_get_screen_resources_current_crtcs_length(resources.get()); ++i) {
        XcbReply<xcb_randr_get_crtc_info_reply_t> info(
            xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, crtcs[i], timestamp), nullptr));
        if (!info || info->mode == XCB_NONE) continue;
        const xcb_randr_output_t* outputs = xcb_randr_get_crtc_info_outputs(info.get());
        SavedArrangement::Crtc crtc{crtcs[i], info->mode, info->x, info->y, info->rotation,
                                    {outputs, outputs + xcb_randr_get_crtc_info_outputs_length(info.get())}};
        for (std::uint32_t output : crtc.outputs) saved.outputModes.push_back({output, modesOf(c, output, timestamp)});
        saved.crtcs.push_back(std::move(crtc));
    }
    return saved;
}

// Takes every mark whose name `wanted` accepts, newest first within one owner.
std::vector<SavedArrangement> takeMarks(X11Connection& connection, const std::function<bool(const MarkName&)>& wanted) {
    xcb_connection_t* c = connection.raw();
    XcbReply<xcb_list_properties_reply_t> list(
        xcb_list_properties_reply(c, xcb_list_properties(c, connection.root()), nullptr));
    if (!list) return {};
    const xcb_atom_t* atoms = xcb_list_properties_atoms(list.get());
    const int count = xcb_list_properties_atoms_length(list.get());
    // Every name is asked for at once: one round trip whatever the number of properties.
    std::vector<xcb_get_atom_name_cookie_t> names;
    for (int i = 0; i < count; ++i) names.push_back(xcb_get_atom_name(c, atoms[i]));
    std::vector<std::pair<MarkName, xcb_atom_t>> marks;
    for (int i = 0; i < count; ++i) {
        XcbReply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(c, names[std::size_t(i)], nullptr));
        if (!name) continue;
        const auto parsed = parseMarkName(
            {xcb_get_atom_name_name(name.get()), std::size_t(xcb_get_atom_name_name_length(name.get()))});
        if (parsed && wanted(*parsed)) marks.emplace_back(*parsed, atoms[i]);
    }
    std::sort(marks.begin(), marks.end(), [](const auto& a, const auto& b) {
        return a.first.owner != b.first.owner ? a.first.owner < b.first.owner : a.first.number > b.first.number;
    });
    std::vector<SavedArrangement> taken;
    for (const auto& [name, atom] : marks) {
        // Read and removed in one request: of two takers, only one gets it.
        XcbReply<xcb_get_property_reply_t> property(xcb_get_property_reply(
            c, xcb_get_property(c, 1, connection.root(), atom, XCB_ATOM_CARDINAL, 0, 1 << 20), nullptr));
        if (!property || property->format != 32) continue;
        const auto saved = SavedArrangement::fromWords(static_cast<const std::uint32_t*>(xcb_get_property_value(property.get())),
                                                       std::size_t(xcb_get_property_value_length(property.get()) / 4));
        if (saved) taken.push_back(*saved);
    }
    return taken;
}

} // namespace

X11ArrangementMark::X11ArrangementMark(std::shared_ptr<X11Connection> connection) : connection_(std::move(connection)) {
    const std::string name = std::string(arrangementPrefix) + std::to_string(::getpid()) + "_" +
                             std::to_string(++arrangementMarksMade);
    atom_ = markAtom(connection_->raw(), name);
}

void X11ArrangementMark::set(const std::vector<KeptWindow>& windows) {
    if (atom_ == XCB_ATOM_NONE) return;
    auto saved = desktopNow(*connection_);
    if (!saved) return;
    saved->windows = windows;
    const std::vector<std::uint32_t> words = saved->words();
    xcb_connection_t* c = connection_->raw();
    XcbReply<xcb_generic_error_t> error(xcb_request_check(
        c, xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, connection_->root(), atom_, XCB_ATOM_CARDINAL, 32,
                                       std::uint32_t(words.size()), words.data())));
}

void X11ArrangementMark::clear() {
    if (atom_ == XCB_ATOM_NONE) return;
    xcb_connection_t* c = connection_->raw();
    XcbReply<xcb_generic_error_t> error(
        xcb_request_check(c, xcb_delete_property_checked(c, connection_->root(), atom_)));
}

std::vector<SavedArrangement> X11ArrangementMark::takeAbandoned(X11Connection& connection) {
    return takeMarks(connection, [](const MarkName& name) { return !ownerRuns(name.owner); });
}

std::vector<SavedArrangement> X11ArrangementMark::takeLeftBy(X11Connection& connection, pid_t owner) {
    return takeMarks(connection, [owner](const MarkName& name) { return name.owner == owner; });
}

} // namespace quillmoor
