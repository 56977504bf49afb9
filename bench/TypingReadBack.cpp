// How long texts outside the keyboard's map take to type, read back from the applications that received them:
// the agents' typing (the input injector and the X11 event poster, at the tool's 0.004 s a character) beside
// `xdotool type` at the same pace, on the same private display and text, into a GTK entry and a Qt line edit.
// Both clients read the key map lazily, when they come to a key's event, so a key given another keysym too
// early shows up as a wrong character.
//
//   quillmoor_typing_readback [--server xvfb|xorg] [--text distinct100|shuffled200|mixed300|mixed400]
//                             [--clients gtk,qt] [--busy] [--runs N] [--lag]
//
// The texts: 100 distinct ideographs; 200 drawn from the same 100, each twice, in shuffled order; a mixed text
// of 300 (or 400) characters drawn from 120 ideographs, 30 emoji and 10 emoji with U+FE0F, spaces between some.
// --busy runs four spinning shells in a session of their own beside it, as another program loads the machine.
// --lag measures instead how late each client handles a key: the time from posting a letter to the client's
// holding it, p50, p99 and the latest of 400, which is what a lent key's hold must outlast.
// Each run prints the seconds from the first character to the whole text read back and whether the client holds
// exactly the text; "not exact" with what it holds. Exits non-zero when our typing reads back inexact.

#include "bench/BenchMachine.hpp"
#include "bench/BusyCores.hpp"
#include "core/input/InputInjector.hpp"
#include "platform/runtime/SystemClock.hpp"
#include "platform/screen/DisplayList.hpp"
#include "platform/x11/X11Desktop.hpp"
#include "testing/ChildProcess.hpp"
#include "testing/PrivateXServer.hpp"
#include "testing/RunCommand.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quillmoor;
using namespace std::chrono_literals;
using quillmoor::testing::ChildProcess;
using quillmoor::testing::PrivateXServer;
using Seconds = std::chrono::duration<double>;

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    return out;
}

std::vector<std::string> ideographs(std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(utf8(char32_t(0x4E00 + 7 * i)));
    return out;
}

std::string joined(const std::vector<std::string>& characters) {
    std::string text;
    for (const auto& c : characters) text += c;
    return text;
}

// The characters of a mixed text, drawn with a fixed seed so that every run types the same text.
std::string mixed(std::size_t length) {
    std::vector<std::string> pool = ideographs(120);
    for (char32_t c = 0x1F600; c < 0x1F600 + 30; ++c) pool.push_back(utf8(c));
    for (const char32_t c : {0x2764, 0x2600, 0x263A, 0x2708, 0x270F, 0x2744, 0x2602, 0x26A0, 0x2B06, 0x2934})
        pool.push_back(utf8(c) + utf8(0xFE0F));
    std::mt19937 random(67);
    std::vector<std::string> characters;
    while (characters.size() < length) {
        characters.push_back(random() % 8 == 0 ? std::string(" ") : pool[random() % pool.size()]);
    }
    return joined(characters);
}

std::optional<std::string> textNamed(const std::string& name) {
    if (name == "distinct100") return joined(ideographs(100));
    if (name == "shuffled200") {
        auto characters = ideographs(100);
        characters.insert(characters.end(), characters.begin(), characters.end());
        std::shuffle(characters.begin(), characters.end(), std::mt19937(67));
        return joined(characters);
    }
    if (name == "mixed300") return mixed(300);
    if (name == "mixed400") return mixed(400);
    return std::nullopt;
}

struct Client {
    std::string name;
    /// The command line that starts it, its window's title and the prefix of the lines that say its text.
    std::vector<std::string> command;
    std::string title;
    std::string says;
};

/// A client started afresh, its window given the keyboard's focus, and what it holds. Its lines are read as it
/// writes them: a client whose output waits unread stops handling its events, and lags behind any hold.
class RunningClient {
public:
    RunningClient(const Client& client, const std::string& display) : client_(client) {
        std::vector<std::string> arguments{"/usr/bin/env", "DISPLAY=" + display};
        arguments.insert(arguments.end(), client.command.begin(), client.command.end());
        process_ = std::make_unique<ChildProcess>(arguments);
        if (!process_->waitForLine("ready", 60s)) throw std::runtime_error(client.name + " did not start");
        testing::runCommand("DISPLAY=" + display + " xdotool search --sync --name '^" + client.title +
                            "$' windowfocus --sync");
        reader_ = std::thread([this] { readLines(); });
    }

    ~RunningClient() {
        process_->signal(SIGTERM);
        reader_.join();
    }

    RunningClient(const RunningClient&) = delete;
    RunningClient& operator=(const RunningClient&) = delete;

