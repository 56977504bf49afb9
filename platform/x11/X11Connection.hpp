#pragma once

#include "platform/base/PlatformError.hpp"
#include "platform/runtime/SerialQueue.hpp"

#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillmoor {

/// One xcb connection to an X server and the thread that reads its events. Everything made for that server
/// (display list, capture, cursor, later input and display arrangement) shares it: xcb requests are safe from
/// any thread, and events reach whoever listens through `addListener`. Only platform/x11 includes this.
class X11Connection {
public:
    /// Throws PlatformError (domain "X11") when the display cannot be opened or lacks an extension every
    /// service needs (MIT-SHM, XFIXES, DAMAGE, RandR).
    static std::shared_ptr<X11Connection> open(const std::string& displayName);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    xcb_connection_t* raw() const { return connection_; }
    xcb_window_t root() const { return root_; }

    /// The first event code of each extension, to tell their events apart.
    std::uint8_t xfixesEventBase() const { return xfixesEventBase_; }
    std::uint8_t randrEventBase() const { return randrEventBase_; }

    /// Whether the connection has failed (the server went away or a protocol error closed it).
    bool isBroken() const;
    /// The error that closed the connection, for messages: xcb's connection error code, 0 while open.
    int connectionError() const;

    /// `listener` sees every event on the event thread; it must be quick and must not remove listeners.
    /// A null event tells that the connection broke. Returns the id to remove it with.
    using Listener = std::function<void(const xcb_generic_event_t*)>;
    std::uint64_t addListener(Listener listener);
    void removeListener(std::uint64_t id);

    /// A PlatformError for a failed request: its X error code, or the connection's error when it broke.
    PlatformError requestError(const std::string& what, const xcb_generic_error_t* error) const;

    /// Where captures read the screen, apart from where they convert it. The server answers one connection's
    /// requests in order, so captures of several displays lose nothing by reading one after another here.
    SerialQueue& readQueue() { return readQueue_; }

private:
    X11Connection() = default;
    void queryExtensions();
    void startEventThread();
    void readEvents();
    void dispatch(const xcb_generic_event_t* event);

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_window_t wakeWindow_ = 0;
    std::uint8_t xfixesEventBase_ = 0;
    std::uint8_t randrEventBase_ = 0;

    std::atomic<bool> stopping_{false};
    std::thread eventThread_;
    std::mutex listenersMutex_;
    std::vector<std::pair<std::uint64_t, Listener>> listeners_;
    std::uint64_t nextListener_ = 1;
    SerialQueue readQueue_{"com.veltar.quillmoor.capture.read"};
};

/// Frees an xcb reply or error when it goes out of scope.
struct XcbFree {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <class T>
using XcbReply = std::unique_ptr<T, XcbFree>;

} // namespace quillmoor
