#pragma once

#include <functional>
#include <string>

namespace quillmoor {

/// The Trash as the desktops on this system share it (the freedesktop.org layout). An item on the file system
/// of the data home goes to its "Trash" folder; an item on another volume goes to the user's trash folder at
/// the top of that volume: `.Trash/<uid>` when the volume has a shared `.Trash` that is a sticky folder, else
/// `.Trash-<uid>`. Every folder on the way is opened without following links, and a volume's trash folder is
/// used only when it is the user's own and private, so a folder planted by someone else never receives an item.
class Trash {
public:
    /// The top of the volume that holds the item at a path.
    using VolumeTop = std::function<std::string(const std::string& path)>;

    explicit Trash(std::string dataHome, VolumeTop volumeTop = topOfVolume);

    /// Moves the item at `path` (a final link is moved as the link) into the Trash, with its info file. Throws
    /// `std::system_error`: the item's or a folder's own error, or EACCES when the volume's trash folder is not
    /// safe to use.
    void moveToTrash(const std::string& path) const;

    /// The highest folder above `path` that is still on the same device.
    static std::string topOfVolume(const std::string& path);

private:
    std::string dataHome_;
    VolumeTop volumeTop_;
};

} // namespace quillmoor
