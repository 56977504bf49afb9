#include "Vantory_Server/ui/VideoSettings.hpp"

#include "Vantory_Server/ui/ConfigurationBinding.hpp"
#include "Vantory_Server/ui/FormSection.hpp"

namespace quillmoor {
namespace {

using Options = std::vector<std::pair<QString, std::int64_t>>;

/// Each number shown with its unit; the value is the number times `scale`.
Options numbered(std::initializer_list<std::int64_t> numbers, const QString& unit, std::int64_t scale) {
    Options options;
    for (const std::int64_t number : numbers) options.emplace_back(QString::number(number) + unit, number * scale);
    return options;
}

} // namespace

VideoSettings::VideoSettings(HostModel& model, QWidget* parent) : SettingsForm(model, parent) {
    setObjectName(QStringLiteral("videoSettings"));
    auto* binding = new ConfigurationBinding(model, this);

    FormSection* stream = addSection();
    QComboBox* fps = binding->picker(numbered({30, 60, 120}, QStringLiteral(" fps"), 1), &HostConfiguration::fps);
    fps->setObjectName(QStringLiteral("fps"));
    stream->addRow(QStringLiteral("Frame rate"), fps);
    QComboBox* bitrate = binding->picker(numbered({10, 20, 40, 80}, QStringLiteral(" Mbps"), 1'000'000),
                                         &HostConfiguration::bitrate);
    bitrate->setObjectName(QStringLiteral("bitrate"));
    stream->addRow(QStringLiteral("Maximum bitrate"), bitrate);
    QComboBox* sharpness = binding->picker(Options{{QStringLiteral("Encoder decides"), 0},
                                                   {QStringLiteral("Sharp (QP 32)"), 32},
                                                   {QStringLiteral("Sharper (QP 26)"), 26}},
                                           &HostConfiguration::maxFrameQP);
    sharpness->setObjectName(QStringLiteral("maxFrameQP"));
    stream->addRow(QStringLiteral("Sharpness"), sharpness);

    FormSection* profile = addSection();
    // No ceiling lets the best codec the devices share win; a stored HEVC ceiling has no option of its own.
    QComboBox* codec = binding->picker(std::vector<std::pair<QString, std::optional<VideoCodec>>>{
                                           {QStringLiteral("HEVC"), std::nullopt},
                                           {QStringLiteral("H.264 only"), VideoCodec::h264}},
                                       &HostConfiguration::codecCeiling);
    codec->setObjectName(QStringLiteral("codecCeiling"));
    profile->addRow(QStringLiteral("Best codec"), codec);
    std::vector<std::pair<QString, Chroma>> chromas;
    for (const Chroma chroma : allChromas)
        chromas.emplace_back(chroma == Chroma::yuv422_10 ? QStringLiteral("4:2:2 10-bit") : QStringLiteral("4:2:0 8-bit"),
                             chroma);
    QComboBox* chroma = binding->picker(chromas, &HostConfiguration::chromaCeiling);
    chroma->setObjectName(QStringLiteral("chromaCeiling"));
    profile->addRow(QStringLiteral("Best chroma"), chroma);
    std::vector<std::pair<QString, ColorSpace>> spaces;
    for (const ColorSpace space : allColorSpaces)
        spaces.emplace_back(space == ColorSpace::sRGB ? QStringLiteral("sRGB") : QStringLiteral("Display P3"), space);
    QComboBox* colour = binding->picker(spaces, &HostConfiguration::colorSpace);
    colour->setObjectName(QStringLiteral("colorSpace"));
    profile->addRow(QStringLiteral("Colour"), colour);
    profile->setFooter(QStringLiteral("These are ceilings: each device says what it can decode, and gets the best "
                                      "profile every connected device can read."));
}

} // namespace quillmoor
