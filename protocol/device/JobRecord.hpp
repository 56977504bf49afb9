#pragma once

#include "protocol/device/FileTask.hpp"
#include "protocol/device/PlanDecisions.hpp"
#include "protocol/device/TopItem.hpp"
#include "protocol/device/TransferJob.hpp"
#include "protocol/messages/FileEntry.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace quillmoor {

/// The transfer queue's own record of one job, guarded by the queue's lock.
class JobRecord {
public:
    /// The device's files and folders, for a copy to the Mac.
    struct LocalSources {
        std::vector<std::filesystem::path> urls;
    };
    /// Items of the Mac as the device listed them, for a copy from it.
    struct RemoteSources {
        std::vector<FileEntry> entries;
    };
    using Sources = std::variant<LocalSources, RemoteSources>;
    /// A folder on the Mac.
    struct RemoteDestination {
        std::string path;
    };
    /// A folder of the device.
    struct LocalDestination {
        std::filesystem::path url;
    };
    using Destination = std::variant<RemoteDestination, LocalDestination>;

    JobRecord(TransferJob info, Sources sources, Destination destination)
        : info(std::move(info)), sources(std::move(sources)), destination(std::move(destination)) {}

    /// Appends a planned task: it takes the next index and counts as unsettled.
    void add(std::shared_ptr<FileTask> task);
    /// The local items whose access the job asks for: the sources when they are local, then the destination
    /// when it is local.
    std::vector<std::filesystem::path> localItems() const;

    /// The published part, updated in place.
    TransferJob info;
    const Sources sources;
    const Destination destination;
    /// Planning has completed and `tasks` is final.
    bool planned = false;
    /// The job has begun to close (removing a move's originals, or closing); set once, cleared by a retry.
    bool closing = false;
    /// Cancels the planning run.
    std::optional<std::stop_source> planTask;
    /// In plan order.
    std::vector<std::shared_ptr<FileTask>> tasks;
    /// Where the search for the next pending task starts.
    std::size_t cursor = 0;
    /// Tasks that are pending or running.
    int unsettled = 0;
    std::vector<TopItem> top;
    /// The `index` of every top-level item whose original a move has removed, so a retry leaves them be.
    std::set<int> removedOriginals;
    /// Read and written by the job's planning run without the queue's lock: a job has one run at a time.
    PlanDecisions decisions;
    /// The items whose security-scoped access the job holds.
    std::vector<std::filesystem::path> accessing;
};

} // namespace quillmoor
