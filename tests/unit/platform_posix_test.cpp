// The POSIX platform reads ahead and writes behind the engine's small pieces;
// what the engine sees must be exactly what plain system calls would give.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/script.h"

namespace {

class PosixPlatform : public ::testing::Test {
protected:
    void SetUp() override {
        ResetScript();
        char pattern[] = "/tmp/ondrix-platform-XXXXXX";
        folder_ = mkdtemp(pattern);
        path_ = folder_ + "/data.bin";
        for (int i = 0; i < 300000; ++i) bytes_.push_back(static_cast<uint8_t>(i * 7 + (i >> 9)));
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        std::fwrite(bytes_.data(), 1, bytes_.size(), f);
        std::fclose(f);
    }
    void TearDown() override {
        ResetScript();
        std::system(("rm -rf " + folder_).c_str());
    }

    std::string folder_, path_;
    std::vector<uint8_t> bytes_;
};

TEST_F(PosixPlatform, ReadsAndSeeksDeliverTheFileAsItIs) {
    const FileHandle file = PlatformOpenRead(path_.c_str(), true);
    ASSERT_NE(file, kFileError);
    // Small reads, relative skips inside and beyond the read-ahead, a seek
    // back to the start, a large read, and the end of the file.
    struct Step {
        int32_t seek;
        SeekOrigin origin;
        uint32_t count;
    };
    const Step steps[] = {
        {0, kSeekCur, 4},        {0, kSeekCur, 26},        {100, kSeekCur, 2048},
        {70000, kSeekCur, 2048}, {-5000, kSeekCur, 10},    {0, kSeekSet, 3},
        {65530, kSeekSet, 12},   {1000, kSeekSet, 200000}, {299990, kSeekSet, 2048},
    };
    int64_t position = 0;
    for (const Step& step : steps) {
        const int64_t target = step.origin == kSeekSet ? step.seek : position + step.seek;
        ASSERT_EQ(PlatformSeek(file, step.seek, step.origin), target);
        std::vector<uint8_t> got(step.count);
        const int32_t n = PlatformRead(file, got.data(), step.count);
        const int64_t expected = std::min<int64_t>(step.count, static_cast<int64_t>(bytes_.size()) - target);
        ASSERT_EQ(n, expected) << "at " << target;
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, bytes_.begin() + target)) << "at " << target;
        position = target + n;
    }
    EXPECT_EQ(PlatformRead(file, bytes_.data(), 10), 0);
    PlatformClose(file);
}

TEST_F(PosixPlatform, HeldBackOutputReachesTheFileBeforeItsTimeAndClose) {
    const std::string out = folder_ + "/out.bin";
    const FileHandle file = PlatformCreate(out.c_str());
    ASSERT_NE(file, kFileError);
    for (size_t at = 0; at < bytes_.size(); at += 2048) {
        const uint32_t count = static_cast<uint32_t>(std::min<size_t>(2048, bytes_.size() - at));
        ASSERT_EQ(PlatformWrite(file, bytes_.data() + at, count), static_cast<int32_t>(count));
    }
    PlatformSetFileTime(file, 0x5A21, 0x6000);  // 2025-01-01 12:00:00
    EXPECT_TRUE(PlatformClose(file));
    std::FILE* f = std::fopen(out.c_str(), "rb");
    std::vector<uint8_t> back(bytes_.size() + 1);
    EXPECT_EQ(std::fread(back.data(), 1, back.size(), f), bytes_.size());
    std::fclose(f);
    back.resize(bytes_.size());
    EXPECT_EQ(back, bytes_);
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    struct tm local;
    const time_t when = st.st_mtime;
    localtime_r(&when, &local);
    EXPECT_EQ(local.tm_year, 125);
    EXPECT_EQ(local.tm_hour, 12);
}

TEST_F(PosixPlatform, AFailureOfTheLastPieceIsReportedByTheClose) {
    // /dev/full takes the open and refuses every write.
    for (const bool stamped : {false, true}) {
        const FileHandle file = PlatformCreate("/dev/full");
        ASSERT_NE(file, kFileError);
        EXPECT_EQ(PlatformWrite(file, bytes_.data(), 2048), 2048);
        // The time stamp writes the held bytes out first; the close still
        // tells.
        if (stamped) PlatformSetFileTime(file, 0x5A21, 0x6000);
        EXPECT_FALSE(PlatformClose(file)) << stamped;
    }
    // A failure met while the engine writes is its own to report.
    const FileHandle again = PlatformCreate("/dev/full");
    int32_t result = 0;
    for (int i = 0; i < 200 && result >= 0; ++i) result = PlatformWrite(again, bytes_.data(), 2048);
    EXPECT_EQ(result, kIoError);
    PlatformClose(again);
}

TEST_F(PosixPlatform, ImpossibleDatesLeaveTheFileTimesAlone) {
    // Like the system's conversion: a day the month does not have sets
    // nothing; a real one, 29 February of a leap year included, is set.
    struct Case {
        uint16_t date;
        bool set;
    } const cases[] = {
        {0x5A21, true},                                         // 2025-01-01
        {static_cast<uint16_t>(45 << 9 | 2 << 5 | 31), false},  // 2025-02-31
        {static_cast<uint16_t>(45 << 9 | 2 << 5 | 29), false},  // 2025-02-29
        {static_cast<uint16_t>(44 << 9 | 2 << 5 | 29), true},   // 2024-02-29
        {static_cast<uint16_t>(45 << 9 | 4 << 5 | 31), false},  // 2025-04-31
    };
    const std::string out = folder_ + "/dated.bin";
    for (const Case& c : cases) {
        const FileHandle file = PlatformCreate(out.c_str());
        ASSERT_NE(file, kFileError);
        PlatformSetFileTime(file, c.date, 0x6000);
        EXPECT_TRUE(PlatformClose(file));
        struct stat st;
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        const bool old = st.st_mtime < time(nullptr) - 3600;
        EXPECT_EQ(old, c.set) << std::hex << c.date;
    }
}

TEST_F(PosixPlatform, AFullPathIsTakenInTheCurrentFolder) {
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(folder_.c_str()), 0);
    struct Case {
        std::string path, full;
    } const cases[] = {
        {"rel", folder_ + "/rel"},
        {"a/b/", folder_ + "/a/b"},
        {"./a/./b", folder_ + "/a/b"},
        {"a/../b", folder_ + "/b"},
        {".", folder_},
        {"/abs/x", "/abs/x"},
        {"/abs/../y", "/y"},
        {"/..", "/"},
    };
    for (const Case& c : cases) {
        std::string out(c.full.size() + 1, '#');
        EXPECT_EQ(PlatformFullPath(c.path.c_str(), out.data(), static_cast<uint32_t>(out.size())), c.full.size())
            << c.path;
        EXPECT_STREQ(out.c_str(), c.full.c_str()) << c.path;
        // One byte short of its NUL: refused, not cut.
        std::string short_out(c.full.size(), '#');
        EXPECT_EQ(PlatformFullPath(c.path.c_str(), short_out.data(), static_cast<uint32_t>(short_out.size())), 0u)
            << c.path;
    }
    // In place.
    char in_place[4096] = "x/../rel";
    EXPECT_EQ(PlatformFullPath(in_place, in_place, sizeof in_place), folder_.size() + 4);
    EXPECT_EQ(std::string(in_place), folder_ + "/rel");
    ASSERT_EQ(chdir(saved), 0);
}

}  // namespace
