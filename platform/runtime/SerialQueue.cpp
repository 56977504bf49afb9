#include "platform/runtime/SerialQueue.hpp"

#include "platform/runtime/AsioStrand.hpp"
#include "platform/runtime/WorkerPool.hpp"

#include <asio/post.hpp>

#include <cstdio>
#include <cstdlib>

namespace quillmoor {

SerialQueue::SerialQueue(std::string label) : SerialQueue(std::move(label), WorkerPool::shared()) {}

SerialQueue::SerialQueue(std::string label, WorkerPool& pool)
    : impl_(std::make_shared<Impl>(Impl{std::move(label), asio::make_strand(pool.context())})) {}

void SerialQueue::post(std::function<void()> work) { asio::post(impl_->strand, std::move(work)); }

bool SerialQueue::isCurrent() const { return impl_->strand.running_in_this_thread(); }

const std::string& SerialQueue::label() const { return impl_->label; }

void SerialQueue::offQueue() const {
    std::fprintf(stderr, "%s: a method that belongs to this queue ran off it\n", impl_->label.c_str());
    std::abort();
}

} // namespace quillmoor
