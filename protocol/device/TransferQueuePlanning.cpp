// Planning a job: its sources in order, each decided once for the job's life, and the files of a copy to
// the Mac. Copies from the Mac are planned in TransferQueueDownloadPlanning.cpp.

#include "platform/base/Utf8.hpp"
#include "protocol/device/TransferFailure.hpp"
#include "protocol/device/TransferQueue.hpp"

#include <system_error>

namespace quillmoor {
namespace {

namespace fs = std::filesystem;
using Decision = PlanDecisions::Decision;

std::string joined(const std::string& base, const std::string& name) {
    return base.ends_with('/') ? base + name : base + "/" + name;
}

/// The source as the person gave it: a trailing separator names the same item.
fs::path itemPath(const fs::path& url) { return url.has_filename() ? url : url.parent_path(); }

/// How often a run waiting for the person looks whether its job was cancelled (or its queue let go).
constexpr std::chrono::milliseconds answerPoll{100};

ConflictAnswer::Choice ask(const TransferConflict& conflict, const TransferQueue::PlanRequest& request) {
    auto pending = request.resolve(conflict);
    while (pending.wait_for(answerPoll) != std::future_status::ready) TransferFailure::checkNotStopped(request.stop);
    const ConflictAnswer answer = pending.get();
    // A job cancelled while the question was open drops the answer.
    TransferFailure::checkNotStopped(request.stop);
    if (answer.applyToAll) request.decisions.applyToAll = answer.choice;
    return answer.choice;
}

} // namespace

TransferQueue::Plan TransferQueue::planSources(const PlanRequest& request) const {
    Plan plan;
    const auto* local = std::get_if<JobRecord::LocalSources>(&request.sources);
    const auto* toMac = std::get_if<JobRecord::RemoteDestination>(&request.destination);
    if (local && toMac) {
        for (std::size_t index = 0; index < local->urls.size(); ++index) {
            TransferFailure::checkNotStopped(request.stop);
            planUpload(local->urls[index], static_cast<int>(index), toMac->path, request, plan);
        }
    }
    const auto* remote = std::get_if<JobRecord::RemoteSources>(&request.sources);
    const auto* fromMac = std::get_if<JobRecord::LocalDestination>(&request.destination);
    if (remote && fromMac) {
        for (std::size_t index = 0; index < remote->entries.size(); ++index) {
            TransferFailure::checkNotStopped(request.stop);
            planDownload(remote->entries[index], static_cast<int>(index), fromMac->url, request, plan);
        }
    }
    return plan;
}

bool TransferQueue::Plan::claim(const std::string& destination, const std::string& name) {
    if (destinations.insert(destination).second) return true;
    failures.push_back(name + ": Another item of this job goes to the same place.");
    return false;
}

std::optional<bool> TransferQueue::lookUp(const Placing& placing, const Plan& plan, const std::string& name) {
    if (const auto sibling = plan.placed.find(name); sibling != plan.placed.end()) return sibling->second;
    return placing.lookUp(name);
}

std::optional<Decision> TransferQueue::decide(const Placing& placing, const PlanRequest& request, Plan& plan) {
    auto& decided = request.decisions.decided;
    auto stored = decided.find(placing.index);
    if (stored == decided.end()) {
        std::optional<Decision> decision;
        if (const auto existingIsFolder = lookUp(placing, plan, placing.name); !existingIsFolder) {
            decision = Decision{placing.name, false};
        } else {
            const bool sibling = plan.placed.contains(placing.name);
            const auto choice = request.decisions.applyToAll
                                    ? *request.decisions.applyToAll
                                    : ask({placing.name, placing.sourceIsFolder, *existingIsFolder, placing.toMac}, request);
            const bool sameKind = placing.sourceIsFolder == *existingIsFolder;
            // An earlier source of this job is never replaced: its folder is merged into, or the later one is
            // kept beside it.
            const bool besideSibling = sibling && !(sameKind && placing.sourceIsFolder);
            if (choice == ConflictAnswer::Choice::keepBoth || (choice == ConflictAnswer::Choice::replace && besideSibling)) {
                decision = keepBoth(placing, plan);
            } else if (choice == ConflictAnswer::Choice::replace && sameKind) {
                decision = Decision{placing.name, true};
            } else if (choice == ConflictAnswer::Choice::replace) {
                placing.removeExisting(placing.name);
                // A file replaces whatever is still there; a folder is made afresh.
                decision = Decision{placing.name, !placing.sourceIsFolder};
            }
        }
        stored = decided.emplace(placing.index, decision).first;
    }
    if (stored->second) plan.placed[stored->second->name] = placing.sourceIsFolder;
    return stored->second;
}

Decision TransferQueue::keepBoth(const Placing& placing, const Plan& plan) {
    // A destination that claims every name would otherwise keep planning busy for ever.
    for (int n = 2; n < 2 + keepBothCandidates; ++n) {
        const std::string candidate = numbered(placing.name, n);
        if (!lookUp(placing, plan, candidate)) return {candidate, false};
    }
    throw FileError(FileError::Code::tooMany, "No free name was found for a copy of " + placing.name + ".");
}

void TransferQueue::planUpload(const fs::path& url, int index, const std::string& base, const PlanRequest& request,
                               Plan& plan) const {
    const fs::path item = itemPath(url);
    const std::string name = item.filename().string();
    if (!Utf8::isValid(name)) return plan.failures.push_back(Utf8::repaired(name) + ": Its name cannot be used on the Mac.");
    std::error_code unreadable;
    const auto type = fs::symlink_status(item, unreadable).type();
    if (type == fs::file_type::symlink) return plan.failures.push_back(TransferFailure::linkLine(name));
    RemoteFiles& remote = *request.remote;
    Placing placing{index, name, type == fs::file_type::directory, true};
    placing.lookUp = [&](const std::string& candidate) -> std::optional<bool> {
        const auto there = remote.stat(joined(base, candidate)).get();
        if (!there) return std::nullopt;
        return there->kind != FileEntry::Kind::file;
    };
    placing.removeExisting = [&](const std::string& candidate) {
        remote.perform(FileOperation::Trash{joined(base, candidate)}).get();
    };
    const auto decision = decide(placing, request, plan);
    if (!decision) return;
    const std::string destination = joined(base, decision->name);
    plan.top.push_back({index, item.string(), placing.sourceIsFolder});
    const auto task = [&](const fs::path& file, const std::string& to, const FileFacts& facts) {
        if (!plan.claim(to, decision->name + to.substr(destination.size()))) return;
        plan.tasks.push_back(std::make_shared<FileTask>(index, FileTask::Upload{file, to}, facts.size, facts.modified,
                                                        facts.permissions, decision->merge));
    };
    if (!placing.sourceIsFolder) return task(item, destination, facts(item));

    Walked walked = walk(item, [&](std::size_t) { TransferFailure::checkNotStopped(request.stop); });
    ensureFolder(destination, remote);
    std::vector<std::string> folders;
    for (const auto& found : walked.items)
        if (found.kind == FileEntry::Kind::folder) folders.push_back(joined(destination, found.relative));
    makeFolders(folders, remote);
    for (const auto& found : walked.items) {
        TransferFailure::checkNotStopped(request.stop);
        if (found.kind == FileEntry::Kind::symlink) plan.failures.push_back(TransferFailure::linkLine(found.relative));
        if (found.kind == FileEntry::Kind::file && found.facts)
            task(found.url, joined(destination, found.relative), *found.facts);
    }
    for (auto& line : walked.passedOver) plan.failures.push_back(std::move(line));
}

} // namespace quillmoor
