#pragma once

#include "platform/power/SleepWakeSource.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/runtime/MainExecutor.hpp"
#include "platform/runtime/SerialQueue.hpp"

#include <filesystem>
#include <memory>

namespace quillmoor {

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
    /// Every capture start, stop, teardown and display arrangement runs here, one at a time and in order.
    SerialQueue captureControl;

    /// The process's own: the system clock, the support folder, the shared paired-device store and logind.
    static HostEngineEnvironment standard(std::shared_ptr<MainExecutor> main);
};

} // namespace quillmoor
