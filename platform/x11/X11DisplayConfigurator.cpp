#include "platform/x11/X11DisplayConfigurator.hpp"

#include "platform/x11/X11Connection.hpp"
#include "platform/x11/X11DisplayList.hpp"
#include "platform/x11/X11ScreenResize.hpp"

#include <algorithm>
#include <utility>

namespace quillmoor {

namespace {

constexpr xcb_render_fixed_t fixedOne = 1 << 16;

bool isIdentity(const xcb_render_transform_t& t) {
    return t.matrix11 == fixedOne && t.matrix12 == 0 && t.matrix13 == 0 && t.matrix21 == 0 && t.matrix22 == fixedOne &&
           t.matrix23 == 0 && t.matrix31 == 0 && t.matrix32 == 0 && t.matrix33 == fixedOne;
}

constexpr xcb_render_transform_t identity{fixedOne, 0, 0, 0, fixedOne, 0, 0, 0, fixedOne};

bool quarterTurned(std::uint16_t rotation) {
    return rotation & (XCB_RANDR_ROTATION_ROTATE_90 | XCB_RANDR_ROTATION_ROTATE_270);
}

} // namespace

/// One grabbed-server transaction: reads the layout at the start, collects the changes, applies them on
/// `complete()`. Ungrabs the server however it ends.
class X11DisplayTransaction final : public DisplayConfiguration {
public:
    explicit X11DisplayTransaction(std::shared_ptr<X11DisplayConfigurator> owner)
        : owner_(std::move(owner)), connection_(owner_->connection_), c_(connection_->raw()) {}
    ~X11DisplayTransaction() override { ungrab(); }

    bool start();
    void setOrigin(std::uint32_t display, std::int32_t x, std::int32_t y) override;
    void setMain(std::uint32_t display) override;
    void setMirror(std::uint32_t display, std::optional<std::uint32_t> source) override;
    void setDesktopSize(DisplaySize size) override;
    bool complete() override;

private:
    struct Output {
        xcb_randr_crtc_t crtc = 0;
        std::vector<xcb_randr_mode_t> modes;
    };
    struct Crtc {
        std::int32_t x = 0, y = 0;
        std::uint16_t width = 0, height = 0;
        xcb_randr_mode_t mode = 0;
        std::uint16_t rotation = XCB_RANDR_ROTATION_ROTATE_0;
        std::vector<xcb_randr_output_t> outputs;
        bool changed = false;
        /// A transform to set before the CRTC is configured again.
        std::optional<xcb_render_transform_t> transform;
        std::string filter;
        std::vector<xcb_render_fixed_t> filterParameters;
    };
    struct Mirror {
        std::uint32_t display;
        std::optional<std::uint32_t> source;
    };
    using Size = std::pair<std::uint16_t, std::uint16_t>;

    void ungrab();
    Crtc* crtcOf(std::uint32_t display);
    std::optional<Size> modeSize(xcb_randr_mode_t mode) const;
    Size footprint(const Crtc& crtc) const;
    bool startMirror(std::uint32_t display, std::uint32_t source);
    bool endMirror(std::uint32_t display);
    bool apply();
    bool setScreenSize(std::uint16_t width, std::uint16_t height);
    bool check(xcb_void_cookie_t cookie);

    std::shared_ptr<X11DisplayConfigurator> owner_;
    std::shared_ptr<X11Connection> connection_;
    xcb_connection_t* c_;
    bool grabbed_ = false;
    bool failed_ = false;
    xcb_timestamp_t configTimestamp_ = 0;
    std::uint16_t screenWidth_ = 0, screenHeight_ = 0;
    std::map<std::uint32_t, Output> outputs_;
    std::map<xcb_randr_crtc_t, Crtc> crtcs_;
    std::map<xcb_randr_mode_t, Size> modeSizes_;
    std::optional<std::uint32_t> main_;
    /// The least size the screen is left with.
    Size screenFloor_{0, 0};
    std::vector<Mirror> mirrors_;
    std::vector<std::pair<std::uint32_t, xcb_randr_mode_t>> modesToDelete_;
};

bool X11DisplayTransaction::start() {
    xcb_grab_server(c_);
    grabbed_ = true;
    // The display list answers from what RandR's events last told it, and another client may have changed the
    // layout since (a display unplugged): what the caller reads while it configures comes from the server as
    // it is now, as this transaction does.
    owner_->displays_->invalidate();
    const xcb_window_t root = connection_->root();
    XcbReply<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(c_, xcb_randr_get_screen_resources_current(c_, root), nullptr));
    XcbReply<xcb_get_geometry_reply_t> screen(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, root), nullptr));
    if (!resources || !screen) return false;
    configTimestamp_ = resources->config_timestamp;
    screenWidth_ = screen->width;
    screenHeight_ = screen->height;
    const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(resources.get());
    for (int i = 0; i < xcb_randr_get_screen_resources_current_modes_length(resources.get()); ++i)
        modeSizes_[modes[i].id] = {modes[i].width, modes[i].height};
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
    for (int i = 0; i < xcb_randr_get_screen_resources_current_outputs_length(resources.get()); ++i) {
        XcbReply<xcb_randr_get_output_info_reply_t> output(
            xcb_randr_get_output_info_reply(c_, xcb_randr_get_output_info(c_, outputs[i], configTimestamp_), nullptr));
        if (!output || output->crtc == XCB_NONE) continue;
        XcbReply<xcb_randr_get_crtc_info_reply_t> crtc(
            xcb_randr_get_crtc_info_reply(c_, xcb_randr_get_crtc_info(c_, output->crtc, configTimestamp_), nullptr));
        if (!crtc || crtc->mode == XCB_NONE) continue;
        const xcb_randr_mode_t* own = xcb_randr_get_output_info_modes(output.get());
        outputs_[outputs[i]] = {output->crtc, {own, own + xcb_randr_get_output_info_modes_length(output.get())}};
        if (crtcs_.count(output->crtc)) continue;
        const xcb_randr_output_t* driven = xcb_randr_get_crtc_info_outputs(crtc.get());
        crtcs_[output->crtc] = {crtc->x,
                                crtc->y,
                                crtc->width,
                                crtc->height,
                                crtc->mode,
                                crtc->rotation,
                                {driven, driven + xcb_randr_get_crtc_info_outputs_length(crtc.get())}};
    }
    return !connection_->isBroken();
}

