#include "platform/x11/X11ArrangementMark.hpp"

#include "platform/x11/ArrangementNote.hpp"
#include "platform/x11/X11Connection.hpp"
#include "platform/x11/X11ServerGrab.hpp"

#include <xcb/randr.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {
namespace {

// Followed by the owner's process id, its start and the mark's number within the process, each after a "_".
// Older versions left the start out.
constexpr std::string_view arrangementPrefix = "QUILLMOOR_ARRANGEMENT_";

std::atomic<std::uint32_t> arrangementMarksMade{0};

struct MarkName {
    ProcessIdentity owner;
    std::uint32_t number = 0;
};

std::optional<MarkName> parseMarkName(std::string_view name) {
    if (name.substr(0, arrangementPrefix.size()) != arrangementPrefix) return std::nullopt;
    name.remove_prefix(arrangementPrefix.size());
    const char* const end = name.data() + name.size();
    MarkName parsed;
    auto [afterPid, pidProblem] = std::from_chars(name.data(), end, parsed.owner.pid);
    if (pidProblem != std::errc() || parsed.owner.pid <= 0 || afterPid == end || *afterPid != '_')
        return std::nullopt;
    std::uint64_t first = 0;
    auto [afterFirst, firstProblem] = std::from_chars(afterPid + 1, end, first);
    if (firstProblem != std::errc()) return std::nullopt;
    if (afterFirst == end) {
        if (first > UINT32_MAX) return std::nullopt;
        parsed.number = std::uint32_t(first);
        return parsed;
    }
    if (*afterFirst != '_') return std::nullopt;
    auto [afterNumber, numberProblem] = std::from_chars(afterFirst + 1, end, parsed.number);
    if (numberProblem != std::errc() || afterNumber != end) return std::nullopt;
    parsed.owner.startTime = first;
    return parsed;
}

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

struct Listed {
    xcb_atom_t atom = XCB_ATOM_NONE;
    MarkName name;
    ArrangementNote note;
};

// Every note on the root window, the top of the stack first: the latest, then (among older versions' notes,
// which carry no place in it) by owner and the latest of an owner first. Run under a grab of the server.
std::vector<Listed> stackOfNotes(X11Connection& connection) {
    xcb_connection_t* c = connection.raw();
    XcbReply<xcb_list_properties_reply_t> list(
        xcb_list_properties_reply(c, xcb_list_properties(c, connection.root()), nullptr));
    if (!list) return {};
    const xcb_atom_t* atoms = xcb_list_properties_atoms(list.get());
    const int count = xcb_list_properties_atoms_length(list.get());
    // Every name is asked for at once: one round trip whatever the number of properties.
    std::vector<xcb_get_atom_name_cookie_t> names;
    for (int i = 0; i < count; ++i) names.push_back(xcb_get_atom_name(c, atoms[i]));
    std::vector<std::pair<xcb_atom_t, MarkName>> marks;
    for (int i = 0; i < count; ++i) {
        XcbReply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(c, names[std::size_t(i)], nullptr));
        if (!name) continue;
        const auto parsed = parseMarkName(
            {xcb_get_atom_name_name(name.get()), std::size_t(xcb_get_atom_name_name_length(name.get()))});
        if (parsed) marks.emplace_back(atoms[i], *parsed);
    }
    std::vector<Listed> stack;
    for (const auto& [atom, name] : marks) {
        XcbReply<xcb_get_property_reply_t> property(xcb_get_property_reply(
            c, xcb_get_property(c, 0, connection.root(), atom, XCB_ATOM_CARDINAL, 0, 1 << 20), nullptr));
        if (!property || property->format != 32) continue;
        const auto* words = static_cast<const std::uint32_t*>(xcb_get_property_value(property.get()));
        const auto note = ArrangementNote::fromWords(
            words, std::size_t(xcb_get_property_value_length(property.get()) / 4), name.owner);
        if (note) stack.push_back({atom, name, *note});
    }
    std::sort(stack.begin(), stack.end(), [](const Listed& a, const Listed& b) {
        if (a.note.sequence != b.note.sequence) return a.note.sequence > b.note.sequence;
        if (a.note.owner.pid != b.note.owner.pid) return a.note.owner.pid < b.note.owner.pid;
        return a.name.number > b.name.number;
    });
    return stack;
}

