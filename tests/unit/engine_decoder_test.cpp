// The entry input in blocks, the decoder adapter in both modes, and the
// decryption.
#include "format/raw_inflate.h"
#include "tests/unit/engine_test_support.h"

namespace enginetest {
namespace {

using EngineDecoder = EngineTest;

TEST_F(EngineDecoder, EntryDataIsReadInBlocksNoFurtherThanItsEntry) {
    // Entries of three input blocks (2048, 2048, 904 bytes) back to back, in
    // every mode: each comes out whole, and the reads of one stop at its end,
    // so that the walk finds the next record right after it.
    struct Case {
        uint16_t method;
        bool encrypted;
    };
    // The password sits in shared state for the whole run, so it is set before the entries are
    // built and cleared at the end, leaving later tests unaffected.
    extract_state.password = const_cast<char*>("key");
    std::vector<TestEntry> entries;
    // A different seed for each entry gives each one its own contents. A read that ran into its
    // neighbour would then show up as a wrong file, not a matching one.
    uint32_t seed = 1;
    for (const Case& c : {Case{kMethodStored, false}, Case{kMethodDeflated, false}, Case{kMethodStored, true},
                          Case{kMethodDeflated, true}}) {
        // 5000 bytes is 2048 + 2048 + 904. Each stored or encrypted entry therefore takes two full
        // input blocks and one short one.
        entries.push_back({.name = "e" + std::to_string(seed) + ".bin",
                           .data = SampleData(5000, seed),
                           .method = c.method,
                           .password = c.encrypted ? "key" : ""});
        ++seed;
    }
    // A plain entry after the four tests the walk. If any read went past its entry, the record of
    // this one would not be found where it starts.
    entries.push_back({.name = "after.txt", .data = ToBytes("next entry")});
    ASSERT_EQ(Run(entries), 0) << (Script().boxes.empty() ? "" : Script().boxes[0].text);
    for (const TestEntry& e : entries) EXPECT_EQ(ReadFileBytes(Out(e.name)), e.data) << e.name;
    // Every entry counts, after.txt included: five in all.
    EXPECT_EQ(extract_state.files_done, entries.size());
    extract_state.password = nullptr;
}

TEST_F(EngineDecoder, DecryptionAcrossBlocksEqualsOnePass) {
    // The decoder's blocks of 12 KiB, and of 2048 bytes in a spanned set,
    // whose volume ends fall on those.
    struct Case {
        int spanned;
        size_t size;
        // The sizes that each FillInput call is expected to return, in order.
        std::vector<uint32_t> reads;
    } const cases[] = {
        {0, 30000, {12288, 12288, 5424}},
        {1, 5000, {2048, 2048, 904}},
    };
    for (const Case& c : cases) {
        const Bytes plain = SampleData(c.size);
        const Bytes encrypted = ZipCipher("key").Encrypt(plain);
        // Decrypting the whole buffer at once first shows that the cipher round trip holds
        // regardless of blocking. That gives the blocked reads a reference result.
        Bytes one_pass = encrypted;
        InitKeys("key");
        DecryptBlock(one_pass.data(), static_cast<uint32_t>(one_pass.size()));
        EXPECT_EQ(one_pass, plain);
        WriteFileBytes(scratch_ + "/enc.bin", encrypted);
        extract_state.archive_file = PlatformOpenRead((scratch_ + "/enc.bin").c_str(), true);
        extract_state.compressed_left = c.size;
        extract_state.encrypted = 1;
        extract_state.spanned = c.spanned;
        // The keys are set again, so the blocked pass starts from the same state as the one-pass
        // run before it.
        InitKeys("key");
        Bytes blocks;
        std::vector<uint32_t> reads;
        for (;;) {
            uint32_t got = 0;
            // The caller always offers a full input block; the size actually read comes back in
            // got. A return of zero means the entry's bytes are used up.
            ASSERT_FALSE(FillInput(&got, extract_state.input_buffer, kInputBlockSize).aborted());
            if (got == 0) break;
            reads.push_back(got);
            blocks.insert(blocks.end(), extract_state.input_buffer, extract_state.input_buffer + got);
        }
        EXPECT_EQ(reads, c.reads);
        EXPECT_EQ(blocks, plain);
        // The file position after the last read equals the entry's size. Reading stopped exactly
        // at the entry's end, with nothing read ahead.
        EXPECT_EQ(PlatformSeek(extract_state.archive_file, 0, kSeekCur), static_cast<int32_t>(c.size));
        PlatformClose(extract_state.archive_file);
        extract_state.archive_file = kNoFile;
    }
    // Cleared, because extract_state is shared by the tests that follow.
    extract_state.spanned = 0;
}

// Decodes `stream` from memory into a block of `room` bytes.
struct MemoryDecode {
    // The output area: room bytes plus 16 guard bytes.
    Bytes block;
    size_t written;
    // 0 when the stream decoded to its end, 1 otherwise.
    int result;
};

MemoryDecode DecodeInMemory(const Bytes& stream, size_t room, bool limited) {
    // Filling with 0xEE marks every byte the decoder leaves alone, so a write past room shows at
    // block[room].
    MemoryDecode out{Bytes(room + 16, 0xEE), 0, -1};
    uint32_t produced = 0;
    const InflateStatus status =
        InflateMemory(stream.data(), static_cast<uint32_t>(stream.size()), out.block.data(),
                      static_cast<uint32_t>(limited ? room : out.block.size()), &produced, extract_state.slide_window);
    out.result = status == INFLATE_DONE ? 0 : 1;
    out.written = produced;
    return out;
}

TEST_F(EngineDecoder, MemoryModeWritesContiguouslyAndStopsAtItsLimit) {
    struct Case {
        size_t size;
        size_t room;
        bool limited;
        int result;
        size_t written;
    };
    // Each case lists size, room, limited, result and written. An empty stream succeeds with 0
    // bytes. 5000 bytes into 4000 fails, yet writes exactly 4000. The unlimited 40000 case has
    // 50016 bytes open and still writes only 40000.
    for (const Case& c : {Case{0, 100, true, 0, 0}, Case{414, 600, true, 0, 414}, Case{4295, 5619, true, 0, 4295},
                          Case{40000, 40000, true, 0, 40000}, Case{40000, 50000, false, 0, 40000},
                          Case{5000, 4000, true, 1, 4000}, Case{70000, 33000, true, 1, 33000}}) {
        const Bytes data = SampleData(c.size, 5);
        const MemoryDecode d = DecodeInMemory(RawDeflate(data), c.room, c.limited);
        EXPECT_EQ(d.result, c.result) << c.size;
        EXPECT_EQ(d.written, c.written) << c.size;
        // Whatever was written, even when the decode fails, is the start of the original data in
        // order.
        EXPECT_TRUE(std::equal(d.block.begin(), d.block.begin() + static_cast<long>(d.written), data.begin()))
            << c.size;
        // Nothing beyond the limit is touched.
        EXPECT_EQ(d.block[c.room], 0xEE) << c.size;
    }
}

TEST_F(EngineDecoder, MalformedAndTruncatedStreamsGiveANonZeroResult) {
    Bytes truncated = RawDeflate(SampleData(50000));
    truncated.resize(truncated.size() / 3);
    for (const Bytes& stream :
         {Bytes{0x01, 0x05, 0x00, 0x05, 0x00, 1, 2, 3, 4, 5}, Bytes{0x07, 0x00}, truncated, Bytes{}}) {
        // 60000 bytes of room exceeds the 50000 bytes of data. A failure here comes from the
        // stream, not from the limit.
        const MemoryDecode d = DecodeInMemory(stream, 60000, true);
        EXPECT_NE(d.result, 0);
    }
}

TEST_F(EngineDecoder, FlushWindowWritesWholeBlocksAndKeepsTheRest) {
    extract_state.output_file = PlatformCreate((scratch_ + "/rhythm.bin").c_str());
    // 2047 bytes already wait in the output buffer, one short of a 2048-byte block.
    extract_state.output_ptr = extract_state.output_buffer + 2047;
    extract_state.output_count = 2047;
    std::memset(extract_state.output_buffer, 'a', 2047);
    std::memset(extract_state.slide_window, 'b', kWindowSize);
    int polls = 0;
    Script().on_poll = [&] {
        ++polls;
        return false;
    };
    ASSERT_FALSE(FlushWindow(5000).aborted());
    // 1 byte completes the waiting block; the two whole blocks after it go
    // out in one write straight from the window; 903 bytes wait.
    EXPECT_EQ(polls, 2);
    // Only the bytes of whole blocks written are counted: 3 × 2048 = 6144.
    EXPECT_EQ(extract_state.bytes_done, 3u * 2048);
    // 2047 + 5000 − 6144 = 903 bytes left waiting.
    EXPECT_EQ(extract_state.output_count, 5000 + 2047 - 3 * 2048);
    PlatformClose(extract_state.output_file);
    extract_state.output_file = kNoFile;
    const Bytes written = ReadFileBytes(scratch_ + "/rhythm.bin");
    ASSERT_EQ(written.size(), 3u * 2048);
    // Byte 2046 is the last waiting 'a'. Byte 2047 is the first one taken from the window.
    EXPECT_EQ(written[2046], 'a');
    EXPECT_EQ(written[2047], 'b');
    EXPECT_EQ(written.back(), 'b');
}

}  // namespace
}  // namespace enginetest
