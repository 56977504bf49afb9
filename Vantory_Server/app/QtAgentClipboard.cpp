#include "Vantory_Server/app/QtAgentClipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>

#include <future>
#include <memory>

namespace quillmoor {

namespace {

// Runs `work` on the main thread (at once when already there) and gives its result, or none when the main
// thread did not get to it in time.
template <class Result, class Work>
std::optional<Result> onMainThread(Work work) {
    auto* application = QCoreApplication::instance();
    if (!application) return std::nullopt;
    if (QThread::currentThread() == application->thread()) return work();
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    QMetaObject::invokeMethod(application, [promise, work] { promise->set_value(work()); }, Qt::QueuedConnection);
    if (future.wait_for(QtAgentClipboard::mainThreadWait) != std::future_status::ready) return std::nullopt;
    return future.get();
}

} // namespace

std::optional<std::string> QtAgentClipboard::text() {
    const auto text = onMainThread<std::optional<std::string>>([]() -> std::optional<std::string> {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        if (!data || !data->hasText()) return std::nullopt;
        return data->text().toStdString();
    });
    return text ? *text : std::nullopt;
}

void QtAgentClipboard::setText(const std::string& text) {
    onMainThread<bool>([text] {
        QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
        return true;
    });
}

} // namespace quillmoor
