// The main window over a real host model: the sidebar, the pairing page's cards and the device rows in each
// state, and what their controls do.

#include "Vantory_Server/ui/Banner.hpp"
#include "Vantory_Server/ui/CodeCard.hpp"
#include "Vantory_Server/ui/DeviceRow.hpp"
#include "Vantory_Server/ui/ElidedLabel.hpp"
#include "Vantory_Server/ui/InfoRow.hpp"
#include "Vantory_Server/ui/MainWindow.hpp"
#include "Vantory_Server/ui/OutlineButton.hpp"
#include "Vantory_Server/ui/PairPage.hpp"
#include "Vantory_Server/ui/PairingTexts.hpp"
#include "Vantory_Server/ui/PairedDevicesCard.hpp"
#include "Vantory_Server/ui/PermissionRow.hpp"
#include "Vantory_Server/ui/QRCodeView.hpp"
#include "Vantory_Server/ui/ShrinkingLabel.hpp"
#include "Vantory_Server/ui/StatusDot.hpp"
#include "Vantory_Server/ui/SwitchToggle.hpp"
#include "Vantory_Server/ui/tests/UiTestSupport.hpp"
#include "Vantory_Server/ui/tests/WindowFixture.hpp"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <climits>
#include <set>

namespace quillmoor::test {
namespace {

using testing::ScriptedInterfaces;

class MainWindowTest : public WindowFixture {
protected:
    std::unique_ptr<MainWindow> makeWindow() {
        return std::make_unique<MainWindow>(
            *model,
            PermissionRequests{[this](Permission permission) {
                                   requested.push_back(permission);
                                   asked.insert(permission);
                               },
                               [this](Permission permission) { return asked.count(permission) > 0; }},
            pinnedClock());
    }

    /// Gives the computer `addresses` and waits for the model to pick them up.
    void setAddresses(std::vector<InterfaceAddress> addresses) {
        const std::size_t count = addresses.size();
        interfaces->setAddresses(std::move(addresses));
        model->refreshPermissionsAndAddresses();
        ASSERT_TRUE(testing::processUntil([&] { return model->addresses().size() == count; }));
    }

