// Downloads of large files that were cut off continue where they stopped, with a range request, and
// the signed digest decides at the end; every answer that does not fit the part already here (a server
// that ignores the range, 416, another range or length, a part that is damaged or longer than the file)
// ends with the whole file, and the part is dropped.

#include "tests/update/UpdateFixture.h"
#include "update/SignedVersionFile.h"
#include "update/UpdateErrors.h"

#include <filesystem>

namespace updatetest {
namespace {

using sim::UpdateServer;
namespace fs = std::filesystem;

// 2097152 bytes, so the halves and thirds used below are large parts, and a part cut at one third
// keeps 699050 bytes.
constexpr std::size_t kBytes = 2U << 20;

std::string Content() {
    std::string text(kBytes, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The pattern repeats after 19 bytes, because 247 is 13 times 19. The half mark, 1048576,
        // leaves 4 when divided by 19, so the second half begins with 52 while the file begins
        // with 0. A rest taken from the wrong offset therefore shows up in the comparison.
        text[i] = static_cast<char>(i * 13 % 247);
    }
    return text;
}

class Resume : public UpdateFixture {
protected:
    void PublishBig() {
        Local("system.ini", UsableSettings("1"));
        Publish("version.ini", "[version]\nini=1\n[hall]\nbig.bin=1\n");
        Publish("big.bin", content_);
    }
    // The name comes from the digest of the wanted bytes, not from the file's path, so a part kept
    // for other contents of big.bin would lie under another name.
    fs::path PartialFile() const {
        return Install() / ".partial" / (update::BytesDigest(content_) + ".part");
    }
    void PlacePartial(std::string_view bytes) {
        fs::create_directories(Install() / ".partial");
        fs::permissions(Install() / ".partial", fs::perms::owner_all);
        WriteFile(PartialFile(), bytes);
    }

