#include "platform/media/ParameterSetRecord.hpp"

#include "platform/media/AnnexB.hpp"

extern "C" {
#include <libavutil/error.h>
}

#include <algorithm>
#include <array>
#include <optional>

namespace quillmoor {

namespace {

using AnnexB::h264Pps;
using AnnexB::h264Sps;
using AnnexB::hevcPps;
using AnnexB::hevcSps;
using AnnexB::hevcVps;

constexpr std::size_t largestUnit = 0xFFFF;

const std::int32_t invalidData = AVERROR_INVALIDDATA;

/// Reads the bits of a NAL unit's payload, emulation-prevention bytes removed, and fails softly past the end.
class BitReader {
public:
    explicit BitReader(ByteView escaped) {
        int zeros = 0;
        for (std::uint8_t byte : escaped) {
            if (zeros >= 2 && byte == 3) {
                zeros = 0;
                continue;
            }
            zeros = byte == 0 ? zeros + 1 : 0;
            bytes_.push_back(byte);
        }
    }

    std::uint64_t bits(int count) {
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i) {
            if (position_ >= bytes_.size() * 8) {
                overrun_ = true;
                return 0;
            }
            value = (value << 1) | ((bytes_[position_ / 8] >> (7 - position_ % 8)) & 1u);
            ++position_;
        }
        return value;
    }
    /// Exp-Golomb coded unsigned value.
    std::uint64_t unsignedGolomb() {
        int leadingZeros = 0;
        while (bits(1) == 0) {
            if (overrun_ || ++leadingZeros > 31) {
                overrun_ = true;
                return 0;
            }
        }
        return ((std::uint64_t(1) << leadingZeros) - 1) + bits(leadingZeros);
    }
    /// Exp-Golomb coded signed value.
    std::int64_t signedGolomb() {
        const std::uint64_t coded = unsignedGolomb();
        const auto magnitude = std::int64_t((coded + 1) / 2);
        return coded % 2 == 1 ? magnitude : -magnitude;
    }
    void skip(int count) { bits(count); }
    bool overrun() const { return overrun_; }
    /// The payload bytes from the current (byte-aligned) position.
    ByteView rest() const { return ByteView(bytes_).subspan(std::min(position_ / 8, bytes_.size())); }

private:
    Bytes bytes_;
    std::size_t position_ = 0;
    bool overrun_ = false;
};

/// What an hvcC header repeats from the stream's SPS.
struct HevcSequenceFacts {
    Bytes profileTierLevel; // 12 bytes: space, tier, profile, compatibility, constraints, level
    int maxSubLayersMinus1 = 0;
    bool temporalIdNesting = false;
    std::uint64_t chromaFormat = 0;
    std::uint64_t bitDepthLumaMinus8 = 0;
    std::uint64_t bitDepthChromaMinus8 = 0;
    ParameterSetRecord::PictureSize size;
};

/// The picture left once the cropping is taken off; nothing for a size no picture has.
ParameterSetRecord::PictureSize croppedSize(std::uint64_t width, std::uint64_t height, std::uint64_t cropX,
                                            std::uint64_t cropY) {
    constexpr std::uint64_t largest = 1 << 16;
    if (width > largest || height > largest || cropX >= width || cropY >= height) return {};
    return {std::int64_t(width - cropX), std::int64_t(height - cropY)};
}

/// What a cropping (conformance) window takes off, in the SPS's own units: left plus right, top plus bottom.
struct CropWindow {
    std::uint64_t across = 0;
    std::uint64_t down = 0;
};

/// The window's flag and, when it is set, its four offsets.
CropWindow readCropWindow(BitReader& reader) {
    CropWindow crop;
    if (reader.bits(1) == 0) return crop;
    crop.across = reader.unsignedGolomb();
    crop.across += reader.unsignedGolomb();
    crop.down = reader.unsignedGolomb();
    crop.down += reader.unsignedGolomb();
    return crop;
}

void skipSubLayerLevels(BitReader& reader, int maxSubLayersMinus1) {
    std::array<bool, 8> profilePresent{}, levelPresent{};
    for (int i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[std::size_t(i)] = reader.bits(1) != 0;
        levelPresent[std::size_t(i)] = reader.bits(1) != 0;
    }
    if (maxSubLayersMinus1 > 0) reader.skip(2 * (8 - maxSubLayersMinus1));
    for (int i = 0; i < maxSubLayersMinus1; ++i) {
        if (profilePresent[std::size_t(i)]) reader.skip(88);
        if (levelPresent[std::size_t(i)]) reader.skip(8);
    }
}

std::optional<HevcSequenceFacts> readHevcSps(ByteView sps) {
    if (sps.size() < 2) return std::nullopt;
    BitReader reader(sps.subspan(2));
    HevcSequenceFacts facts;
    reader.skip(4); // sps_video_parameter_set_id
    facts.maxSubLayersMinus1 = int(reader.bits(3));
    facts.temporalIdNesting = reader.bits(1) != 0;
    const ByteView general = reader.rest().first(std::min<std::size_t>(12, reader.rest().size()));
    facts.profileTierLevel.assign(general.begin(), general.end());
    reader.skip(96);
    skipSubLayerLevels(reader, facts.maxSubLayersMinus1);
    reader.unsignedGolomb(); // sps_seq_parameter_set_id
    facts.chromaFormat = reader.unsignedGolomb();
    const bool separatePlanes = facts.chromaFormat == 3 && reader.bits(1) != 0;
    const std::uint64_t width = reader.unsignedGolomb();
    const std::uint64_t height = reader.unsignedGolomb();
    const CropWindow crop = readCropWindow(reader);
    const std::uint64_t subWidth = !separatePlanes && (facts.chromaFormat == 1 || facts.chromaFormat == 2) ? 2 : 1;
    const std::uint64_t subHeight = !separatePlanes && facts.chromaFormat == 1 ? 2 : 1;
    facts.size = croppedSize(width, height, subWidth * crop.across, subHeight * crop.down);
    facts.bitDepthLumaMinus8 = reader.unsignedGolomb();
    facts.bitDepthChromaMinus8 = reader.unsignedGolomb();
    if (reader.overrun() || facts.chromaFormat > 3 || facts.bitDepthLumaMinus8 > 8 || facts.bitDepthChromaMinus8 > 8 ||
        facts.size.width == 0)
        return std::nullopt;
    return facts;
}

void append16(Bytes& out, std::size_t value) {
    out.push_back(std::uint8_t(value >> 8));
    out.push_back(std::uint8_t(value));
}

void appendUnits(Bytes& out, const std::vector<const Bytes*>& units) {
    for (const Bytes* unit : units) {
        append16(out, unit->size());
        out.insert(out.end(), unit->begin(), unit->end());
    }
}

/// The units of each wanted type in their order; nothing when a unit is empty, too long, of another type,
/// or a wanted type is missing.
std::optional<std::vector<std::vector<const Bytes*>>> grouped(VideoCodec codec, const std::vector<Bytes>& units,
                                                              const std::vector<int>& types) {
    std::vector<std::vector<const Bytes*>> groups(types.size());
    for (const Bytes& unit : units) {
        if (unit.empty() || unit.size() > largestUnit) return std::nullopt;
        const int type = AnnexB::nalType(codec, unit);
        std::size_t index = 0;
        while (index < types.size() && types[index] != type) ++index;
        if (index == types.size()) return std::nullopt;
        groups[index].push_back(&unit);
    }
    for (const auto& group : groups)
        if (group.empty() || group.size() > 31) return std::nullopt;
    return groups;
}

bool isKnownH264Profile(std::uint64_t profile) {
    static constexpr std::array<std::uint64_t, 16> known{66, 77, 88, 100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    return std::find(known.begin(), known.end(), profile) != known.end();
}

bool hasChromaFormat(std::uint64_t profile) { return profile != 66 && profile != 77 && profile != 88; }

/// Reads an H.264 SPS as far as its frame numbering, where a malformed one shows (FFmpeg's decoder accepts
/// almost any bytes as an SPS, leaving the failure to the first frame).
bool isPlausibleH264Sps(ByteView sps) {
    if (sps.size() < 4) return false;
    BitReader reader(sps.subspan(1));
    const std::uint64_t profile = reader.bits(8);
    reader.skip(16); // constraint flags, level
    if (!isKnownH264Profile(profile) || reader.unsignedGolomb() > 31) return false;
    if (hasChromaFormat(profile)) {
        const std::uint64_t chromaFormat = reader.unsignedGolomb();
        if (chromaFormat > 3) return false;
        if (chromaFormat == 3) reader.skip(1);
        if (reader.unsignedGolomb() > 6 || reader.unsignedGolomb() > 6) return false; // bit depths
        reader.skip(1);
        // Scaling lists follow; what comes after them is left to the decoder.
        if (reader.bits(1) != 0) return !reader.overrun();
    }
    const bool frameNumberFits = reader.unsignedGolomb() <= 12;
    const bool orderTypeFits = reader.unsignedGolomb() <= 2;
    return frameNumberFits && orderTypeFits && !reader.overrun();
}

void skipScalingList(BitReader& reader, int size) {
    std::int64_t last = 8, next = 8;
    for (int j = 0; j < size && !reader.overrun(); ++j) {
        if (next != 0) next = (last + reader.signedGolomb() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

/// The picture size an H.264 SPS gives, read through to its cropping; nothing for one that does not read.
std::optional<ParameterSetRecord::PictureSize> h264PictureSize(ByteView sps) {
    if (!isPlausibleH264Sps(sps)) return std::nullopt;
    BitReader reader(sps.subspan(1));
    const std::uint64_t profile = reader.bits(8);
    reader.skip(16);
    reader.unsignedGolomb(); // seq_parameter_set_id
    std::uint64_t chromaArrayType = 1;
    if (hasChromaFormat(profile)) {
        chromaArrayType = reader.unsignedGolomb();
        if (chromaArrayType == 3 && reader.bits(1) != 0) chromaArrayType = 0; // separate colour planes
        reader.unsignedGolomb();
        reader.unsignedGolomb();
        reader.skip(1);
        if (reader.bits(1) != 0)
            for (int i = 0; i < (chromaArrayType == 3 ? 12 : 8); ++i)
                if (reader.bits(1) != 0) skipScalingList(reader, i < 6 ? 16 : 64);
    }
    reader.unsignedGolomb(); // log2_max_frame_num_minus4
    const std::uint64_t orderType = reader.unsignedGolomb();
    if (orderType == 0) {
        reader.unsignedGolomb();
    } else if (orderType == 1) {
        reader.skip(1);
        reader.signedGolomb();
        reader.signedGolomb();
        const std::uint64_t cycle = reader.unsignedGolomb();
        if (cycle > 255) return std::nullopt;
        for (std::uint64_t i = 0; i < cycle; ++i) reader.signedGolomb();
    }
    reader.unsignedGolomb(); // max_num_ref_frames
    reader.skip(1);
    const std::uint64_t widthInBlocks = reader.unsignedGolomb() + 1;
    const std::uint64_t heightInUnits = reader.unsignedGolomb() + 1;
    const bool framesOnly = reader.bits(1) != 0;
    if (!framesOnly) reader.skip(1);
    reader.skip(1);
    const CropWindow crop = readCropWindow(reader);
    if (reader.overrun() || widthInBlocks > 4096 || heightInUnits > 4096) return std::nullopt;
    const std::uint64_t cropUnitX = chromaArrayType == 1 || chromaArrayType == 2 ? 2 : 1;
    const std::uint64_t cropUnitY = (chromaArrayType == 1 ? 2 : 1) * (framesOnly ? 1 : 2);
    const auto size = croppedSize(widthInBlocks * 16, heightInUnits * 16 * (framesOnly ? 1 : 2),
                                  cropUnitX * crop.across, cropUnitY * crop.down);
    if (size.width == 0) return std::nullopt;
    return size;
}

ParameterSetRecord::Built avcC(const std::vector<Bytes>& parameterSets, std::int32_t nalUnitLength) {
    const auto groups = grouped(VideoCodec::h264, parameterSets, {h264Sps, h264Pps});
    if (!groups) return {invalidData, {}};
    const Bytes& sps = *groups->at(0).front();
    const auto size = h264PictureSize(sps);
    if (!size) return {invalidData, {}};
    Bytes record{1, sps[1], sps[2], sps[3], std::uint8_t(0xFC | (nalUnitLength - 1))};
    record.push_back(std::uint8_t(0xE0 | groups->at(0).size()));
    appendUnits(record, groups->at(0));
    record.push_back(std::uint8_t(groups->at(1).size()));
    appendUnits(record, groups->at(1));
    return {0, std::move(record), *size};
}

ParameterSetRecord::Built hvcC(const std::vector<Bytes>& parameterSets, std::int32_t nalUnitLength) {
    const std::vector<int> types{hevcVps, hevcSps, hevcPps};
    const auto groups = grouped(VideoCodec::hevc, parameterSets, types);
    if (!groups) return {invalidData, {}};
    const auto facts = readHevcSps(*groups->at(1).front());
    if (!facts) return {invalidData, {}};
    Bytes record{1};
    record.insert(record.end(), facts->profileTierLevel.begin(), facts->profileTierLevel.end());
    append16(record, 0xF000); // no minimum spatial segmentation
    record.push_back(0xFC);   // parallelism unknown
    record.push_back(std::uint8_t(0xFC | facts->chromaFormat));
    record.push_back(std::uint8_t(0xF8 | facts->bitDepthLumaMinus8));
    record.push_back(std::uint8_t(0xF8 | facts->bitDepthChromaMinus8));
    append16(record, 0); // average frame rate unknown
    record.push_back(std::uint8_t(((facts->maxSubLayersMinus1 + 1) << 3) | (facts->temporalIdNesting ? 4 : 0) |
                                  (nalUnitLength - 1)));
    record.push_back(std::uint8_t(types.size()));
    for (std::size_t i = 0; i < types.size(); ++i) {
        record.push_back(std::uint8_t(0x80 | types[i])); // complete: every unit of the kind is here
        append16(record, groups->at(i).size());
        appendUnits(record, groups->at(i));
    }
    return {0, std::move(record), facts->size};
}

} // namespace

std::optional<ParameterSetRecord::PictureSize> ParameterSetRecord::pictureSize(VideoCodec codec, ByteView sps) {
    if (codec == VideoCodec::h264) return h264PictureSize(sps);
    const auto facts = readHevcSps(sps);
    if (!facts) return std::nullopt;
    return facts->size;
}

ParameterSetRecord::Built ParameterSetRecord::make(VideoCodec codec, const std::vector<Bytes>& parameterSets,
                                                   std::int32_t nalUnitLength) {
    if (nalUnitLength != 1 && nalUnitLength != 2 && nalUnitLength != 4) return {AVERROR(EINVAL), {}};
    return codec == VideoCodec::h264 ? avcC(parameterSets, nalUnitLength) : hvcC(parameterSets, nalUnitLength);
}

} // namespace quillmoor