    /// Waits until the client holds `text`, or has said nothing new for `quiet`; what it holds then.
    std::string readBack(const std::string& text, std::chrono::seconds quiet) {
        std::unique_lock guard(lock_);
        for (;;) {
            const std::size_t seen = lines_;
            if (held_ == text || !changed_.wait_for(guard, quiet, [&] { return lines_ != seen || ended_; }) || ended_)
                return held_;
        }
    }

    /// When the client first held `length` bytes of text.
    std::optional<std::chrono::steady_clock::time_point> heldAt(std::size_t length) {
        std::lock_guard guard(lock_);
        if (length == 0 || length > arrivals_.size()) return std::nullopt;
        return arrivals_[length - 1];
    }

private:
    void readLines() {
        for (;;) {
            const auto line = process_->readLine(std::chrono::steady_clock::now() + 3600s);
            std::lock_guard guard(lock_);
            if (!line) {
                ended_ = true;
                changed_.notify_all();
                return;
            }
            if (line->rfind(client_.says, 0) == 0) {
                held_ = line->substr(client_.says.size());
                if (held_.size() > arrivals_.size()) arrivals_.resize(held_.size(), std::chrono::steady_clock::now());
            }
            ++lines_;
            changed_.notify_all();
        }
    }

    const Client& client_;
    std::unique_ptr<ChildProcess> process_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::string held_;
    std::size_t lines_ = 0;
    std::vector<std::chrono::steady_clock::time_point> arrivals_;
    bool ended_ = false;
    std::thread reader_;
};

struct Outcome {
    double seconds = 0;
    bool exact = false;
    std::string held;
};

Outcome typeOurs(const Client& client, PrivateXServer& server, const std::string& text) {
    RunningClient running(client, server.displayName());
    auto clock = std::make_shared<SystemClock>();
    auto desktop = X11Desktop::open(server.displayName(), clock);
    InputInjector injector(desktop->displayList()->mainDisplayID().value_or(0), desktop->displayList(),
                           desktop->eventPoster(), clock, KeyEvent::Meaning::symbol);
    const auto start = std::chrono::steady_clock::now();
    const auto stopped = injector.type(text, 0.004);
    Outcome outcome;
    outcome.held = running.readBack(text, 20s);
    outcome.seconds = Seconds(std::chrono::steady_clock::now() - start).count();
    outcome.exact = !stopped && outcome.held == text;
    return outcome;
}

Outcome typeWithXdotool(const Client& client, PrivateXServer& server, const std::string& text) {
    RunningClient running(client, server.displayName());
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> arguments{"/usr/bin/env", "DISPLAY=" + server.displayName(), "xdotool", "type",
                                       "--delay", "4", "--", text};
    ChildProcess xdotool(arguments);
    const auto status = xdotool.waitForExit(1800s);
    Outcome outcome;
    outcome.held = running.readBack(text, 20s);
    outcome.seconds = Seconds(std::chrono::steady_clock::now() - start).count();
    outcome.exact = status == 0 && outcome.held == text;
    return outcome;
}

// How late the client handles key events: characters typed one at a time at the tool's pace, each timed from its
// posting to the client's line that first holds it; printed as p50 / p99 / the latest. Letters of its keyboard,
// or ideographs, each on a key lent it just before (a key-map change, which the client reloads, before each).
void measureLag(const Client& client, PrivateXServer& server, bool lent) {
    RunningClient running(client, server.displayName());
    auto clock = std::make_shared<SystemClock>();
    auto desktop = X11Desktop::open(server.displayName(), clock);
    InputInjector injector(desktop->displayList()->mainDisplayID().value_or(0), desktop->displayList(),
                           desktop->eventPoster(), clock, KeyEvent::Meaning::symbol);
    const std::size_t count = lent ? 100 : 400;
    std::vector<std::chrono::steady_clock::time_point> posted;
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string letter = lent ? utf8(char32_t(0x4E00 + 7 * i)) : std::string(1, char('a' + i % 26));
        injector.type(letter, 0);
        injector.waitUntilTaken();
        posted.push_back(std::chrono::steady_clock::now());
        text += letter;
        std::this_thread::sleep_for(4ms);
    }
    running.readBack(text, 20s);
    std::vector<double> lags;
    const std::size_t bytesEach = lent ? 3 : 1;
    for (std::size_t i = 0; i < count; ++i)
        if (const auto at = running.heldAt((i + 1) * bytesEach)) lags.push_back(Seconds(*at - posted[i]).count() * 1000);
    const char* what = lent ? "ideographs on lent keys" : "letters of the keyboard";
    if (lags.size() < count || running.readBack(text, 1s) != text) {
        std::printf("lag      %-4s %s: not read back exactly\n", client.name.c_str(), what);
        return;
    }
    std::sort(lags.begin(), lags.end());
    std::printf("lag      %-4s p50 %.1f ms, p99 %.1f ms, latest %.1f ms over %zu %s\n", client.name.c_str(),
                lags[count / 2], lags[count * 99 / 100], lags.back(), count, what);
    std::fflush(stdout);
}