    const std::string content_ = Content();
};

TEST_F(Resume, ADownloadCutAtHalfContinuesAtTheNextServerWithTheRest) {
    PublishBig();
    UpdateServer cutting(Served().string());
    cutting.CutAfter("up/big.bin", kBytes / 2);
    ASSERT_TRUE(cutting.Start());
    MakeUpdater();
    // The cutting server has to be asked first, or there would be nothing to continue. Both
    // servers serve the same folder, so the second one's bytes fit the part from the first.
    updater_->ClearServers();
    updater_->AddServer(cutting.BaseUrl());
    updater_->AddServer(Server().BaseUrl());

    EXPECT_EQ(RunMain().back(), "Finished 0 0");

    EXPECT_TRUE(LocalText("big.bin") == content_);
    EXPECT_EQ(cutting.BytesServed("up/big.bin"), kBytes / 2);
    EXPECT_EQ(Server().BytesServed("up/big.bin"), kBytes - kBytes / 2); // only the rest was asked for
    EXPECT_LT(static_cast<double>(cutting.BytesServed() + Server().BytesServed()), 1.6 * kBytes);
    // The bytes already held count as progress too: the continued file ends at 2097152 of 2097152,
    // not at the half that the second server sent.
    EXPECT_EQ(observer_.LastProgress(), std::make_pair(std::uint32_t{kBytes}, std::uint32_t{kBytes}));
    EXPECT_EQ(HiddenLeftovers(), std::vector<std::string>{});
}

TEST_F(Resume, APartKeptByAFailedUpdateIsContinuedByTheNextOne) {
    PublishBig();
    Server().CutAfter("up/big.bin", kBytes / 3);
    MakeUpdater();
    EXPECT_EQ(RunMain().back(), "Finished 0 " + std::to_string(update::kTransfer));
    EXPECT_EQ(fs::file_size(PartialFile()), kBytes / 3);
    EXPECT_FALSE(LocalExists("big.bin"));

    // A limit equal to the file's length cuts nothing off.
    Server().CutAfter("up/big.bin", kBytes); // no more cuts
    MakeUpdater();
    EXPECT_EQ(RunMain().back(), "Finished 0 0");
    EXPECT_TRUE(LocalText("big.bin") == content_);
    // The count runs over both updates: 699050 bytes before the cut and 1398102 after it make
    // 2097152, so no byte was sent twice.
    EXPECT_EQ(Server().BytesServed("up/big.bin"), kBytes);
    EXPECT_EQ(HiddenLeftovers(), std::vector<std::string>{});
}

TEST_F(Resume, ASmallFileIsNotKeptWhenItsDownloadBreaksOff) {
    Local("system.ini", UsableSettings("1"));
    Publish("version.ini", "[version]\nini=1\n[hall]\nsmall.bin=1\n");
    Publish("small.bin", std::string(4096, 's'));
    Server().CutAfter("up/small.bin", 100);
    MakeUpdater();
    EXPECT_EQ(RunMain().back(), "Finished 0 " + std::to_string(update::kTransfer));
    EXPECT_EQ(HiddenLeftovers(), std::vector<std::string>{});
}

// The files around a continued one come whole, each asked for without a range, whether their request
// goes out before or after it.
TEST_F(Resume, OnlyTheContinuedFileIsAskedForWithARange) {
    Local("system.ini", UsableSettings("1"));
    Publish("version.ini", "[version]\nini=1\n[hall]\nbefore.bin=1\nbig.bin=1\nafter.bin=1\n");
    const std::string before(3000, 'b');
    Publish("before.bin", before);
    Publish("big.bin", content_);
    const std::string after(4096, 'a');
    Publish("after.bin", after);
    PlacePartial(std::string_view(content_).substr(0, kBytes / 2));
    MakeUpdater();

    EXPECT_EQ(RunMain().back(), "Finished 0 0");

    EXPECT_EQ(LocalText("before.bin"), before);
    // The exact count shows a whole answer. Both neighbours are shorter than the part, so a range
    // starting at 1048576 that slipped into their requests would lie past their end.
    EXPECT_EQ(Server().BytesServed("up/before.bin"), before.size());
    EXPECT_TRUE(LocalText("big.bin") == content_);
    EXPECT_EQ(Server().BytesServed("up/big.bin"), kBytes - kBytes / 2);
    EXPECT_EQ(LocalText("after.bin"), after);
    EXPECT_EQ(Server().BytesServed("up/after.bin"), after.size());
    EXPECT_EQ(HiddenLeftovers(), std::vector<std::string>{});
}

// FirstHalf is a correct beginning. Damaged has the same length but wrong bytes, so a range answer
// fits it and the digest has to reject the joined file. LongerThanTheFile is the whole file plus
// four bytes, which leaves no rest to ask for.
enum class Part { FirstHalf, Damaged, LongerThanTheFile };

struct BadAnswerCase {
    const char* name;
    Part part;
    UpdateServer::RangeAnswer answer;
    std::size_t mostBytesServed; // of the file, in all: an answer refused after its head may have sent some
};

class ResumeAnswer : public Resume, public ::testing::WithParamInterface<BadAnswerCase> {};

TEST_P(ResumeAnswer, EndsWithTheWholeFileAndDropsThePart) {
    PublishBig();
    switch (GetParam().part) {
    case Part::FirstHalf:
        PlacePartial(std::string_view(content_).substr(0, kBytes / 2));
        break;
    case Part::Damaged:
        PlacePartial(std::string(kBytes / 2, 'x'));
        break;
    case Part::LongerThanTheFile:
        PlacePartial(content_ + "more");
        break;
    }
    Server().SetRangeAnswer("up/big.bin", GetParam().answer);
    MakeUpdater();

    EXPECT_EQ(RunMain().back(), "Finished 0 0");

    EXPECT_TRUE(LocalText("big.bin") == content_);
    EXPECT_LE(Server().BytesServed("up/big.bin"), GetParam().mostBytesServed);
    EXPECT_FALSE(fs::exists(PartialFile()));
    EXPECT_EQ(HiddenLeftovers(), std::vector<std::string>{});
}

// The bounds tell the ways apart. An honoured range may cost 1048576 bytes, the missing half. An
// ignored or refused one may cost one whole file. A wrong start or length may cost two, since the
// unfit answer can be partly sent before the whole file follows. A damaged part may cost 3145728:
// the rest first, then the whole file once the digest has failed.
INSTANTIATE_TEST_SUITE_P(
    Answers, ResumeAnswer,
    ::testing::Values(
        BadAnswerCase{"honoured", Part::FirstHalf, UpdateServer::RangeAnswer::Honour, kBytes - kBytes / 2},
        BadAnswerCase{"rangeIgnored", Part::FirstHalf, UpdateServer::RangeAnswer::Ignore, kBytes},
        BadAnswerCase{"refused416", Part::FirstHalf, UpdateServer::RangeAnswer::Refuse, kBytes},
        BadAnswerCase{"anotherStart", Part::FirstHalf, UpdateServer::RangeAnswer::WrongStart, 2 * kBytes},
        BadAnswerCase{"anotherLength", Part::FirstHalf, UpdateServer::RangeAnswer::WrongLength, 2 * kBytes},
        BadAnswerCase{"damagedPart", Part::Damaged, UpdateServer::RangeAnswer::Honour,
                      kBytes - kBytes / 2 + kBytes},
        BadAnswerCase{"fileShrankBelowThePart", Part::LongerThanTheFile, UpdateServer::RangeAnswer::Honour,
                      kBytes}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
} // namespace updatetest