    std::vector<Permission> requested;
    std::set<Permission> asked;
};

QStringList infoRows(const QWidget& window) {
    QStringList rows;
    for (InfoRow* row : children<InfoRow>(window, "infoRow"))
        rows << child<QLabel>(*row, "infoLabel")->text() + QStringLiteral("=") +
                    child<ElidedLabel>(*row, "infoValue")->fullText();
    return rows;
}

TEST_F(MainWindowTest, GrabsTheWindowStoppedRunningWithDevicesAndFailed) {
    start();
    setAddresses({ScriptedInterfaces::ipv4("en0", "192.168.1.20")});
    auto window = makeWindow();
    EXPECT_EQ(window->size(), MainWindow::windowSize);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Vantory Server"));
    saveGrab(*window, QStringLiteral("main-window-stopped"));
    EXPECT_FALSE(child<Banner>(*window, "failureBanner")->isVisible());

    const PairedClient phone = pair("Anna’s iPhone", ago(7'200));
    const PairedClient tablet = pair("Studio iPad");
    Access::setPairedClients(*model, {phone, tablet});
    Access::setEnabled(*model, true);
    Access::setStatus(*model, HostStatus::running());
    Access::setPairingCode(*model, "7QK2M9XD4PRT", later(154));
    Access::setViewers(*model, {viewerOf(tablet, SessionPurpose::display, ago(1'500), "iPadOS")});
    saveGrab(*window, QStringLiteral("main-window-running"));
    EXPECT_EQ(child<QLabel>(*window, "deviceCount")->text(), QStringLiteral("2 devices"));
    EXPECT_EQ(children<DeviceRow>(*window, "deviceRow").size(), 2u);
    EXPECT_EQ(child<ShrinkingLabel>(*window, "pairingCode")->fullText(), QStringLiteral("7QK2 M9XD 4PRT"));

    Access::setViewers(*model, {});
    Access::setPairingCode(*model, std::nullopt, std::nullopt);
    const std::string failure = "Port 7377 is already in use by another program.";
    Access::setStatus(*model, HostStatus::failed(failure));
    saveGrab(*window, QStringLiteral("main-window-failed"));
    auto* banner = child<Banner>(*window, "failureBanner");
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->detail(), QString::fromStdString(failure));
    EXPECT_TRUE(child<QPushButton>(*window, "showPairingCode")->isEnabled()) << "a failed server may try again";
}

// At the window's own size the page's subtitle needs two lines; they break evenly, with no word alone on the
// last. Read off what is drawn: the ink of each line of text.
TEST_F(MainWindowTest, ThePagesSubtitleLeavesNoWordAloneOnItsLastLine) {
    start();
    auto window = makeWindow();
    const QImage drawn = grabOf(*window);
    auto* subtitle = child<QLabel>(*window, "pairExplanation");
    const QRect area(subtitle->mapTo(window.get(), QPoint(0, 0)), subtitle->size());
    const QColor paper = drawn.pixelColor(area.topLeft());
    auto inked = [&](int x, int y) { return std::abs(drawn.pixelColor(x, y).lightness() - paper.lightness()) > 60; };
    struct Line {
        int left = INT_MAX, right = -1;
    };
    std::vector<Line> lines;
    bool inLine = false;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        Line row;
        for (int x = area.left(); x <= area.right(); ++x)
            if (inked(x, y)) row = {std::min(row.left, x), std::max(row.right, x)};
        if (row.right < 0) {
            inLine = false;
            continue;
        }
        if (!inLine) lines.emplace_back();
        inLine = true;
        lines.back() = {std::min(lines.back().left, row.left), std::max(lines.back().right, row.right)};
    }
    ASSERT_FALSE(lines.empty());
    saveGrab(*subtitle, QStringLiteral("main-window-subtitle"));
    if (lines.size() == 1) return;
    const int first = lines.front().right - lines.front().left;
    const int last = lines.back().right - lines.back().left;
    EXPECT_GT(last * 5, first * 2) << "the last line is " << last << " wide beside " << first;
}

TEST_F(MainWindowTest, SidebarStatusFollowsTheServerAndNamesThePort) {
    start();
    HostConfiguration configuration = model->configuration();
    configuration.port = 7377;
    model->setConfiguration(configuration);
    auto window = makeWindow();
    auto* dot = child<StatusDot>(*window, "statusDot");
    auto* text = child<ElidedLabel>(*window, "statusText");
    auto* banner = child<Banner>(*window, "failureBanner");
    struct Case {
        HostStatus status;
        QString text;
        Tint dot;
        bool banner;
    };
    const std::vector<Case> cases{
        {HostStatus::stopped(), QStringLiteral("Off · devices cannot connect"), Tint::secondary, false},
        {HostStatus::starting(), QStringLiteral("Starting on port 7377…"), Tint::secondary, false},
        {HostStatus::running(), QStringLiteral("Listening on port 7377"), Tint::positive, false},
        {HostStatus::failed("no socket"), QStringLiteral("Could not start"), Tint::negative, true},
    };
    for (const Case& c : cases) {
        Access::setStatus(*model, c.status);
        grabOf(*window);
        EXPECT_EQ(text->fullText(), c.text);
        EXPECT_EQ(dot->tint(), c.dot) << c.text.toStdString();
        EXPECT_EQ(text->property("tint").toString(), tintName(Tint::secondary)) << "only the dot has colour";
        EXPECT_EQ(banner->isVisible(), c.banner) << c.text.toStdString();
    }
    // The program's own version, as the build names it.
    EXPECT_EQ(child<QLabel>(*window, "subtitle")->text(), QStringLiteral("Server · v" QUILLMOOR_VERSION));

    auto* toggle = children<SwitchToggle>(*window, "acceptConnections").front();
    Access::setEnabled(*model, true);
    EXPECT_TRUE(toggle->isChecked());
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(model->isEnabled());
}

TEST_F(MainWindowTest, SidebarListsEveryAddressOrNoNetwork) {
    start();
    auto window = makeWindow();
    grabOf(*window);
    const QString host = QStringLiteral("Hostname=") + QString::fromStdString(model->hostName());
    EXPECT_EQ(infoRows(*window), (QStringList{QStringLiteral("Address=No network"), host}));
    EXPECT_EQ(child<ElidedLabel>(*window, "computerName")->fullText(), QStringLiteral("Anna’s Mac"));

    setAddresses({ScriptedInterfaces::ipv4("en0", "192.168.1.20"), ScriptedInterfaces::ipv4("en0", "10.0.0.5")});
    QStringList expected;
    for (const NetworkAddress& address : model->addresses())
        expected << QString::fromStdString(address.interfaceName + "=" + address.address);
    expected << host;
    EXPECT_EQ(infoRows(*window), expected);
    EXPECT_EQ(expected.size(), 3);
}

TEST_F(MainWindowTest, PermissionRowsShowTheModelsGrantsAndAskThroughTheRequest) {
    start();
    auto window = makeWindow();
    grabOf(*window);
    auto* screen = child<PermissionRow>(*window, "permissionRow.screenRecording");
    auto* disk = child<PermissionRow>(*window, "permissionRow.fullDiskAccess");
    EXPECT_FALSE(child<QWidget>(*screen, "allow")->isVisible()) << "screen recording is granted";
    EXPECT_TRUE(child<QWidget>(*screen, "allowed")->isVisible());
    EXPECT_TRUE(child<QWidget>(*disk, "allow")->isVisible());
    EXPECT_TRUE(child<QWidget>(*disk, "optional")->isVisible());
    EXPECT_FALSE(child<QWidget>(*disk, "hint")->isVisible()) << "never asked for";

    QTest::mouseClick(child<QPushButton>(*disk, "allow"), Qt::LeftButton);
    EXPECT_EQ(requested, std::vector<Permission>{Permission::fullDiskAccess});
    EXPECT_TRUE(child<QWidget>(*disk, "hint")->isVisible()) << "asked before and still missing";
    saveGrab(*window, QStringLiteral("main-window-permission-hint"));
}

TEST_F(MainWindowTest, CodeCardShowsTheCodeOnlyWithAnExpiryAndCountsDown) {
    start();
    CodeCard card(*model, pinnedClock());
    card.resize(640, card.sizeHint().height());
    auto* showCode = child<QPushButton>(card, "showPairingCode");
    auto* code = child<ShrinkingLabel>(card, "pairingCode");
    auto* countdown = child<QLabel>(card, "countdown");
    struct Case {
        const char* name;
        HostStatus status;
        std::optional<std::string> code;
        std::optional<double> expiresIn;
        const char* countdown;  // null: the explanation and "Show pairing code" instead
        bool showEnabled;
    };
    const std::vector<Case> cases{
        {"no-code", HostStatus::stopped(), {}, {}, nullptr, true},
        {"starting", HostStatus::starting(), {}, {}, nullptr, false},
        {"code-without-expiry", HostStatus::running(), "7QK2M9XD4PRT", {}, nullptr, true},
        {"counting", HostStatus::running(), "7QK2M9XD4PRT", 179.6, "Expires in 3:00", true},
        {"expired", HostStatus::running(), "7QK2M9XD4PRT", -3, "Expires in 0:00", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Access::setStatus(*model, c.status);
        std::optional<Date> expires;
        if (c.expiresIn) expires = later(*c.expiresIn);
        Access::setPairingCode(*model, c.code, expires);
        saveGrab(card, QStringLiteral("code-card-") + QString::fromLatin1(c.name));
        EXPECT_EQ(code->isVisible(), c.countdown != nullptr);
        EXPECT_EQ(showCode->isVisible(), c.countdown == nullptr);
        EXPECT_EQ(child<QLabel>(card, "codeExplanation")->text(),
                  QStringLiteral("Each code pairs one device and lasts 3 minutes."));
        if (c.countdown) {
            EXPECT_EQ(countdown->text(), QString::fromUtf8(c.countdown));
            EXPECT_EQ(code->fullText(), QStringLiteral("7QK2 M9XD 4PRT"));
            EXPECT_TRUE(child<OutlineButton>(card, "newCode")->isEnabled()) << "never disabled";
        } else {
            EXPECT_EQ(showCode->isEnabled(), c.showEnabled);
        }
    }
}

TEST_F(MainWindowTest, ShowPairingCodeStartsTheServerAndShowsItsCode) {
    start();
    CodeCard card(*model, pinnedClock());
    card.resize(640, card.sizeHint().height());
    grabOf(card);
    QTest::mouseClick(child<QPushButton>(card, "showPairingCode"), Qt::LeftButton);
    EXPECT_EQ(model->status(), HostStatus::running());
    ASSERT_TRUE(model->pairingCode());
    EXPECT_TRUE(child<ShrinkingLabel>(card, "pairingCode")->isVisible());
    EXPECT_EQ(child<ShrinkingLabel>(card, "pairingCode")->fullText(), pairingCodeText(*model->pairingCode()));
    EXPECT_TRUE(child<QRCodeView>(card, "qrCode")->showsCode());
}

// By keyboard and screen reader: the window opens with the keyboard on "Show pairing code", also when it opens
// while the server starts and the button cannot take it yet, so that Space shows a code; once the person moves
// the keyboard it stays where they put it. A screen reader walking the window finds the QR code by its name.
TEST_F(MainWindowTest, TheKeyboardStartsOnShowPairingCodeAndAScreenReaderNamesTheQRCode) {
    start();
    Access::setStatus(*model, HostStatus::starting());
    auto window = makeWindow();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto* showCode = child<QPushButton>(*window, "showPairingCode");
    EXPECT_FALSE(showCode->isEnabled());
    Access::setStatus(*model, HostStatus::stopped());
    ASSERT_EQ(QApplication::focusWidget(), showCode);

    QTest::keyClick(showCode, Qt::Key_Tab);
    QWidget* chosen = QApplication::focusWidget();
    EXPECT_NE(chosen, showCode);
    Access::setStatus(*model, HostStatus::running());
    EXPECT_EQ(QApplication::focusWidget(), chosen) << "the keyboard stays where the person put it";
    QTest::keyClick(chosen, Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), showCode);
    QTest::keyClick(showCode, Qt::Key_Space);
    ASSERT_TRUE(testing::processUntil([&] { return model->pairingCode().has_value(); }));

    const auto elements = accessibleElements(*window);
    const auto named = std::find_if(elements.begin(), elements.end(), [](QAccessibleInterface* element) {
        return element->text(QAccessible::Name) == QStringLiteral("Pairing QR code");
    });
    ASSERT_NE(named, elements.end()) << "no element is named \"Pairing QR code\"";
    EXPECT_EQ((*named)->object(), child<QRCodeView>(*window, "qrCode"));
    EXPECT_TRUE(child<QRCodeView>(*window, "qrCode")->showsCode());
}

// A screen reader hears what each picture of the window is and whom each device's button acts on: the QR code
// is an image, the clock and the check marks are named by what they mean, and no two buttons sound alike.
TEST_F(MainWindowTest, AScreenReaderHearsWhatEachPictureIsAndWhomEachButtonActsOn) {
    start();
    const PairedClient phone = pair("Anna’s iPhone");
    const PairedClient tablet = pair("Studio iPad");
    Access::setPairedClients(*model, {phone, tablet});
    Access::setViewers(*model, {viewerOf(tablet, SessionPurpose::terminal, ago(60), "iPadOS")});
    Access::setEnabled(*model, true);
    Access::setStatus(*model, HostStatus::running());
    Access::setPairingCode(*model, "7QK2M9XD4PRT", later(120));
    auto window = makeWindow();
    saveGrab(*window, QStringLiteral("main-window-code-and-devices"));

    std::multiset<std::string> pictures, buttons;
    QAccessibleInterface* qrCode = nullptr;
    for (QAccessibleInterface* element : accessibleElements(*window)) {
        if (element->state().invisible) continue;
        if (element->object() == child<QRCodeView>(*window, "qrCode")) qrCode = element;
        const std::string name = element->text(QAccessible::Name).toStdString();
        if (element->role() == QAccessible::Graphic) pictures.insert(name);
        if (element->role() == QAccessible::Button) buttons.insert(name);
    }
    ASSERT_NE(qrCode, nullptr);
    EXPECT_EQ(qrCode->role(), QAccessible::Graphic);
    // Screen Recording and Accessibility are allowed, Full Disk Access is not.
    EXPECT_EQ(pictures, (std::multiset<std::string>{"Pairing QR code", "Time left", "Allowed", "Allowed"}));
    EXPECT_EQ(buttons.count("Remove Anna’s iPhone"), 1u) << ::testing::PrintToString(buttons);
    EXPECT_EQ(buttons.count("End session with Studio iPad"), 1u) << ::testing::PrintToString(buttons);
    for (const std::string& name : buttons) EXPECT_EQ(buttons.count(name), 1u) << name;
}

// Tab goes round the window stopping only at things a screen reader can name: no scroll area of the sidebar or
// of the device list takes a stop of its own, and every device's button is reached.
TEST_F(MainWindowTest, TabStopsOnlyAtNamedControls) {
    start();
    for (int i = 1; i <= 8; ++i) pair("Device " + std::to_string(i));
    Access::setPairedClients(*model, pairedClients->clients());
    Access::setStatus(*model, HostStatus::running());
    Access::setPairingCode(*model, "7QK2M9XD4PRT", later(120));
    auto window = makeWindow();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    QWidget* first = QApplication::focusWidget();
    ASSERT_NE(first, nullptr);
    std::vector<std::string> stops;
    QWidget* focused = first;
    do {
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(focused);
        const std::string name = element->text(QAccessible::Name).toStdString();
        stops.push_back(name);
        EXPECT_FALSE(name.empty()) << "an unnamed stop: " << focused->metaObject()->className() << " "
                                   << focused->objectName().toStdString();
        EXPECT_EQ(dynamic_cast<QAbstractScrollArea*>(focused), nullptr) << "a scroll area is a stop: " << name;
        QTest::keyClick(focused, Qt::Key_Tab);
        focused = QApplication::focusWidget();
    } while (focused != first && stops.size() < 60);
    EXPECT_EQ(focused, first) << "Tab goes round: " << ::testing::PrintToString(stops);
    for (int i = 1; i <= 8; ++i) {
        const std::string remove = "Remove Device " + std::to_string(i);
        EXPECT_EQ(std::count(stops.begin(), stops.end(), remove), 1) << remove;
    }
}

TEST_F(MainWindowTest, AddressIsTextUntilThereAreTwoThenAPickerThatChoosesTheQRCodesAddress) {
    start();
    CodeCard card(*model, pinnedClock());
    card.resize(640, card.sizeHint().height());
    grabOf(card);
    auto* text = child<ElidedLabel>(card, "addressText");
    auto* picker = child<QComboBox>(card, "addressPicker");
    EXPECT_TRUE(text->isVisible());
    EXPECT_FALSE(picker->isVisible());
    EXPECT_EQ(text->fullText(), QString::fromStdString(model->hostName())) << "no address: the host name";

    setAddresses({ScriptedInterfaces::ipv4("en0", "192.168.1.20")});
    EXPECT_EQ(text->fullText(), QStringLiteral("192.168.1.20"));
    EXPECT_FALSE(picker->isVisible());

    model->setPairingAddress("172.16.0.9");
    setAddresses({ScriptedInterfaces::ipv4("en0", "192.168.1.20"), ScriptedInterfaces::ipv4("en0", "10.0.0.5")});
    EXPECT_FALSE(text->isVisible());
    EXPECT_TRUE(picker->isVisible());
    ASSERT_EQ(picker->count(), 2);
    const NetworkAddress first = model->addresses()[0];
    const NetworkAddress second = model->addresses()[1];
    EXPECT_EQ(picker->itemText(0), QString::fromStdString(first.address + "  ·  " + first.interfaceName));
    EXPECT_EQ(picker->currentIndex(), 0) << "a saved address that is gone shows the first current one";
    EXPECT_EQ(picker->toolTip(), QStringLiteral("The address the QR code gives the device"));

    Access::setPairingCode(*model, "7QK2M9XD4PRT", later(100));
    picker->setCurrentIndex(1);
    Q_EMIT picker->activated(1);
    EXPECT_EQ(model->pairingAddress(), second.address);
    EXPECT_EQ(model->effectivePairingAddress(), second.address);
    EXPECT_NE(model->pairingURL()->find("host=" + second.address), std::string::npos);
    saveGrab(card, QStringLiteral("code-card-address-picker"));
}

TEST_F(MainWindowTest, TheQRCodeReadsBackToExactlyThePairingURL) {
    start();
    setAddresses({ScriptedInterfaces::ipv4("en0", "192.168.1.20")});
    Access::setPairingCode(*model, "7QK2M9XD4PRT", later(100));
    CodeCard card(*model, pinnedClock());
    card.resize(640, card.sizeHint().height());
    grabOf(card);
    auto* view = child<QRCodeView>(card, "qrCode");
    ASSERT_TRUE(view->showsCode());
    const std::filesystem::path file = screenshotFolder() / "code-card-qr.png";
    ASSERT_TRUE(view->grab().save(QString::fromStdString(file.string()), "PNG"));
    const DecodedQRCode decoded = decodeQRCode(file);
    ASSERT_EQ(decoded.status, 0) << file;
    ASSERT_TRUE(model->pairingURL());
    EXPECT_EQ(decoded.text, *model->pairingURL());
    EXPECT_NE(decoded.text.find("name=Anna%E2%80%99s%20Mac"), std::string::npos) << decoded.text;
}

struct RowCase {
    const char* name;
    std::optional<SessionPurpose> purpose;
    QString status;
    QString button;
};

TEST_F(MainWindowTest, DeviceRowsTellWhatEachDeviceDoesAndTheCountFollows) {
    start();
    PairedDevicesCard card(*model, pinnedClock());
    card.resize(640, 400);
    grabOf(card);
    EXPECT_EQ(child<QLabel>(card, "deviceCount")->text(), QStringLiteral("0 devices"));
    EXPECT_TRUE(child<QLabel>(card, "noDevices")->isVisible());
    EXPECT_FALSE(child<QWidget>(card, "deviceList")->isVisible());

    const PairedClient phone = pair("Anna’s iPhone");
    Access::setPairedClients(*model, {phone});
    EXPECT_EQ(child<QLabel>(card, "deviceCount")->text(), QStringLiteral("1 device"));
    EXPECT_FALSE(child<QLabel>(card, "noDevices")->isVisible());

    const std::vector<RowCase> cases{
        {"none", std::nullopt, QStringLiteral("iOS · Paired 3 days ago"), QStringLiteral("Remove")},
        {"display", SessionPurpose::display, QStringLiteral("Controlling this Mac · 5 min"),
         QStringLiteral("End session")},
        {"files", SessionPurpose::files, QStringLiteral("Browsing files · 5 min"), QStringLiteral("End session")},
        {"terminal", SessionPurpose::terminal, QStringLiteral("Using Terminal · 5 min"),
         QStringLiteral("End session")},
    };
    // The platform is remembered from the device's first visit.
    Access::setViewers(*model, {viewerOf(phone, SessionPurpose::files, ago(300), "iphoneos")});
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ViewerSnapshot> viewers;
        if (c.purpose) viewers.push_back(viewerOf(phone, *c.purpose, ago(300), std::nullopt));
        Access::setViewers(*model, viewers);
        auto* row = children<DeviceRow>(card, "deviceRow").front();
        EXPECT_EQ(row->statusText(), c.status);
        EXPECT_EQ(child<OutlineButton>(*row, "deviceButton")->text(), c.button);
    }

    Access::setPairedClients(*model, {phone, pair("Studio iPad")});
    EXPECT_EQ(child<QLabel>(card, "deviceCount")->text(), QStringLiteral("2 devices"));
    EXPECT_EQ(children<DeviceRow>(card, "deviceRow").size(), 2u);
}

TEST_F(MainWindowTest, EndSessionActsAtOnceWhileRemovalAsksFirst) {
    start();
    const PairedClient phone = pair("Anna’s iPhone");
    const PairedClient tablet = pair("Studio iPad");
    Access::setPairedClients(*model, pairedClients->clients());
    Access::setViewers(*model, {viewerOf(tablet, SessionPurpose::terminal, ago(60), "iPadOS")});
    PairedDevicesCard card(*model, pinnedClock());
    card.resize(640, 400);
    grabOf(card);
    const auto rowOf = [&](const PairedClient& client) -> DeviceRow* {
        for (DeviceRow* row : children<DeviceRow>(card, "deviceRow"))
            if (row->isVisibleTo(&card) &&
                child<ElidedLabel>(*row, "deviceName")->fullText() == QString::fromStdString(client.name))
                return row;
        return nullptr;
    };

    DeviceRow* connected = rowOf(tablet);
    ASSERT_NE(connected, nullptr);
    QTest::mouseClick(child<OutlineButton>(*connected, "deviceButton"), Qt::LeftButton);
    EXPECT_EQ(connected->confirmation(), nullptr) << "no question before ending a session";
    EXPECT_EQ(pairedClients->clients().size(), 2u);

    DeviceRow* idle = rowOf(phone);
    ASSERT_NE(idle, nullptr);
    QTest::mouseClick(child<OutlineButton>(*idle, "deviceButton"), Qt::LeftButton);
    ASSERT_NE(idle->confirmation(), nullptr);
    EXPECT_EQ(idle->confirmation()->informativeText(),
              QStringLiteral("It will need a new pairing code to connect to this Mac again."));
    idle->confirmation()->findChild<QPushButton*>(QStringLiteral("confirmRemove"))->click();
    ASSERT_TRUE(testing::processUntil([&] { return rowOf(phone) == nullptr; }));
    EXPECT_EQ(pairedClients->clients().size(), 1u);
    EXPECT_EQ(child<QLabel>(card, "deviceCount")->text(), QStringLiteral("1 device"));
    EXPECT_NE(rowOf(tablet), nullptr);
}

} // namespace
} // namespace quillmoor::test
