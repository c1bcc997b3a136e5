/*
 * Checks class creation and memory streams through the public functions, comparing result codes,
 * contents and the counts Release returns. A small factory registered under a test class
 * identifier makes ordinary memory streams, and a counter notes how many it made. The stream tests
 * follow one stream through writes, seeks and reads, with the size and the zeroed gaps worked out
 * beforehand. A second stream class with fixed answers shows what StreamBytes does with a stream
 * it does not know.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/com.h"

namespace {

const CLSID kCounterClass = {0x7E570001, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
const CLSID kUnknownClass = {0x7E570002, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

// Counts the streams MakeStream creates, including those whose interface request then fails.
int g_made = 0;

HRESULT MakeStream(REFIID iid, void** object) {
    IStream* stream = nullptr;
    const HRESULT result = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    if (FAILED(result)) return result;
    ++g_made;
    // On success this adds a second reference and the Release below drops the first, leaving the
    // caller exactly one. On failure that Release deletes the stream.
    const HRESULT asked = stream->QueryInterface(iid, object);
    stream->Release();
    return asked;
}

TEST(Com, RegisteredClassesAreMadeByInterfaceAndOthersAreNot) {
    platform::RegisterComClass(kCounterClass, &MakeStream);
    // A non-null start value, so that a call which never wrote the pointer would not go unnoticed.
    void* object = reinterpret_cast<void*>(1);
    ASSERT_EQ(CoCreateInstance(kCounterClass, nullptr, CLSCTX_INPROC_SERVER, IID_IStream, &object), S_OK);
    ASSERT_NE(object, nullptr);
    // A count of 0 shows the caller held the only reference, so the factory kept none.
    EXPECT_EQ(static_cast<IStream*>(object)->Release(), 0u);
    // Checked before the table below, whose last case reaches the factory again and makes another
    // stream.
    EXPECT_EQ(g_made, 1);

    struct Case {
        const CLSID* clsid;
        IUnknown* outer;
        DWORD context;
        const IID* iid;
        HRESULT expected;
    };
    // Serves only as a non-null outer object; aggregation is refused before the class is looked
    // up.
    IStream* outer = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &outer), S_OK);
    const Case cases[] = {
        {&kUnknownClass, nullptr, CLSCTX_INPROC_SERVER, &IID_IStream, REGDB_E_CLASSNOTREG},
        {&kCounterClass, outer, CLSCTX_INPROC_SERVER, &IID_IStream, CLASS_E_NOAGGREGATION},
        {&kCounterClass, nullptr, 0, &IID_IStream, REGDB_E_CLASSNOTREG},
        {&kCounterClass, nullptr, CLSCTX_INPROC_SERVER, &kUnknownClass, E_NOINTERFACE},
    };
    // In order: a class nobody registered, an outer object, a context without the in-process flag,
    // and an identifier the stream does not answer. Each must also clear the pointer.
    for (const Case& c : cases) {
        object = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(*c.clsid, c.outer, c.context, *c.iid, &object), c.expected);
        EXPECT_EQ(object, nullptr);
    }
    outer->Release();
}

TEST(Com, AMemoryStreamGrowsSeeksAndReadsBack) {
    IStream* stream = nullptr;
    // The address is never read: any non-null memory block is refused.
    EXPECT_EQ(CreateStreamOnHGlobal(reinterpret_cast<void*>(8), TRUE, &stream), E_INVALIDARG);
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    ULONG done = 0;
    ASSERT_EQ(stream->Write("hello", 5, &done), S_OK);
    EXPECT_EQ(done, 5u);
    LARGE_INTEGER move{};
    move.QuadPart = 2;
    ULARGE_INTEGER position{};
    // Writing past the end fills the gap with zeros.
    ASSERT_EQ(stream->Seek(move, STREAM_SEEK_END, &position), S_OK);
    // Five bytes written plus a move of 2 from the end.
    EXPECT_EQ(position.QuadPart, 7u);
    ASSERT_EQ(stream->Write("!", 1, &done), S_OK);
    move.QuadPart = 0;
    ASSERT_EQ(stream->Seek(move, STREAM_SEEK_SET, nullptr), S_OK);
    char buffer[16] = {};
    // The stream holds 8 bytes, 5 of text, 2 zeros and the mark, so a request for 16 comes back
    // short.
    EXPECT_EQ(stream->Read(buffer, sizeof buffer, &done), S_FALSE);  // short read
    // The length 8 is given because the literal holds zeros, at the first of which a plain
    // conversion would stop.
    EXPECT_EQ(std::string(buffer, done), std::string("hello\0\0!", 8));
    move.QuadPart = -1;
    EXPECT_EQ(stream->Seek(move, STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
    // Stat tells the size, wherever the position stands.
    STATSTG stat{};
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, 8u);
    EXPECT_EQ(stat.pwcsName, nullptr);
    EXPECT_EQ(stream->Stat(nullptr, STATFLAG_NONAME), STG_E_INVALIDPOINTER);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(stream->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    // The query raised the count from 1 to 2, so this release leaves 1 and the next one 0.
    EXPECT_EQ(unknown->Release(), 1u);
    EXPECT_EQ(stream->Release(), 0u);
}

// A stream filled in place holds what the fill wrote, from the start; it
// grows as any memory stream does, zeros in what nobody wrote.
TEST(Com, AStreamFilledInPlaceGivesTheFilledBytesAndGrowsWithZeros) {
    const std::string bytes = "filled in place";
    IStream* stream = nullptr;
    // The text has 15 bytes, and the lambda must write all of them, since the memory is handed
    // over unzeroed.
    ASSERT_EQ(platform::CreateStreamFilledBy(
                  bytes.size(),
                  [&bytes](BYTE* memory) {
                      std::copy(bytes.begin(), bytes.end(), memory);
                      return S_OK;
                  },
                  &stream),
              S_OK);
    STATSTG stat{};
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, bytes.size());
    char buffer[32] = {};
    ULONG done = 0;
    // Asking for exactly the 15 bytes there are gives S_OK, and starting with the first shows the
    // position begins at 0.
    EXPECT_EQ(stream->Read(buffer, static_cast<ULONG>(bytes.size()), &done), S_OK);
    EXPECT_EQ(std::string(buffer, done), bytes);

    // Memory the stream grows by is zeroed, whether a size or a write past
    // the end grew it.
    ULARGE_INTEGER size{};
    // The size becomes 18. The seek then goes to 20, and the write there zeroes bytes 18 and 19
    // and ends the stream at 21.
    size.QuadPart = bytes.size() + 3;
    ASSERT_EQ(stream->SetSize(size), S_OK);
    LARGE_INTEGER move{};
    move.QuadPart = 2;
    ASSERT_EQ(stream->Seek(move, STREAM_SEEK_END, nullptr), S_OK);
    ASSERT_EQ(stream->Write("!", 1, &done), S_OK);
    move.QuadPart = static_cast<LONGLONG>(bytes.size());
    ASSERT_EQ(stream->Seek(move, STREAM_SEEK_SET, nullptr), S_OK);
    // From position 15 there are 6 bytes left: 3 zeros from SetSize, 2 from the gap and the mark.
    // The buffer still held the earlier text, so the zeros come from the stream.
    EXPECT_EQ(stream->Read(buffer, sizeof buffer, &done), S_FALSE);
    EXPECT_EQ(std::string(buffer, done), std::string("\0\0\0\0\0!", 6));
    EXPECT_EQ(stream->Release(), 0u);

    // A fill that fails makes no stream, and says why.
    stream = reinterpret_cast<IStream*>(1);
    // Release is not called afterwards: the failed call has already deleted its stream.
    EXPECT_EQ(platform::CreateStreamFilledBy(
                  4, [](BYTE*) { return E_FAIL; }, &stream),
              E_FAIL);
    EXPECT_EQ(stream, nullptr);
}

// A stream that is none of the memory streams made here.
class OtherStream final : public platform::ComObject<IStream, IID_IStream, IID_ISequentialStream> {
public:
    // Fixed answers are enough, because StreamBytes asks such a stream only for its interface, and
    // the inherited QueryInterface does not know the private identifier.
    HRESULT Read(void*, ULONG, ULONG*) override { return S_FALSE; }
    HRESULT Write(const void*, ULONG, ULONG*) override { return STG_E_MEDIUMFULL; }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return STG_E_INVALIDFUNCTION; }
    HRESULT SetSize(ULARGE_INTEGER) override { return STG_E_MEDIUMFULL; }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Stat(STATSTG*, DWORD) override { return STG_E_INVALIDFUNCTION; }
};

// A memory stream's bytes are seen where they lie, all of them wherever the
// position stands, and as they are after it grows; no other stream's are.
TEST(Com, AMemoryStreamsBytesAreSeenInPlace) {
    IStream* stream = nullptr;
    ASSERT_EQ(platform::CreateStreamFilledBy(
                  4,
                  [](BYTE* memory) {
                      std::copy_n("view", 4, memory);
                      return S_OK;
                  },
                  &stream),
              S_OK);
    // Reading 2 bytes moves the position to 2, yet the view below still shows all 4.
    char first[2] = {};
    ULONG done = 0;
    ASSERT_EQ(stream->Read(first, sizeof first, &done), S_OK);
    const BYTE* bytes = nullptr;
    size_t size = 0;
    ASSERT_EQ(platform::StreamBytes(stream, &bytes, &size), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), size), "view");
    // Written at position 2, the three bytes replace "ew" and add one, so "view" becomes "vied!"
    // with 5 bytes.
    ASSERT_EQ(stream->Write("ed!", 3, &done), S_OK);
    // The view is asked for again because growing may move the memory and leave the first pointer
    // invalid.
    ASSERT_EQ(platform::StreamBytes(stream, &bytes, &size), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), size), "vied!");
    EXPECT_EQ(platform::StreamBytes(stream, nullptr, &size), E_POINTER);
    EXPECT_EQ(stream->Release(), 0u);

    OtherStream* other = new OtherStream;
    EXPECT_EQ(platform::StreamBytes(other, &bytes, &size), E_NOINTERFACE);
    // A count of 0 shows that the refused request took no reference.
    EXPECT_EQ(other->Release(), 0u);
}

}  // namespace
