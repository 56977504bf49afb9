#pragma once

#include "platform/power/SleepWakeSource.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/runtime/MainExecutor.hpp"
#include "platform/runtime/SerialQueue.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillmoor {

class AgentDisplayControl;
class ClipboardBoard;
class EncoderSessionFactory;
class PairedClients;

/// What an engine takes from the program around it, so that tests can give it a main thread in virtual time,
/// a private support folder and stores, and a private system bus.
struct HostEngineEnvironment {
    /// The main thread: the statistics timer, the sleep and wake handlers and every delayed close run here.
    std::shared_ptr<MainExecutor> main;
    /// Every delay the engine and its services wait for.
    std::shared_ptr<Clock> clock;
    /// Where the host identity is kept.
    std::filesystem::path supportFolder;
    std::shared_ptr<PairedClients> pairedClients;
    std::shared_ptr<SleepWakeSource> sleepWake;
    /// Every capture start, stop, teardown and display arrangement runs here, one at a time and in order. The
    /// process's own is shared by each engine it makes, so a stopped engine's teardown is done before the next
    /// engine's capture starts.
    SerialQueue captureControl;
    /// The local clipboard the devices share, used on the main thread; none: the clipboard is never shared.
    std::shared_ptr<ClipboardBoard> clipboard;
    /// The folder files sessions browse.
    std::filesystem::path homeFolder;
    /// This computer's name as people know it, asked anew for each hello; none when it has none.
    std::function<std::optional<std::string>()> hostName;
    /// Where encoder sessions come from; none: the machine's own.
    std::shared_ptr<EncoderSessionFactory> encoderFactory;
    /// The agents' own display, which the viewers may watch instead of theirs; none: agents use the main display.
    std::shared_ptr<AgentDisplayControl> agentDisplay;

    /// The process's own: the system clock, the support folder, the shared paired-device store, logind, the
    /// user's home folder and the host's name. The clipboard is the program's to add: it needs its toolkit.
    static HostEngineEnvironment standard(std::shared_ptr<MainExecutor> main);
    /// The one capture-control queue of this process.
    static SerialQueue captureControlOfThisProcess();
};

} // namespace quillmoor
