#include "platform/x11/ShmImage.hpp"

#include "platform/x11/X11Connection.hpp"

#include <xcb/shm.h>

#include <cerrno>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace quillmoor {

ShmImage::ShmImage(std::shared_ptr<X11Connection> connection, int width, int height)
    : connection_(std::move(connection)), width_(width), height_(height) {
    if (width < 1 || height < 1) throw PlatformError("X11", 0, "empty capture rectangle");
    const std::size_t size = std::size_t(width) * std::size_t(height) * 4;
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) throw PlatformError("X11", errno, std::string("shared memory: ") + std::strerror(errno));
    void* memory = shmat(id, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1)) {
        const int error = errno;
        shmctl(id, IPC_RMID, nullptr);
        throw PlatformError("X11", error, std::string("shared memory: ") + std::strerror(error));
    }
    memory_ = static_cast<std::uint8_t*>(memory);
    xcb_connection_t* c = connection_->raw();
    segment_ = xcb_generate_id(c);
    XcbReply<xcb_generic_error_t> error(xcb_request_check(c, xcb_shm_attach_checked(c, segment_, std::uint32_t(id), 0)));
    // Marked for removal now: the segment then vanishes with the last process that has it attached, even if
    // we crash.
    shmctl(id, IPC_RMID, nullptr);
    if (error || connection_->isBroken()) {
        shmdt(memory_);
        throw connection_->requestError("shared memory attach", error.get());
    }
}

ShmImage::~ShmImage() {
    xcb_shm_detach(connection_->raw(), segment_);
    xcb_flush(connection_->raw());
    shmdt(memory_);
}

bool ShmImage::read(int x, int y) {
    xcb_connection_t* c = connection_->raw();
    XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, connection_->root(), std::int16_t(x), std::int16_t(y), std::uint16_t(width_),
                          std::uint16_t(height_), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
        nullptr));
    return reply != nullptr;
}

} // namespace quillmoor
