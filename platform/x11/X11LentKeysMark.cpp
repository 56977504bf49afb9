#include "platform/x11/X11LentKeysMark.hpp"

#include "platform/x11/X11Connection.hpp"


#include <atomic>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor {
namespace {

// Followed by the lender's process id, its start and the mark's number within the process, each after a "_".
// Older versions left the start out.
constexpr std::string_view markPrefix = "QUILLMOOR_LENT_KEYS_";

std::atomic<std::uint32_t> lendersMade{0};

xcb_atom_t internAtom(xcb_connection_t* c, const std::string& name) {
    XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(name.size()), name.data()), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The lender a mark's name names; none for a name that is not a mark.
std::optional<ProcessIdentity> lenderOf(std::string_view name) {
    if (name.substr(0, markPrefix.size()) != markPrefix) return std::nullopt;
    name.remove_prefix(markPrefix.size());
    const char* const end = name.data() + name.size();
    ProcessIdentity lender;
    const auto [afterPid, problem] = std::from_chars(name.data(), end, lender.pid);
    if (problem != std::errc() || afterPid == name.data() || lender.pid <= 0) return std::nullopt;
    // "_<start>_<number>" names the start; "_<number>" alone is an older mark's.
    std::uint64_t first = 0;
    if (afterPid == end || *afterPid != '_') return lender;
    const auto [afterFirst, firstProblem] = std::from_chars(afterPid + 1, end, first);
    if (firstProblem == std::errc() && afterFirst != end && *afterFirst == '_') lender.startTime = first;
    return lender;
}

std::vector<X11LentKeysMark::Lent> readMark(xcb_connection_t* c, xcb_window_t root, xcb_atom_t atom) {
    std::vector<X11LentKeysMark::Lent> lent;
    XcbReply<xcb_get_property_reply_t> property(xcb_get_property_reply(
        c, xcb_get_property(c, 1, root, atom, XCB_ATOM_CARDINAL, 0, 1024), nullptr));
    if (!property || property->format != 32) return lent;
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(property.get()));
    const int count = xcb_get_property_value_length(property.get()) / 4;
    for (int i = 0; i + 1 < count; i += 2)
        if (values[i] <= 0xFF) lent.emplace_back(std::uint8_t(values[i]), values[i + 1]);
    return lent;
}

} // namespace

X11LentKeysMark::X11LentKeysMark(std::shared_ptr<X11Connection> connection)
    : X11LentKeysMark(std::move(connection), ProcessIdentity::self()) {}

X11LentKeysMark::X11LentKeysMark(std::shared_ptr<X11Connection> connection, const ProcessIdentity& lender)
    : connection_(std::move(connection)) {
    const std::string name = std::string(markPrefix) + std::to_string(lender.pid) + "_" +
                             std::to_string(lender.startTime) + "_" + std::to_string(++lendersMade);
    atom_ = internAtom(connection_->raw(), name);
}

void X11LentKeysMark::set(const std::vector<Lent>& lent) {
    if (atom_ == XCB_ATOM_NONE) return;
    xcb_connection_t* c = connection_->raw();
    if (lent.empty()) {
        xcb_delete_property(c, connection_->root(), atom_);
        return;
    }
    std::vector<std::uint32_t> values;
    for (const auto& [keycode, keysym] : lent) values.insert(values.end(), {keycode, keysym});
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, connection_->root(), atom_, XCB_ATOM_CARDINAL, 32,
                        std::uint32_t(values.size()), values.data());
}

// Every name is asked for at once, so the look-up costs one round trip whatever the number of properties.
std::vector<X11LentKeysMark::Lent> X11LentKeysMark::takeAbandoned(X11Connection& connection) {
    xcb_connection_t* c = connection.raw();
    std::vector<Lent> abandoned;
    XcbReply<xcb_list_properties_reply_t> list(
        xcb_list_properties_reply(c, xcb_list_properties(c, connection.root()), nullptr));
    if (!list) return abandoned;
    const xcb_atom_t* atoms = xcb_list_properties_atoms(list.get());
    const int count = xcb_list_properties_atoms_length(list.get());
    std::vector<xcb_get_atom_name_cookie_t> names;
    for (int i = 0; i < count; ++i) names.push_back(xcb_get_atom_name(c, atoms[i]));
    for (int i = 0; i < count; ++i) {
        XcbReply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(c, names[std::size_t(i)], nullptr));
        if (!name) continue;
        const auto lender =
            lenderOf({xcb_get_atom_name_name(name.get()), std::size_t(xcb_get_atom_name_name_length(name.get()))});
        if (!lender || lender->runs()) continue;
        for (const Lent& key : readMark(c, connection.root(), atoms[i])) abandoned.push_back(key);
    }
    return abandoned;
}

} // namespace quillmoor
