#include "platform/clipboard/ClipboardTypes.hpp"
#include "protocol/messages/ClipboardOffer.hpp"
#include "protocol/messages/ClipboardRequest.hpp"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

TEST(ClipboardTypesTest, SharedOrderAndMarkers) {
    EXPECT_EQ(ClipboardTypes::shared.front(), "public.utf8-plain-text");
    EXPECT_EQ(ClipboardTypes::shared.back(), "public.tiff");
    EXPECT_EQ(ClipboardTypes::shared[3], "public.url");
    EXPECT_EQ(ClipboardTypes::neverShared[3], "com.agilebits.onepassword");
    EXPECT_EQ(ClipboardTypes::origin, "com.veltar.quillmoor.origin");
}

TEST(ClipboardMessageTest, OfferJsonForm) {
    const ClipboardOffer offer{
        18446744073709551615ULL,
        {{{"public.utf8-plain-text", 5, bytesOf("hello")}, {"public.html", 20, std::nullopt}},
         {{"public.png", std::nullopt, std::nullopt}, {"public.rtf", 0, Bytes{}}}}};
    const std::string text =
        R"({"offerID":18446744073709551615,"items":[[{"type":"public.utf8-plain-text","size":5,"inline":"aGVsbG8="},)"
        R"({"type":"public.html","size":20}],[{"type":"public.png"},{"type":"public.rtf","size":0,"inline":""}]]})";
    EXPECT_EQ(textOf(offer.encoded()), text);
    EXPECT_EQ(ClipboardOffer::decode(bytesOf(text)), offer);

    EXPECT_EQ(ClipboardOffer::decode(bytesOf(R"({"offerID":1,"items":[]})")), (ClipboardOffer{1, {}}));
    Bytes everyByte(256);
    for (int i = 0; i < 256; ++i) everyByte[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    const ClipboardOffer binary{2, {{{"public.png", 256, everyByte}}}};
    EXPECT_EQ(ClipboardOffer::decode(binary.encoded()), binary);
}

TEST(ClipboardMessageTest, RequestJsonForm) {
    const ClipboardRequest request{42, -1, "public.png", 9};
    const char* text = R"({"offerID":42,"item":-1,"type":"public.png","streamID":9})";
    EXPECT_EQ(textOf(request.encoded()), text);
    EXPECT_EQ(ClipboardRequest::decode(bytesOf(text)), request);
}

TEST(ClipboardMessageTest, DecodeFailures) {
    for (const char* bad : {
             R"({"items":[]})",
             R"({"offerID":-1,"items":[]})",
             R"({"offerID":1.5,"items":[]})",
             R"({"offerID":1,"items":[{"type":"public.png"}]})",
             R"({"offerID":1,"items":[[{"size":3}]]})",
             R"({"offerID":1,"items":[[{"type":"public.png","inline":"abc"}]]})",
             R"({"offerID":1,"items":[[{"type":"public.png","size":"3"}]]})",
         })
        EXPECT_THROW(ClipboardOffer::decode(bytesOf(bad)), JsonDecodeError) << bad;
    for (const char* bad : {
             R"({"offerID":1,"item":0,"type":"public.png"})",
             R"({"offerID":1,"item":0,"type":"public.png","streamID":4294967296})",
             R"({"offerID":18446744073709551616,"item":0,"type":"public.png","streamID":1})",
             R"({"offerID":1,"item":"0","type":"public.png","streamID":1})",
         })
        EXPECT_THROW(ClipboardRequest::decode(bytesOf(bad)), JsonDecodeError) << bad;
}

} // namespace
} // namespace quillmoor