bool write(X11Connection& connection, xcb_atom_t atom, const ArrangementNote& note) {
    const std::vector<std::uint32_t> words = note.words();
    xcb_connection_t* c = connection.raw();
    XcbReply<xcb_generic_error_t> error(xcb_request_check(
        c, xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, connection.root(), atom, XCB_ATOM_CARDINAL, 32,
                                       std::uint32_t(words.size()), words.data())));
    return !error;
}

// A note is the repairer's to put back when its owner has ended or is the one it was told has, and no other
// repairer that still runs has it in hand.
bool repairable(const ArrangementNote& note, const ProcessIdentity& repairer,
                const std::optional<ProcessIdentity>& leftBy) {
    const bool ownerGone = (leftBy && note.owner.is(*leftBy)) || !note.owner.runs();
    const bool inOtherHands = note.repairer.pid != 0 && !note.repairer.is(repairer) && note.repairer.runs();
    return ownerGone && !inOtherHands;
}

} // namespace

X11ArrangementMark::X11ArrangementMark(std::shared_ptr<X11Connection> connection)
    : X11ArrangementMark(std::move(connection), ProcessIdentity::self()) {}

X11ArrangementMark::X11ArrangementMark(std::shared_ptr<X11Connection> connection, const ProcessIdentity& owner)
    : connection_(std::move(connection)), owner_(owner) {
    const std::string name = std::string(arrangementPrefix) + std::to_string(owner_.pid) + "_" +
                             std::to_string(owner_.startTime) + "_" + std::to_string(++arrangementMarksMade);
    atom_ = markAtom(connection_->raw(), name);
}

void X11ArrangementMark::set(const std::vector<KeptWindow>& windows) {
    if (atom_ == XCB_ATOM_NONE) return;
    // Held while the place on top of the stack is found and taken, so that two arrangers never share one.
    X11ServerGrab grab(connection_->raw());
    auto desktop = desktopNow(*connection_);
    if (!desktop) return;
    desktop->windows = windows;
    std::uint32_t top = 0;
    for (const Listed& listed : stackOfNotes(*connection_))
        if (listed.atom != atom_) top = std::max(top, listed.note.sequence);
    write(*connection_, atom_, ArrangementNote{owner_, top + 1, {}, *desktop});
}

void X11ArrangementMark::clear() {
    if (atom_ == XCB_ATOM_NONE) return;
    xcb_connection_t* c = connection_->raw();
    XcbReply<xcb_generic_error_t> error(
        xcb_request_check(c, xcb_delete_property_checked(c, connection_->root(), atom_)));
}

std::vector<X11ArrangementMark::Claimed> X11ArrangementMark::claim(X11Connection& connection,
                                                                   const ProcessIdentity& repairer,
                                                                   const std::optional<ProcessIdentity>& leftBy) {
    X11ServerGrab grab(connection.raw());
    std::vector<Claimed> claimed;
    for (Listed& listed : stackOfNotes(connection)) {
        if (!repairable(listed.note, repairer, leftBy)) break;
        listed.note.repairer = repairer;
        if (!write(connection, listed.atom, listed.note)) break;
        claimed.push_back({listed.atom, listed.note.desktop});
    }
    return claimed;
}

void X11ArrangementMark::remove(X11Connection& connection, const Claimed& note) {
    xcb_connection_t* c = connection.raw();
    XcbReply<xcb_generic_error_t> error(
        xcb_request_check(c, xcb_delete_property_checked(c, connection.root(), note.atom)));
}

} // namespace quillmoor
