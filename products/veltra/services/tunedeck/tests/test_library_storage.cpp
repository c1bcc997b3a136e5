/*
 * Checks the storage under the music library from the bottom up: a buffer that hands out space in
 * fixed segments, the conversion of database property values into records of slots inside that
 * buffer, the parser of storage names, and the table description that turns field masks into sizes
 * and offsets. A record's slots and the texts they point to lie in the buffer one after another,
 * so the conversion tests watch the buffer's position as well as the record. Diagnostics are
 * compared too, and a capture has to be open before the call that writes them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "platform/utf.h"
#include "veltra/services/tunedeck/LibraryStorage.h"

namespace {

using namespace Veltra::Services::Tunedeck;

CEPROPVAL Text(CEPROPID id, const char16_t* text) {
    CEPROPVAL value{};
    value.propid = id;
    // The value borrows the text, which has to outlive it; the cast is there because lpwstr is not
    // const.
    value.val.lpwstr = const_cast<LPWSTR>(text);
    return value;
}

std::vector<std::u16string> Names(const StorageNames& names) {
    std::vector<std::u16string> out;
    for (uint32_t i = 0; i < names.count; ++i) out.emplace_back(names.names[i]);
    return out;
}

TEST(SegmentedBuffer, HoldsUpToASegmentAndIsReusedInPlace) {
    platform::DebugCapture capture;
    SegmentedBuffer buffer(kQuerySegmentSize);
    // One byte more than the 1008 of a segment gives null and a log line.
    EXPECT_EQ(buffer.appendData(nullptr, kQuerySegmentSize + 1), nullptr);
    EXPECT_EQ(capture.Lines().front(),
              u"TDDB: SegmentedBuffer::appendData(): Required size:1009 > Segment size:1008");

    void* first = buffer.appendData("abc", 3);
    // After 3 bytes the first segment has 1005 left, so a full 1008 has to start another one.
    void* full = buffer.appendData(nullptr, kQuerySegmentSize);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(full) % sizeof(Slot), 0u);
    // reset(false) keeps both segments, so new requests land on the old addresses in the same
    // order.
    buffer.reset(false);
    EXPECT_EQ(buffer.appendData(nullptr, 8), first);
    EXPECT_EQ(buffer.appendData(nullptr, kQuerySegmentSize), full);
}

TEST(RecordConversion, CutsATextLongerThanASegmentHoldsAndKeepsItsNeighbours) {
    const std::u16string fits(kLongestText, u'\u00e9');
    const std::u16string tooLong(kLongestText + 1, u'x');
    struct Case {
        const std::u16string* text;
        size_t kept;
        bool logged;
    };
    for (const Case& c : {Case{&fits, kLongestText, false}, Case{&tooLong, kLongestText, true}}) {
        platform::DebugCapture capture;
        SegmentedBuffer storage(kQuerySegmentSize);
        // The low word of an id is the type, 0x1F for a text and 3 for a 32-bit integer; the high
        // word numbers the property.
        CEPROPVAL values[] = {Text(0x1F, u"before"), Text(0x1001F, c.text->c_str()), Text(0x2001F, nullptr)};
        // A property that was not found becomes an empty text, so its slot still points to
        // something readable.
        values[2].wFlags = CEDB_PROPNOTFOUND;
        CEPROPVAL track{};
        track.propid = 0x30003;
        track.val.lVal = -7;
        const auto* record = static_cast<const Slot*>(
            Table::TableEDBPropertyValuesToRecordStruct(values, 3, 3 * sizeof(Slot), storage));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(record[0])), u"before");
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(record[1])), c.text->substr(0, c.kept));
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(record[2])), u"");
        EXPECT_EQ(capture.Text().find("Text cut") != std::string::npos, c.logged) << capture.Text();

        const auto* number = static_cast<const Slot*>(
            Table::TableEDBPropertyValuesToRecordStruct(&track, 1, sizeof(Slot), storage));
        ASSERT_NE(number, nullptr);
        // A number sits in the slot itself instead of behind a pointer, and narrowing the slot to
        // 32 bits brings back -7.
        EXPECT_EQ(static_cast<int32_t>(static_cast<intptr_t>(number[0])), -7);
    }
}

// A record that finds no room is not stored at all: the storage stays where
// it was, and the next record lands where the failed one began.
TEST(RecordConversion, ARecordWithoutRoomLeavesTheStorageAsItWas) {
    platform::DebugCapture capture;
    SegmentedBuffer storage(kQuerySegmentSize);
    CEPROPVAL values[] = {Text(0x1F, u"first"), Text(0x1001F, u"second")};
    ASSERT_NE(Table::TableEDBPropertyValuesToRecordStruct(values, 2, 2 * sizeof(Slot), storage), nullptr);
    const SegmentedBuffer::Position before = storage.position();
    // The slots alone ask for 1008 bytes and one slot more, which a segment cannot hold.
    EXPECT_EQ(
        Table::TableEDBPropertyValuesToRecordStruct(values, 2, kQuerySegmentSize + sizeof(Slot), storage),
        nullptr);
    EXPECT_NE(capture.Text().find("Failed to allocate memory"), std::string::npos) << capture.Text();
    EXPECT_EQ(storage.position().segment, before.segment);
    EXPECT_EQ(storage.position().used, before.used);

    const auto* record = static_cast<const Slot*>(
        Table::TableEDBPropertyValuesToRecordStruct(values, 2, 2 * sizeof(Slot), storage));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(record[0])), u"first");
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(record[1])), u"second");
    // The record and its texts follow one another where the storage was.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(record[0]), reinterpret_cast<uintptr_t>(record) + 2 * sizeof(Slot));
    // With terminators the texts take 12 and 14 bytes, each rounded up to 16.
    EXPECT_EQ(storage.position().used, before.used + 2 * sizeof(Slot) + 16 + 16);
}

TEST(StorageNames, TakeNamesFollowedBySemicolonsIntoFiveSlots) {
    const std::u16string name30(30, u'n');
    const std::u16string name31(31, u'm');
    struct Case {
        std::u16string value;
        std::vector<std::u16string> names;
    };
    // A name needs a semicolon after it, so "a;b" gives just a. An empty name counts, a sixth is
    // dropped, and one of 31 characters is left out whole while 30 fit.
    const std::vector<Case> cases{
        {u"a;b", {u"device", u"a"}},
        {u";", {u"device", u""}},
        {u"c1;c2;c3;c4;c5;c6;", {u"device", u"c1", u"c2", u"c3", u"c4", u"c5"}},
        {name31 + u";" + name30 + u";", {u"device", name30}},
        {u"SD \u30ab\u30fc\u30c9;", {u"device", u"SD \u30ab\u30fc\u30c9"}},
    };
    for (const Case& c : cases) {
        platform::DebugCapture capture;
        StorageNames names;
        std::u16string(u"device").copy(names.names[0], 6);
        ParseStorageNames(c.value.c_str(), c.value.size() + 1, names);
        EXPECT_EQ(Names(names), c.names) << platform::Utf16ToUtf8(c.value);
        // Two lines are logged for each name taken; the preset "device" in slot 0 is not one of
        // them.
        EXPECT_EQ(capture.Lines().size(), 2 * (c.names.size() - 1));
    }
    platform::DebugCapture capture;
    StorageNames names;
    ParseStorageNames(u"x;", 3, names);
    EXPECT_EQ(capture.Lines().front(), u"TDDB: 1 x 1");
}

TEST(TableSpec, SizesOffsetsAndLookupsFollowTheMask) {
    const TableSpec& songs = SongTableSpec();
    const uint32_t mask = FID_SONG_ALBUM | FID_SONG_TITLE | FID_SONG_TRACK_INDEX;
    EXPECT_EQ(songs.recordSize(mask), 3 * sizeof(Slot));
    EXPECT_EQ(songs.fieldOffset(mask, FID_SONG_TRACK_INDEX), 2 * sizeof(Slot));
    // Bit 2048 belongs to no song field, so it adds nothing to the count of 3.
    EXPECT_EQ(songs.validFieldCount(mask | 2048), 3u);
    platform::DebugCapture capture;
    EXPECT_EQ(songs.getEDBPropertyID(2048), 0u);
    EXPECT_EQ(songs.sortSpec(12), nullptr);
    EXPECT_EQ(capture.Lines(), (std::vector<std::u16string>{
                                   u"TDDB: TableSpec::getEDBPropertyID(): Illegal external field id:2048 .",
                                   u"\n", u"TDDB: TableSpec::sortSpec(): Illegal Index : 12/12", u"\n"}));
}

}  // namespace
