#pragma once

#include "Vantory_Server/engine/Peers.hpp"
#include "protocol/messages/SessionPurpose.hpp"

#include <memory>
#include <vector>

namespace quillmoor {

/// The connected devices, one list per session purpose. Each list guards itself; the viewers' list belongs to
/// the viewers, the other two to the device channels: only they add and remove entries. The rest of the engine
/// reads them, and may close a connection it finds there, whose owner then takes its entry out.
struct SessionLists {
    std::shared_ptr<Peers> viewers = std::make_shared<Peers>();
    std::shared_ptr<Peers> files = std::make_shared<Peers>();
    std::shared_ptr<Peers> terminals = std::make_shared<Peers>();

    Peers& of(SessionPurpose purpose) const {
        switch (purpose) {
        case SessionPurpose::files: return *files;
        case SessionPurpose::terminal: return *terminals;
        case SessionPurpose::display: break;
        }
        return *viewers;
    }
    /// Viewers, then file clients, then terminal clients, each in order of arrival.
    std::vector<ViewerSnapshot> snapshots() const {
        std::vector<ViewerSnapshot> all = viewers->snapshots();
        for (const Peers* list : {files.get(), terminals.get()}) {
            auto more = list->snapshots();
            all.insert(all.end(), more.begin(), more.end());
        }
        return all;
    }
    /// Cancels the session with that id, whatever its purpose; nothing when it has ended.
    void cancel(const Uuid& id) const {
        for (const Peers* list : {viewers.get(), files.get(), terminals.get()}) {
            if (const auto connection = list->connection(id)) {
                connection->cancel();
                return;
            }
        }
    }
};

} // namespace quillmoor