std::size_t characters(const std::string& text) {
    return std::size_t(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::u32string codePoints(const std::string& text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out += c;
        i += length;
    }
    return out;
}

// Eight code points from `from`, in hexadecimal.
std::string hex(const std::u32string& codePoints, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < std::min(codePoints.size(), from + 8); ++i) {
        char one[16];
        std::snprintf(one, sizeof one, "%s%X", out.empty() ? "" : " ", unsigned(codePoints[i]));
        out += one;
    }
    return out;
}

void print(const std::string& who, const Client& client, const Outcome& outcome, const std::string& text) {
    std::printf("%-8s %-4s %7.1f s  %s", who.c_str(), client.name.c_str(), outcome.seconds,
                outcome.exact ? "exact" : "not exact");
    if (!outcome.exact) {
        const auto held = codePoints(outcome.held), wanted = codePoints(text);
        std::size_t first = 0, differing = 0;
        for (std::size_t i = 0; i < std::min(held.size(), wanted.size()); ++i)
            if (held[i] != wanted[i] && differing++ == 0) first = i;
        std::printf(" (holds %zu of %zu code points, %zu of them others than the text's; from code point %zu it holds "
                    "%s where the text has %s)",
                    held.size(), wanted.size(), differing, first, hex(held, first).c_str(), hex(wanted, first).c_str());
    }
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    std::string serverKind = "xvfb", textName = "mixed300", clientNames = "gtk,qt";
    bool busy = false, lag = false;
    int runs = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--server" && hasValue) serverKind = argv[++i];
        else if (argument == "--text" && hasValue) textName = argv[++i];
        else if (argument == "--clients" && hasValue) clientNames = argv[++i];
        else if (argument == "--runs" && hasValue) runs = std::max(1, std::atoi(argv[++i]));
        else if (argument == "--busy") busy = true;
        else if (argument == "--lag") lag = true;
        else {
            std::fprintf(stderr, "quillmoor_typing_readback: unknown argument %s\n", argument.c_str());
            return 2;
        }
    }
    const auto text = textNamed(textName);
    if (!text || (serverKind != "xvfb" && serverKind != "xorg")) {
        std::fprintf(stderr, "quillmoor_typing_readback: unknown text or server\n");
        return 2;
    }
    const std::vector<Client> known{
        {"gtk", {"/usr/bin/python3", QUILLMOOR_GTK_TEST_APP, "Typing GTK", "typing-gtk", "entry"}, "Typing GTK", "entry "},
        {"qt", {QUILLMOOR_QT_TEST_APP, "Typing Qt", "typing-qt"}, "Typing Qt", "amount "},
    };
    std::vector<Client> clients;
    for (const auto& client : known)
        if (("," + clientNames + ",").find("," + client.name + ",") != std::string::npos) clients.push_back(client);

    std::printf("%s\n", bench::machineLine().c_str());
    std::unique_ptr<bench::BusyCores> load;
    if (busy) load = std::make_unique<bench::BusyCores>();
    PrivateXServer server(serverKind == "xorg" ? PrivateXServer::Kind::xorgDummy : PrivateXServer::Kind::xvfb, 1280,
                          800);
    const auto spare = testing::runCommand("DISPLAY=" + server.displayName() + " xmodmap -pke | grep -c '= *$'");
    std::printf("%s, %s spare keys, text %s (%zu code points)%s\n", serverKind.c_str(),
                spare.output.substr(0, spare.output.find('\n')).c_str(), textName.c_str(), characters(*text),
                busy ? ", four busy cores beside" : "");
    if (lag) {
        for (int run = 0; run < runs; ++run)
            for (const auto& client : clients)
                for (const bool lent : {false, true}) measureLag(client, server, lent);
        return 0;
    }
    bool oursExact = true;
    for (int run = 0; run < runs; ++run) {
        for (const auto& client : clients) {
            const Outcome ours = typeOurs(client, server, *text);
            print("ours", client, ours, *text);
            oursExact = oursExact && ours.exact;
            print("xdotool", client, typeWithXdotool(client, server, *text), *text);
        }
    }
    return oursExact ? 0 : 1;
}