void X11DisplayTransaction::ungrab() {
    if (!grabbed_) return;
    grabbed_ = false;
    xcb_ungrab_server(c_);
    xcb_flush(c_);
}

X11DisplayTransaction::Crtc* X11DisplayTransaction::crtcOf(std::uint32_t display) {
    const auto output = outputs_.find(display);
    if (output == outputs_.end()) return nullptr;
    return &crtcs_[output->second.crtc];
}

std::optional<X11DisplayTransaction::Size> X11DisplayTransaction::modeSize(xcb_randr_mode_t mode) const {
    const auto found = modeSizes_.find(mode);
    if (found == modeSizes_.end()) return std::nullopt;
    return found->second;
}

X11DisplayTransaction::Size X11DisplayTransaction::footprint(const Crtc& crtc) const {
    if (!crtc.changed) return {crtc.width, crtc.height};
    const Size size = modeSize(crtc.mode).value_or(Size{crtc.width, crtc.height});
    return quarterTurned(crtc.rotation) ? Size{size.second, size.first} : size;
}

void X11DisplayTransaction::setOrigin(std::uint32_t display, std::int32_t x, std::int32_t y) {
    Crtc* crtc = crtcOf(display);
    // The root window has no negative coordinates and no room past 32767.
    if (!crtc || x < 0 || y < 0 || x > INT16_MAX || y > INT16_MAX) {
        failed_ = true;
        return;
    }
    crtc->x = x;
    crtc->y = y;
    crtc->changed = true;
}

void X11DisplayTransaction::setMain(std::uint32_t display) {
    if (!outputs_.count(display)) failed_ = true;
    main_ = display;
}

void X11DisplayTransaction::setMirror(std::uint32_t display, std::optional<std::uint32_t> source) {
    // Resolved on completion, when every origin of this transaction is known.
    mirrors_.push_back({display, source});
}

void X11DisplayTransaction::setDesktopSize(DisplaySize size) {
    const auto pixels = [](double value) { return std::uint16_t(std::clamp(value, 0.0, double(INT16_MAX))); };
    screenFloor_ = {pixels(size.width), pixels(size.height)};
}

bool X11DisplayTransaction::startMirror(std::uint32_t display, std::uint32_t source) {
    Crtc* target = crtcOf(display);
    const Crtc* shown = crtcOf(source);
    if (!target || !shown || target == shown) return false;
    const std::optional<Size> size = modeSize(shown->mode);
    if (!size) return false;
    const std::vector<xcb_randr_mode_t>& own = outputs_[display].modes;
    auto mode = std::find_if(own.begin(), own.end(), [&](xcb_randr_mode_t m) { return modeSize(m) == size; });
    X11DisplayConfigurator::Previous previous{target->mode, std::int16_t(target->x), std::int16_t(target->y),
                                              target->rotation};
    if (mode == own.end()) {
        if (!check(xcb_randr_add_output_mode_checked(c_, display, shown->mode))) return false;
        previous.addedMode = shown->mode;
    }
    target->mode = mode == own.end() ? shown->mode : *mode;
    target->x = shown->x;
    target->y = shown->y;
    target->rotation = XCB_RANDR_ROTATION_ROTATE_0;
    target->changed = true;

    const auto crtc = outputs_[display].crtc;
    XcbReply<xcb_randr_get_crtc_transform_reply_t> transform(
        xcb_randr_get_crtc_transform_reply(c_, xcb_randr_get_crtc_transform(c_, crtc), nullptr));
    if (transform && !isIdentity(transform->current_transform)) {
        previous.transform = transform->current_transform;
        const char* filter = xcb_randr_get_crtc_transform_current_filter_name(transform.get());
        previous.filter.assign(filter, transform->current_len);
        const xcb_render_fixed_t* parameters = xcb_randr_get_crtc_transform_current_params(transform.get());
        previous.filterParameters.assign(
            parameters, parameters + xcb_randr_get_crtc_transform_current_params_length(transform.get()));
        target->transform = identity;
    }
    // A display mirrored twice keeps how it was before the first time.
    owner_->beforeMirroring_.try_emplace(display, std::move(previous));
    return true;
}

