#pragma once

#include <functional>
#include <memory>

namespace quillmoor {

/// The long-lived threads whose heaps the heap trimmer has give back their free tops.
/// glibc gives each thread that allocates a heap of its own and shrinks it only as that heap frees a large block
/// while its top is over the trim threshold, which `malloc_trim` does not change. So the heap of a thread that
/// went idle after moving large buffers (a file copy's chunks, a batch of datagrams) kept its free top for good:
/// fifty copies at once left hundreds of MiB resident after they ended. Owners of such threads list them here.
class ThreadHeaps {
public:
    /// Runs the work it is given once on each of the owner's threads; it must not wait for that work.
    using OnEachThread = std::function<void(std::function<void()>)>;

    /// Keeps an owner's threads listed while it lives.
    class Listing {
    public:
        explicit Listing(OnEachThread onEachThread);
        ~Listing();
        Listing(const Listing&) = delete;
        Listing& operator=(const Listing&) = delete;

    private:
        friend class ThreadHeaps;
        OnEachThread onEachThread_;
    };

    /// Runs `work` once on each listed thread; returns at once.
    static void runOnEach(const std::function<void()>& work);
};

} // namespace quillmoor
