#include "platform/clipboard/ClipboardTypes.hpp"
#include "platform/clipboard_qt/X11Pasteboard.hpp"
#include "platform/clipboard_qt/tests/XcbSelectionOwner.hpp"
#include "platform/runtime/ManualClock.hpp"
#include "testing/ClipboardEnd.hpp"
#include "testing/MemoryBoard.hpp"
#include "testing/PrivateXServer.hpp"
#include "testing/qt/QtEvents.hpp"
#include "testing/RunCommand.hpp"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace quillmoor {
namespace {

using namespace std::chrono_literals;
using testing::ClipboardEnd;
using testing::MemoryBoard;
using testing::processUntil;
using testing::whileProcessing;

const std::string text(ClipboardTypes::plainText);
const std::string html(ClipboardTypes::html);
const std::string png(ClipboardTypes::png);
const std::string tiff(ClipboardTypes::tiff);

/// The tests' X server (a private one: the clipboard is one per server, and other tests run beside these) and
/// the QGuiApplication on it, made once for the whole binary.
class QtOnPrivateX : public ::testing::Environment {
public:
    void SetUp() override {
        server_ = std::make_unique<testing::PrivateXServer>();
        ::setenv("DISPLAY", server_->displayName().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        app_ = std::make_unique<QGuiApplication>(argc_, argv_);
    }
    void TearDown() override {
        app_.reset();
        server_.reset();
    }
    static std::string display() { return std::getenv("DISPLAY"); }

private:
    int argc_ = 1;
    char name_[19] = "clipboard_qt_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<testing::PrivateXServer> server_;
    std::unique_ptr<QGuiApplication> app_;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new QtOnPrivateX);

/// The main thread as an executor: work runs when the Qt event loop gets to it.
class QtMainQueue final : public Executor {
public:
    void post(std::function<void()> work) override {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
    }
};

/// Runs a shell command while the main thread keeps serving X (the command may read this program's
/// clipboard); returns its standard output.
std::string run(const std::string& command) {
    return whileProcessing([command] { return testing::runCommand(command).output; });
}

std::filesystem::path scratchFile(const std::string& name, const std::string& contents) {
    auto path = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    std::ofstream(path, std::ios::binary) << contents;
    return path;
}

/// `xclip` copies `contents` as `target`.
void xclipCopies(const std::string& contents, const std::string& target) {
    const auto file = scratchFile("clip", contents);
    run("xclip -selection clipboard -t '" + target + "' -i < " + file.string() + " >/dev/null 2>&1");
    std::filesystem::remove(file);
}

std::string xclipPastes(const std::string& target) {
    return run("xclip -selection clipboard -o -t '" + target + "' 2>/dev/null");
}

/// A real PNG of noise, too big to travel inline.
std::string noisePng(int side) {
    QImage image(side, side, QImage::Format_RGB32);
    std::mt19937 random(side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) image.setPixel(x, y, random() & 0xffffff);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

/// The host's bridge over the real X11 clipboard on the main thread, and a device with a board in memory.
class X11PasteboardTest : public ::testing::Test {
protected:
    void SetUp() override { ClipboardEnd::link(host, device); }
    void TearDown() override { ClipboardEnd::unlink(host, device); }

    void settle() {
        for (int round = 0; round < 3; ++round) {
            host.settle();
            device.settle();
        }
    }
    /// Waits for the clipboard's change notice after another program copied.
    void awaitChange(std::int64_t before) {
        ASSERT_TRUE(processUntil([&] { return board->changeCount() != before; }));
    }
    void pollHost() {
        mainQueue->post([bridge = host.bridge] { bridge->checkForChanges(); });
        settle();
    }
    void pollDevice() {
        runAndWait(*deviceQueue, [&] { device.bridge->checkForChanges(); });
        settle();
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<X11Pasteboard> board = std::make_shared<X11Pasteboard>(QGuiApplication::clipboard());
    std::shared_ptr<QtMainQueue> mainQueue = std::make_shared<QtMainQueue>();
    std::shared_ptr<MemoryBoard> deviceBoard = std::make_shared<MemoryBoard>();
    std::shared_ptr<SerialQueue> deviceQueue = std::make_shared<SerialQueue>("device main");
    ClipboardEnd host{StreamIDs::Side::host, board, mainQueue, clock, [this] {
                          bool drained = false;
                          mainQueue->post([&] { drained = true; });
                          EXPECT_TRUE(processUntil([&] { return drained; })) << "the main queue never ran";
                      }};
    ClipboardEnd device{StreamIDs::Side::client, deviceBoard, deviceQueue, clock};
};

TEST_F(X11PasteboardTest, TextCopiedWithXclipReachesThePeersOfferOnTheNextPoll) {
    EXPECT_FALSE(board->readingNeedsPermission());
    host.bridge->start(ClipboardBridge::hostPollInterval);
    settle();
    const auto before = board->changeCount();
    xclipCopies("hello from X", "UTF8_STRING");
    awaitChange(before);
    clock->advance(500ms);
    settle();
    const auto offers = host.offers();
    ASSERT_FALSE(offers.empty());
    EXPECT_EQ(offers.back().items, (std::vector<ClipboardOffer::Item>{{{text, 12, bytes("hello from X")}}}));
    EXPECT_EQ(deviceBoard->paste(0, text), bytes("hello from X"));
}

TEST_F(X11PasteboardTest, APeersOfferIsWhatOtherProgramsPasteAndCarriesTheOriginMarker) {
    deviceBoard->set({{{text, bytes("from the device")}, {html, bytes("<p>from the device</p>")}}});
    pollDevice();
    ASSERT_EQ(device.offers().size(), 1u);

    const std::string targets = xclipPastes("TARGETS");
    for (const char* target : {"com.veltar.quillmoor.origin", "text/plain;charset=utf-8", "UTF8_STRING", "text/html"})
        EXPECT_NE(targets.find(target), std::string::npos) << target << " in\n" << targets;
    EXPECT_EQ(xclipPastes("UTF8_STRING"), "from the device");
    EXPECT_EQ(xclipPastes("text/plain;charset=utf-8"), "from the device");
    EXPECT_EQ(xclipPastes("text/html"), "<p>from the device</p>");

    pollHost();
    EXPECT_TRUE(host.offers().empty()) << "the device's clipboard is not offered back";
    EXPECT_EQ(board->snapshot(), std::nullopt) << "content carrying the origin marker is never shared";
}

TEST_F(X11PasteboardTest, OnlySharedTypesOfContentNobodyConcealedAreOffered) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> targets;
        std::vector<std::string> offered;
    };
    const std::vector<Case> cases{
        {"text and html in offer order", {{"text/html", "<i>v</i>"}, {"UTF8_STRING", "visible"}}, {text, html}},
        {"a private type beside text", {{"UTF8_STRING", "visible"}, {"application/x-private", "p"}}, {text}},
        {"only private types", {{"application/x-private", "p"}}, {}},
        {"PNG wins over TIFF", {{"image/tiff", "II*"}, {"image/png", "\x89PNG"}}, {png}},
        {"TIFF alone", {{"image/tiff", "II*"}}, {tiff}},
        {"concealed", {{"UTF8_STRING", "pw"}, {"org.nspasteboard.ConcealedType", ""}}, {}},
        {"transient", {{"UTF8_STRING", "pw"}, {"org.nspasteboard.TransientType", ""}}, {}},
        {"generated", {{"UTF8_STRING", "pw"}, {"org.nspasteboard.AutoGeneratedType", ""}}, {}},
        {"a password manager's own type", {{"UTF8_STRING", "pw"}, {"com.agilebits.onepassword", ""}}, {}},
        {"a password manager's secret hint", {{"UTF8_STRING", "pw"}, {"x-kde-passwordManagerHint", "secret"}}, {}},
        {"a hint of another value", {{"UTF8_STRING", "v"}, {"x-kde-passwordManagerHint", "other"}}, {text}},
        {"written by this program", {{"UTF8_STRING", "v"}, {"com.veltar.quillmoor.origin", ""}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::int64_t held = 0;
        {
            const auto before = board->changeCount();
            testing::XcbSelectionOwner owner(QtOnPrivateX::display(), c.targets);
            awaitChange(before);
            const auto snapshot = board->snapshot();
            std::vector<std::string> types;
            if (snapshot) {
                ASSERT_EQ(snapshot->size(), 1u);
                for (const auto& entry : snapshot->front()) {
                    types.push_back(entry.type);
                    EXPECT_TRUE(entry.data && !entry.data->empty()) << "every representation carries its data";
                }
            }
            EXPECT_EQ(types, c.offered);
            held = board->changeCount();
        }
        // The owner's leaving is a change too: its notice must not pass for the next case's copy.
        awaitChange(held);
    }
}

TEST_F(X11PasteboardTest, ConcealedContentMakesNoOffer) {
    host.bridge->start(ClipboardBridge::hostPollInterval);
    settle();
    const auto offersBefore = host.offers().size();
    const auto before = board->changeCount();
    testing::XcbSelectionOwner owner(QtOnPrivateX::display(),
                                     {{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}});
    awaitChange(before);
    clock->advance(1s);
    settle();
    EXPECT_EQ(host.offers().size(), offersBefore);
}

TEST_F(X11PasteboardTest, APngImageRoundTripsThroughTheClipboard) {
    const std::string fromX = noisePng(300);
    ASSERT_GT(static_cast<std::int64_t>(fromX.size()), ClipboardTypes::inlineBudget);
    const auto before = board->changeCount();
    xclipCopies(fromX, "image/png");
    awaitChange(before);
    pollHost();
    ASSERT_FALSE(host.offers().empty());
    const auto offer = host.offers().back();
    ASSERT_EQ(offer.items.size(), 1u);
    EXPECT_EQ(offer.items[0], (ClipboardOffer::Item{{png, static_cast<std::int64_t>(fromX.size()), std::nullopt}}));
    EXPECT_EQ(whileProcessing([&] { return deviceBoard->paste(0, png); }), bytes(fromX));

    const std::string fromDevice = noisePng(301);
    deviceBoard->set({{{png, bytes(fromDevice)}}});
    pollDevice();
    const std::string readBack = xclipPastes("image/png");
    EXPECT_EQ(readBack.size(), fromDevice.size());
    EXPECT_TRUE(readBack == fromDevice) << "xclip reads the image fetched from the device";
    EXPECT_EQ(QImage::fromData(QByteArray::fromStdString(readBack), "PNG").size(), QSize(301, 301));
    EXPECT_EQ(host.requests().size(), 1u) << "fetched once, when xclip asked for it";
}

TEST_F(X11PasteboardTest, TheFirstItemThisClipboardCanHoldStandsForTheOffer) {
    const std::string image = noisePng(302);
    deviceBoard->set({{{"com.example.private", bytes("p")}}, {{png, bytes(image)}}});
    pollDevice();
    ASSERT_EQ(device.offers().size(), 1u);
    const std::string targets = xclipPastes("TARGETS");
    EXPECT_EQ(targets.find("com.example.private"), std::string::npos) << "a type with no MIME form is not written";
    EXPECT_TRUE(xclipPastes("image/png") == image);
    const auto requests = host.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].item, 1) << "promised data is asked for by the item's place in the offer";

    deviceBoard->set({{{"com.example.private", bytes("p")}}});
    pollDevice();
    EXPECT_EQ(xclipPastes("TARGETS").find("text/plain"), std::string::npos);
    EXPECT_NE(xclipPastes("TARGETS").find("com.veltar.quillmoor.origin"), std::string::npos)
        << "the clipboard still changes hands, to content marked as this program's";
}

} // namespace
} // namespace quillmoor
