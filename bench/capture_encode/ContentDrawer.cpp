#include "bench/capture_encode/ContentDrawer.hpp"

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <spawn.h>
#include <stdexcept>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quillmoor::bench {

namespace {

constexpr int scrollStep = 4;
constexpr int lineHeight = 18;
constexpr int glyphWidth = 7;
constexpr int glyphHeight = 11;

void put(std::uint8_t* pixels, int stride, int x, int y, std::uint32_t bgrx) {
    std::memcpy(pixels + std::ptrdiff_t(y) * stride + x * 4, &bgrx, 4);
}

/// A document twice the screen's height, so that scrolling is a window sliding down it and wrapping.
void paintDocument(std::uint8_t* pixels, int width, int height) {
    const int stride = width * 4;
    std::mt19937 random(7);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) put(pixels, stride, x, y, 0x00F4F4EE);
    for (int top = 8; top + glyphHeight < height; top += lineHeight) {
        // Now and then a coloured heading band instead of a line of text.
        if (random() % 23 == 0) {
            std::uint32_t colour = 0x00305080 + (random() % 0x404040);
            for (int y = top; y < top + lineHeight - 2; ++y)
                for (int x = 40; x < width - 40; ++x) put(pixels, stride, x, y, colour);
            continue;
        }
        int x = 40;
        int lineEnd = width - 40 - int(random() % 400);
        while (x + glyphWidth < lineEnd) {
            int word = 2 + int(random() % 9);
            for (int g = 0; g < word && x + glyphWidth < lineEnd; ++g, x += glyphWidth + 1) {
                for (int gy = 0; gy < glyphHeight; ++gy)
                    for (int gx = 0; gx < glyphWidth; ++gx)
                        if (random() % 5 < 2) put(pixels, stride, x + gx, top + gy, 0x00202428);
            }
            x += glyphWidth;
        }
    }
}

class Drawer {
public:
    Drawer(const std::string& displayName, int width, int height) : width_(width), height_(height) {
        connection_ = xcb_connect(displayName.c_str(), nullptr);
        if (xcb_connection_has_error(connection_)) throw std::runtime_error("drawer cannot connect");
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        std::uint32_t values[] = {screen_->black_pixel, 1};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0, std::uint16_t(width),
                          std::uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(connection_, window_);
        gc_ = xcb_generate_id(connection_);
        xcb_create_gc(connection_, gc_, window_, 0, nullptr);
        attachDocument();
    }

    ~Drawer() {
        xcb_shm_detach(connection_, segment_);
        xcb_disconnect(connection_);
        shmdt(memory_);
    }

    void drawFrame(int index) {
        int offset = (index * scrollStep) % height_;
        xcb_shm_put_image(connection_, window_, gc_, std::uint16_t(width_), std::uint16_t(2 * height_), 0,
                          std::uint16_t(offset), std::uint16_t(width_), std::uint16_t(height_), 0, 0, 24,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment_, 0);
        // A box bouncing across the page, like a dragged window.
        int span = width_ - 320;
        int x = (index * 9) % (2 * span);
        if (x > span) x = 2 * span - x;
        std::uint32_t colour = 0x00C04020;
        xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &colour);
        xcb_rectangle_t box{std::int16_t(x), std::int16_t(height_ / 3), 320, 200};
        xcb_poly_fill_rectangle(connection_, window_, gc_, 1, &box);
        sync();
    }

private:
    void attachDocument() {
        std::size_t size = std::size_t(width_) * std::size_t(2 * height_) * 4;
        int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0) throw std::runtime_error("drawer cannot make shared memory");
        memory_ = static_cast<std::uint8_t*>(shmat(id, nullptr, 0));
        shmctl(id, IPC_RMID, nullptr);
        if (memory_ == reinterpret_cast<std::uint8_t*>(-1)) throw std::runtime_error("drawer cannot attach memory");
        paintDocument(memory_, width_, 2 * height_);
        segment_ = xcb_generate_id(connection_);
        xcb_shm_attach(connection_, segment_, std::uint32_t(id), 1);
        sync();
    }

    void sync() { free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

    int width_;
    int height_;
    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    xcb_window_t window_ = 0;
    xcb_gcontext_t gc_ = 0;
    xcb_shm_seg_t segment_ = 0;
    std::uint8_t* memory_ = nullptr;
};

volatile std::sig_atomic_t stopRequested = 0;

void addNanos(timespec& at, long nanos) {
    at.tv_nsec += nanos;
    while (at.tv_nsec >= 1'000'000'000) {
        at.tv_nsec -= 1'000'000'000;
        ++at.tv_sec;
    }
}

} // namespace

const char* description(Content content) { return content == Content::motion ? "motion" : "still"; }

std::string ContentDrawer::thisProgram() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) throw std::runtime_error("cannot find this program");
    return std::string(path, std::size_t(length));
}

ContentDrawer::ContentDrawer(const std::string& executable, const std::string& displayName, Content content,
                             int width, int height, int fps) {
    std::vector<std::string> args{executable,         "--draw", displayName, description(content),
                                  std::to_string(width), std::to_string(height), std::to_string(fps)};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, executable.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start the drawer");
}

ContentDrawer::~ContentDrawer() {
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

bool ContentDrawer::isDrawing() const {
    int status = 0;
    return waitpid(pid_, &status, WNOHANG) == 0;
}

int ContentDrawer::runInChild(int argc, char** argv) {
    if (argc < 7) return 2;
    std::signal(SIGTERM, [](int) { stopRequested = 1; });
    const std::string display = argv[2];
    const bool motion = std::strcmp(argv[3], "motion") == 0;
    const int width = std::atoi(argv[4]), height = std::atoi(argv[5]), fps = std::atoi(argv[6]);
    try {
        Drawer drawer(display, width, height);
        drawer.drawFrame(0);
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        for (int index = 1; !stopRequested; ++index) {
            addNanos(next, 1'000'000'000L / fps);
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            if (motion && !stopRequested) drawer.drawFrame(index);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "drawer: %s\n", error.what());
        return 1;
    }
    return 0;
}

} // namespace quillmoor::bench
