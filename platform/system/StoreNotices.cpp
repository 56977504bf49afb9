#include "platform/system/StoreNotices.hpp"

#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>

namespace quillmoor {

namespace {

constexpr std::size_t waitingLines = 32;

struct NoticeBoard {
    std::mutex lock;
    std::shared_ptr<StoreNotices::Listener> listener;
    std::uint64_t ticket = 0;
    std::deque<std::string> waiting;
};

NoticeBoard& noticeBoard() {
    static NoticeBoard board;
    return board;
}

} // namespace

void StoreNotices::post(const std::string& line) {
    NoticeBoard& board = noticeBoard();
    std::shared_ptr<Listener> listener;
    {
        std::lock_guard guard(board.lock);
        listener = board.listener;
        if (!listener) {
            board.waiting.push_back(line);
            if (board.waiting.size() > waitingLines) board.waiting.pop_front();
        }
    }
    if (listener) return (*listener)(line);
    std::fprintf(stderr, "%s\n", line.c_str());
}

std::uint64_t StoreNotices::listen(Listener listener) {
    NoticeBoard& board = noticeBoard();
    auto shared = std::make_shared<Listener>(std::move(listener));
    std::deque<std::string> waiting;
    std::uint64_t ticket = 0;
    {
        std::lock_guard guard(board.lock);
        board.listener = shared;
        ticket = ++board.ticket;
        waiting.swap(board.waiting);
    }
    for (const std::string& line : waiting)
        (*shared)(line);
    return ticket;
}

void StoreNotices::stopListening(std::uint64_t ticket) {
    NoticeBoard& board = noticeBoard();
    std::lock_guard guard(board.lock);
    if (board.ticket == ticket) board.listener.reset();
}

} // namespace quillmoor
