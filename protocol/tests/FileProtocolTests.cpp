#include "platform/base/Utf8.hpp"
#include "protocol/messages/FileLimits.hpp"
#include "protocol/messages/FileRequest.hpp"
#include "protocol/messages/FileResponse.hpp"

#include <gtest/gtest.h>

#include <set>
#include <variant>

namespace quillmoor {
namespace {

using Op = FileOperation;
using Result = FileResult;

const std::string keysError = "Invalid number of keys found, expected one.";

struct DecodeCase {
    const char* text;
    /// The decoded value, or the exact failure.
    std::variant<FileRequest, std::string> expected;
};

std::string decodeFailure(const std::string& text) {
    try {
        FileRequest::decode(bytesOf(text));
    } catch (const JsonDecodeError& error) {
        return error.what();
    }
    return "(decoded)";
}

TEST(FileRequestTest, JsonTextsToValueOrFailure) {
    const std::vector<DecodeCase> cases{
        {R"({"requestID":1,"operation":{"locations":{}}})", FileRequest{1, Op::Locations{}}},
        {R"({"requestID":1,"operation":{"locations":null}})",
         R"(Expected to decode an object for key "locations" but found null instead.)"},
        {R"({"requestID":1,"operation":{"locations":true}})",
         R"(Expected to decode an object for key "locations" but found a boolean instead.)"},
        {R"({"requestID":1,"operation":{"locations":{"extra":1}}})", FileRequest{1, Op::Locations{}}},
        {R"({"requestID":2,"operation":{"list":{"path":"/a"},"stat":{"path":"/b"}}})", keysError},
        {R"({"requestID":2,"operation":{"teleport":{"path":"/a"}}})", keysError},
        {R"({"requestID":2,"operation":{}})", keysError},
        {R"({"requestID":2,"operation":{"teleport":{},"stat":{"path":"/b"}}})", FileRequest{2, Op::Stat{"/b"}}},
        {R"({"operation":{"stat":{"path":"/b"}},"requestID":4294967295})", FileRequest{4294967295u, Op::Stat{"/b"}}},
        {R"({"requestID":4294967296,"operation":{"locations":{}}})",
         R"(Parsed JSON number <4294967296> does not fit in the field "requestID".)"},
        {R"({"requestID":-1,"operation":{"locations":{}}})",
         R"(Parsed JSON number <-1> does not fit in the field "requestID".)"},
        {R"({"requestID":1.5,"operation":{"locations":{}}})",
         R"(Parsed JSON number <1.5> does not fit in the field "requestID".)"},
        {R"({"requestID":"1","operation":{"locations":{}}})",
         R"(Expected to decode integer for key "requestID" but found a string instead.)"},
        {R"({"operation":{"locations":{}}})", R"(No value associated with key "requestID".)"},
        {R"({"requestID":1})", R"(No value associated with key "operation".)"},
        {R"({"requestID":1,"operation":[]})", "Expected to decode an object but found an array instead."},
        {R"({"requestID":1,"operation":{"list":{}}})", R"(No value associated with key "path".)"},
        {R"({"requestID":1,"operation":{"list":{"path":7}}})",
         R"(Expected to decode a string for key "path" but found a number instead.)"},
        {R"({"requestID":3,"operation":{"move":{"from":"/a","to":"/b"}}})", FileRequest{3, Op::Move{"/a", "/b"}}},
        {R"({"requestID":3,"operation":{"move":{"from":"/a"}}})", R"(No value associated with key "to".)"},
        {R"({"requestID":4,"operation":{"read":{"path":"/f","streamID":7,"offset":18446744073709551615}}})",
         FileRequest{4, Op::Read{"/f", 7, 18446744073709551615ULL}}},
        {R"({"requestID":4,"operation":{"read":{"path":"/f","streamID":7,"offset":-1}}})",
         R"(Parsed JSON number <-1> does not fit in the field "offset".)"},
        {R"({"requestID":5,"operation":{"write":{"path":"/f","streamID":9,"size":10,"replace":false,"resume":true}}})",
         FileRequest{5, Op::Write{"/f", 9, 10, std::nullopt, std::nullopt, false, true}}},
        {R"({"requestID":5,"operation":{"write":{"path":"/f","streamID":9,"size":10,"modified":null,"permissions":null,"replace":false,"resume":true}}})",
         FileRequest{5, Op::Write{"/f", 9, 10, std::nullopt, std::nullopt, false, true}}},
        {R"({"requestID":5,"operation":{"write":{"path":"/f","streamID":9,"size":10,"modified":12.5,"permissions":420,"replace":true,"resume":false}}})",
         FileRequest{5, Op::Write{"/f", 9, 10, Date{12.5}, 420, true, false}}},
        {R"({"requestID":5,"operation":{"write":{"path":"/f","streamID":9,"size":10,"replace":"no","resume":true}}})",
         R"(Expected to decode a boolean for key "replace" but found a string instead.)"},
        {R"({"requestID":5,"operation":{"write":{"path":"/f","streamID":9,"size":10,"replace":false}}})",
         R"(No value associated with key "resume".)"},
        {R"({"requestID":6,"operation":{"setSpeedLimit":{}}})", FileRequest{6, Op::SetSpeedLimit{}}},
        {R"({"requestID":6,"operation":{"setSpeedLimit":{"bytesPerSecond":null}}})", FileRequest{6, Op::SetSpeedLimit{}}},
        {R"({"requestID":6,"operation":{"setSpeedLimit":{"bytesPerSecond":-5}}})",
         FileRequest{6, Op::SetSpeedLimit{-5}}},
        {R"({"requestID":6,"operation":{"setSpeedLimit":{"bytesPerSecond":1e3}}})",
         FileRequest{6, Op::SetSpeedLimit{1000}}},
        {R"({"requestID":7,"operation":{"trash":{"path":"/t"}}})", FileRequest{7, Op::Trash{"/t"}}},
        {R"({"requestID":8,"operation":{"enumerate":{"path":"/e"}}})", FileRequest{8, Op::Enumerate{"/e"}}},
        {R"({"requestID":9,"operation":{"makeFolder":{"path":"/m"}}})", FileRequest{9, Op::MakeFolder{"/m"}}},
        {R"([1])", "Expected to decode an object but found an array instead."},
        {R"({"requestID":1,)", "The given data was not valid JSON."},
    };
    for (const auto& c : cases) {
        if (const auto* request = std::get_if<FileRequest>(&c.expected)) {
            try {
                EXPECT_EQ(FileRequest::decode(bytesOf(c.text)), *request) << c.text;
            } catch (const std::exception& error) {
                ADD_FAILURE() << c.text << ": " << error.what();
            }
        } else {
            EXPECT_EQ(decodeFailure(c.text), std::get<std::string>(c.expected)) << c.text;
        }
    }
}

TEST(FileRequestTest, EveryOperationEncodesToItsForm) {
    struct Case {
        FileOperation operation;
        const char* text;
    };
    const std::vector<Case> cases{
        {Op::Locations{}, R"({"locations":{}})"},
        {Op::List{"/a"}, R"({"list":{"path":"/a"}})"},
        {Op::Stat{"/a"}, R"({"stat":{"path":"/a"}})"},
        {Op::MakeFolder{"/a"}, R"({"makeFolder":{"path":"/a"}})"},
        {Op::Move{"/a", "/b"}, R"({"move":{"from":"/a","to":"/b"}})"},
        {Op::Trash{"/a"}, R"({"trash":{"path":"/a"}})"},
        {Op::Enumerate{"/a"}, R"({"enumerate":{"path":"/a"}})"},
        {Op::Read{"/a", 3, 5}, R"({"read":{"path":"/a","streamID":3,"offset":5}})"},
        {Op::Write{"/a", 3, 5, std::nullopt, std::nullopt, true, false},
         R"({"write":{"path":"/a","streamID":3,"size":5,"replace":true,"resume":false}})"},
        {Op::Write{"/a", 3, 5, Date{700000000}, 420, false, true},
         R"({"write":{"path":"/a","streamID":3,"size":5,"modified":700000000,"permissions":420,"replace":false,"resume":true}})"},
        {Op::Write{"/a", 3, 5, Date{0.25}, -1, false, false},
         R"({"write":{"path":"/a","streamID":3,"size":5,"modified":0.25,"permissions":-1,"replace":false,"resume":false}})"},
        {Op::SetSpeedLimit{}, R"({"setSpeedLimit":{}})"},
        {Op::SetSpeedLimit{1'000'000}, R"({"setSpeedLimit":{"bytesPerSecond":1000000}})"},
    };
    for (const auto& c : cases) {
        const FileRequest request{12, c.operation};
        const std::string text = std::string(R"({"requestID":12,"operation":)") + c.text + "}";
        EXPECT_EQ(textOf(request.encoded()), text);
        EXPECT_EQ(FileRequest::decode(request.encoded()), request) << text;
    }
}

const FileEntry fullEntry{"b.jpg", "/Users/me/a/b.jpg", "a/b.jpg", FileEntry::Kind::file, 1234, Date{700000000.5},
                          true, 420};
const FileEntry bareEntry{"a", "/Users/me/a", std::nullopt, FileEntry::Kind::folder, std::nullopt, std::nullopt,
                          false, std::nullopt};

TEST(FileResponseTest, EveryResultEncodesToItsForm) {
    struct Case {
        FileResult result;
        const char* text;
    };
    const std::vector<Case> cases{
        {Result::Locations{{{"Home", "/home/me", FileLocation::Kind::home},
                            {"Backup", "/media/me/Backup", FileLocation::Kind::volume}}},
         R"({"locations":{"_0":[{"name":"Home","path":"/home/me","kind":"home"},{"name":"Backup","path":"/media/me/Backup","kind":"volume"}]}})"},
        {Result::Entries{{fullEntry, bareEntry}},
         R"({"entries":{"_0":[{"name":"b.jpg","path":"/Users/me/a/b.jpg","relativePath":"a/b.jpg","kind":"file","size":1234,"modified":700000000.5,"isHidden":true,"permissions":420},)"
         R"({"name":"a","path":"/Users/me/a","kind":"folder","isHidden":false}]}})"},
        {Result::Entries{}, R"({"entries":{"_0":[]}})"},
        {Result::Entry{bareEntry}, R"({"entry":{"_0":{"name":"a","path":"/Users/me/a","kind":"folder","isHidden":false}}})"},
        {Result::Done{}, R"({"done":{}})"},
        {Result::Ready{4096}, R"({"ready":{"offset":4096}})"},
        {Result::Failed{FileError(FileError::Code::notFound, "It is no longer there.")},
         R"({"failed":{"_0":{"code":"notFound","message":"It is no longer there."}}})"},
    };
    for (const auto& c : cases) {
        const FileResponse response{77, c.result};
        const std::string text = std::string(R"({"requestID":77,"result":)") + c.text + "}";
        EXPECT_EQ(textOf(response.encoded()), text);
        EXPECT_EQ(FileResponse::decode(response.encoded()), response) << text;
    }
}

TEST(FileResponseTest, DecodeRules) {
    auto decode = [](const std::string& result) {
        return FileResponse::decode(bytesOf(R"({"requestID":1,"result":)" + result + "}")).result;
    };
    EXPECT_EQ(decode(R"({"done":{"why":"ignored"}})"), FileResult(Result::Done{}));
    EXPECT_EQ(decode(R"({"symlinks":{},"done":{}})"), FileResult(Result::Done{}));
    for (const char* bad : {
             R"({"done":true})",
             R"({"done":{},"ready":{"offset":1}})",
             R"({"ready":{}})",
             R"({"entry":{"_0":{"name":"a","path":"/a","kind":"folder"}}})",
             R"({"entry":{"_0":{"name":"a","path":"/a","kind":"alias","isHidden":false}}})",
             R"({"entry":{"_0":{"name":"a","path":"/a","kind":"file","size":-1,"isHidden":false}}})",
             R"({"entries":{"_0":{}}})",
             R"({"locations":{"_0":[{"name":"x","path":"/x","kind":"cloud"}]}})",
             R"({"failed":{"_0":{"code":"gone","message":"x"}}})",
             R"({"failed":{"_0":{"code":"other"}}})",
         })
        EXPECT_THROW(decode(bad), JsonDecodeError) << bad;
}

TEST(FileErrorTest, EveryCodeTravelsAsItsName) {
    const std::vector<std::pair<FileError::Code, const char*>> codes{
        {FileError::Code::notFound, "notFound"},       {FileError::Code::exists, "exists"},
        {FileError::Code::permissionDenied, "permissionDenied"}, {FileError::Code::readOnly, "readOnly"},
        {FileError::Code::noSpace, "noSpace"},         {FileError::Code::awaitingPermission, "awaitingPermission"},
        {FileError::Code::isFolder, "isFolder"},       {FileError::Code::notFolder, "notFolder"},
        {FileError::Code::tooMany, "tooMany"},         {FileError::Code::changed, "changed"},
        {FileError::Code::unsupported, "unsupported"}, {FileError::Code::other, "other"},
        {FileError::Code::disconnected, "disconnected"}, {FileError::Code::cancelled, "cancelled"},
    };
    for (const auto& [code, raw] : codes) {
        EXPECT_EQ(rawValue(code), raw);
        const FileError error(code, "Sentence.");
        EXPECT_EQ(FileError::fromJson(error.toJson()), error);
        EXPECT_STREQ(error.what(), "Sentence.");
    }
    EXPECT_FALSE(fileErrorCodeFromRaw("NotFound"));
}

TEST(FileEntryTest, KindsAndTextThatIsNotUtf8) {
    for (auto kind : {FileEntry::Kind::file, FileEntry::Kind::folder, FileEntry::Kind::symlink, FileEntry::Kind::package}) {
        FileEntry entry = bareEntry;
        entry.kind = kind;
        EXPECT_EQ(FileEntry::fromJson(entry.toJson()), entry);
    }
    for (auto kind : {FileLocation::Kind::home, FileLocation::Kind::desktop, FileLocation::Kind::documents,
                      FileLocation::Kind::downloads, FileLocation::Kind::applications, FileLocation::Kind::iCloud,
                      FileLocation::Kind::volume}) {
        const FileLocation location{"n", "/p", kind};
        EXPECT_EQ(FileLocation::fromJson(location.toJson()), location);
    }
    EXPECT_EQ(rawValue(FileLocation::Kind::iCloud), "iCloud");

    // A Linux file name is any bytes; the answer must still encode.
    FileEntry odd = bareEntry;
    odd.name = "caf\xe9";
    odd.path = "/home/caf\xe9";
    const FileResponse response{1, Result::Entries{{odd}}};
    Bytes encoded;
    ASSERT_NO_THROW(encoded = response.encoded());
    const FileResponse back = FileResponse::decode(encoded);
    const auto& entries = std::get<Result::Entries>(back.result.value).entries;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "caf\xef\xbf\xbd");
}

TEST(FileLimitsTest, PartialNames) {
    EXPECT_EQ(FileLimits::partialName("report.pdf", "/m/report.pdf"), ".report.pdf.fb413b72.quillmoor-part");
    EXPECT_EQ(FileLimits::partialName(".hidden", "/m/.hidden"), "..hidden.51ad18fa.quillmoor-part");
    EXPECT_EQ(FileLimits::uploadSource(10, std::nullopt, {}), "10 bytes");
    EXPECT_EQ(FileLimits::uploadSource(10, Date::fromUnixSeconds(-12.5), {}), "10 bytes of -12.5");
    EXPECT_EQ(FileLimits::uploadSource(10, Date::fromUnixSeconds(3), "0a1b"), "10 bytes of 3 from 0a1b");
    struct Case {
        const char* path;
        bool partial;
    };
    for (const auto& c : {Case{"/x/.a.quillmoor-part", true}, Case{"/x/a.quillmoor-part", true},
                          Case{".a.quillmoor-part", true}, Case{"/x/.a.quillmoor-part/", true},
                          Case{"/x/.a.quillmoor-part.txt", false}, Case{"/x.quillmoor-part/a", false},
                          Case{"", false}, Case{"/", false}})
        EXPECT_EQ(FileLimits::isPartial(c.path), c.partial) << c.path;
    EXPECT_EQ(FileLimits::maxEnumerated, 100'000);
    EXPECT_EQ(FileLimits::answerTimeout, std::chrono::seconds(8));
}

TEST(FileLimitsTest, PartialNamesKeepSourcesApartStayStableAndFitLongNames) {
    const auto one = FileLimits::partialName("report.txt", "/m/one/report.txt");
    const auto two = FileLimits::partialName("report.txt", "/m/two/report.txt");
    EXPECT_NE(one, two) << "two sources of one name never share a partial file";
    EXPECT_EQ(one, FileLimits::partialName("report.txt", "/m/one/report.txt")) << "a retry finds its own again";
    EXPECT_TRUE(one.starts_with(".report.txt.") && FileLimits::isPartial(one)) << one;

    struct Case {
        const char* label;
        std::string name;
        std::string source;
    };
    std::string twoByte;
    for (int i = 0; i < 126; ++i) twoByte += "\xc3\xa9"; // 252 bytes of "é"
    const std::vector<Case> cases{{"255 bytes", std::string(255, 'n'), "/m/longest"},
                                  {"240 bytes with a source", std::string(240, 'n'), "/m/long"},
                                  {"the same but its last byte", std::string(239, 'n') + "x", "/m/long"},
                                  {"two-byte characters", twoByte, "/m/accents"}};
    std::set<std::string> made;
    for (const auto& c : cases) {
        const auto partial = FileLimits::partialName(c.name, c.source);
        EXPECT_LE(partial.size(), 255u) << c.label;
        EXPECT_TRUE(partial.starts_with(".") && FileLimits::isPartial(partial)) << c.label;
        EXPECT_EQ(partial, FileLimits::partialName(c.name, c.source)) << c.label;
        EXPECT_TRUE(Utf8::isValid(partial)) << c.label << ": no character is cut in two";
        made.insert(partial);
    }
    EXPECT_EQ(made.size(), cases.size()) << "cut names stay apart";
}

} // namespace
} // namespace quillmoor