bool X11DisplayTransaction::endMirror(std::uint32_t display) {
    const auto previous = owner_->beforeMirroring_.find(display);
    if (previous == owner_->beforeMirroring_.end()) return true;
    Crtc* target = crtcOf(display);
    if (target) {
        target->mode = previous->second.mode;
        target->x = previous->second.x;
        target->y = previous->second.y;
        target->rotation = previous->second.rotation;
        target->transform = previous->second.transform;
        target->filter = previous->second.filter;
        target->filterParameters = previous->second.filterParameters;
        target->changed = true;
    }
    if (previous->second.addedMode) modesToDelete_.emplace_back(display, previous->second.addedMode);
    owner_->beforeMirroring_.erase(previous);
    return true;
}

bool X11DisplayTransaction::check(xcb_void_cookie_t cookie) {
    XcbReply<xcb_generic_error_t> error(xcb_request_check(c_, cookie));
    return !error && !connection_->isBroken();
}

bool X11DisplayTransaction::setScreenSize(std::uint16_t width, std::uint16_t height) {
    if (width == screenWidth_ && height == screenHeight_) return true;
    if (!resizeScreenKeepingResolution(*connection_, width, height)) return false;
    screenWidth_ = width;
    screenHeight_ = height;
    return true;
}

bool X11DisplayTransaction::apply() {
    std::uint16_t width = 0, height = 0;
    for (const auto& [id, crtc] : crtcs_) {
        const Size size = footprint(crtc);
        width = std::uint16_t(std::min<std::int32_t>(INT16_MAX, std::max<std::int32_t>(width, crtc.x + size.first)));
        height = std::uint16_t(std::min<std::int32_t>(INT16_MAX, std::max<std::int32_t>(height, crtc.y + size.second)));
    }
    // Every CRTC must fit the screen at every step: grow first, shrink last.
    if (!setScreenSize(std::max(width, screenWidth_), std::max(height, screenHeight_))) return false;
    for (const auto& [id, crtc] : crtcs_) {
        if (!crtc.changed) continue;
        if (crtc.transform && !check(xcb_randr_set_crtc_transform_checked(
                                  c_, id, *crtc.transform, std::uint16_t(crtc.filter.size()), crtc.filter.data(),
                                  std::uint32_t(crtc.filterParameters.size()), crtc.filterParameters.data())))
            return false;
        XcbReply<xcb_randr_set_crtc_config_reply_t> reply(xcb_randr_set_crtc_config_reply(
            c_,
            xcb_randr_set_crtc_config(c_, id, XCB_CURRENT_TIME, configTimestamp_, std::int16_t(crtc.x),
                                      std::int16_t(crtc.y), crtc.mode, crtc.rotation,
                                      std::uint32_t(crtc.outputs.size()), crtc.outputs.data()),
            nullptr));
        if (!reply || reply->status != XCB_RANDR_SET_CONFIG_SUCCESS) return false;
    }
    bool ok = setScreenSize(std::max(width, screenFloor_.first), std::max(height, screenFloor_.second));
    for (const auto& [output, mode] : modesToDelete_)
        ok = check(xcb_randr_delete_output_mode_checked(c_, output, mode)) && ok;
    if (main_) ok = check(xcb_randr_set_output_primary_checked(c_, connection_->root(), *main_)) && ok;
    return ok;
}

bool X11DisplayTransaction::complete() {
    if (!grabbed_) return false;
    bool ok = !failed_;
    if (ok) {
        std::lock_guard lock(owner_->mutex_);
        for (const Mirror& mirror : mirrors_) {
            ok = mirror.source ? startMirror(mirror.display, *mirror.source) : endMirror(mirror.display);
            if (!ok) break;
        }
        ok = ok && apply();
    }
    ungrab();
    // The display list learns of the change from RandR's events, later; the caller reads the layout now.
    owner_->displays_->invalidate();
    return ok;
}

X11DisplayConfigurator::X11DisplayConfigurator(std::shared_ptr<X11Connection> connection,
                                               std::shared_ptr<X11DisplayList> displays)
    : connection_(std::move(connection)), displays_(std::move(displays)) {}

std::unique_ptr<DisplayConfiguration> X11DisplayConfigurator::begin() {
    auto transaction = std::make_unique<X11DisplayTransaction>(shared_from_this());
    if (!transaction->start()) return nullptr;
    return transaction;
}

} // namespace quillmoor
