#pragma once

#include "Vantory_Server/ui/SettingsForm.hpp"

namespace quillmoor {

class HostModel;

/// The Video tab: the ceilings of the stream every device gets (frame rate, bitrate, quantiser, codec, chroma
/// and colour space).
class VideoSettings final : public SettingsForm {
public:
    explicit VideoSettings(HostModel& model, QWidget* parent = nullptr);
};

} // namespace quillmoor
