#include "Vantory_Server/model/QtMainExecutor.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QThread>

namespace quillmoor {

std::shared_ptr<QtMainExecutor> QtMainExecutor::make(std::shared_ptr<Clock> clock) {
    return std::shared_ptr<QtMainExecutor>(new QtMainExecutor(std::move(clock)));
}

QtMainExecutor::QtMainExecutor(std::shared_ptr<Clock> clock) : clock_(std::move(clock)), receiver_(new QObject) {}

QtMainExecutor::~QtMainExecutor() {
    std::lock_guard guard(receiverLock_);
    // The last holder may be a timer thread; the receiver must go on its own thread.
    if (receiver_->thread() == QThread::currentThread())
        delete receiver_;
    else
        receiver_->deleteLater();
    receiver_ = nullptr;
}

void QtMainExecutor::post(std::function<void()> work) {
    std::lock_guard guard(receiverLock_);
    if (receiver_) QMetaObject::invokeMethod(receiver_, std::move(work), Qt::QueuedConnection);
}

TimerHandle QtMainExecutor::postAfter(Clock::Duration delay, std::function<void()> work) {
    const TimerHandle handle = TimerHandle::make();
    clock_->schedule(delay, [weak = weak_from_this(), handle, work = std::move(work)]() mutable {
        const auto self = weak.lock();
        if (!self || handle.isCancelled()) return;
        self->post([handle, work = std::move(work)] {
            if (!handle.isCancelled()) work();
        });
    });
    return handle;
}

TimerHandle QtMainExecutor::repeating(Clock::Duration interval, std::function<void()> work) {
    const TimerHandle handle = TimerHandle::make();
    scheduleRepeat(interval, handle, std::make_shared<std::function<void()>>(std::move(work)));
    return handle;
}

void QtMainExecutor::scheduleRepeat(Clock::Duration interval, TimerHandle handle,
                                    std::shared_ptr<std::function<void()>> work) {
    clock_->schedule(interval, [weak = weak_from_this(), interval, handle, work] {
        const auto self = weak.lock();
        if (!self || handle.isCancelled()) return;
        // The next tick is armed before this one runs, so a slow tick does not stretch the interval.
        self->scheduleRepeat(interval, handle, work);
        self->post([handle, work] {
            if (!handle.isCancelled()) (*work)();
        });
    });
}

void QtMainExecutor::runPosted() {
    QObject* receiver;
    {
        std::lock_guard guard(receiverLock_);
        receiver = receiver_;
    }
    // Outside the lock: the work may post more.
    if (receiver) QCoreApplication::sendPostedEvents(receiver, QEvent::MetaCall);
}

bool QtMainExecutor::isMainThread() const {
    std::lock_guard guard(receiverLock_);
    return receiver_ && receiver_->thread() == QThread::currentThread();
}

} // namespace quillmoor
