// The stages of the MIME reader: one entity parser per part, its header
// parser, and the body decoders it chooses from the part's headers. Each
// stage is owned by the one above it.
#pragma once

#include <memory>
#include <string>

#include "veltra/services/messaging/MimeBody.h"

namespace Veltra::Services::Messaging {

// One part: its headers up to the empty line, then its body through the
// decoder the headers call for. `depth` counts the multipart bodies around
// the part.
class MimeEntityParser : public MimeByteConsumer {
public:
    MimeEntityParser(MimeBodySink& sink, MimePartHeader& header, int depth);
    int Put(unsigned char byte) override;
    // The headers byte by byte, the body in blocks.
    void Write(const unsigned char* bytes, size_t count) override;
    void End() override;

private:
    enum class State { Headers, HeadersDone, Body };
    std::unique_ptr<MimeByteConsumer> MakeBodyDecoder();

    MimeBodySink& m_Sink;
    MimePartHeader& m_Header;
    int m_Depth;
    State m_State = State::Headers;
    std::unique_ptr<MimeByteConsumer> m_Consumer;
};

// Header lines into the part header; answers 1 at the empty line that ends
// them (also when it is the part's first line).
class MimeHeaderParser : public MimeByteConsumer {
public:
    explicit MimeHeaderParser(MimePartHeader& header) : m_Header(header) {}
    int Put(unsigned char byte) override;
    void End() override {}

private:
    enum class State { LineStart, BlankLineCR, Name, BeforeValue, Value, AfterCR, AfterLine };
    void StorePending();
    void Finish();
    void StartName(unsigned char byte);

    MimePartHeader& m_Header;
    State m_State = State::LineStart;
    std::string m_Name;
    std::string m_Value;
};

// Every byte as it is.
class MimePlainDecoder : public MimeByteConsumer {
public:
    MimePlainDecoder(MimeBodySink& sink, const MimePartHeader& header) : m_Sink(sink), m_Header(header) {}
    int Put(unsigned char byte) override;
    void Write(const unsigned char* bytes, size_t count) override;
    void End() override;

private:
    MimeBodySink& m_Sink;
    const MimePartHeader& m_Header;
};

// Base64 over any number of lines; characters outside the alphabet are
// skipped, and a tail of two or three symbols gives its whole bytes.
class MimeBase64Decoder : public MimeByteConsumer {
public:
    MimeBase64Decoder(MimeBodySink& sink, const MimePartHeader& header) : m_Sink(sink), m_Header(header) {}
    int Put(unsigned char byte) override;
    void Write(const unsigned char* bytes, size_t count) override;
    void End() override;

private:
    // Takes one byte; a whole group of four adds its bytes to out.
    void Take(unsigned char byte, std::string& out);
    void Emit(std::string& out);
    void Send(const std::string& bytes);

    MimeBodySink& m_Sink;
    const MimePartHeader& m_Header;
    unsigned long m_Accumulator = 0;
    int m_Count = 0;
    int m_PadBits = 0;
    // A block's output, kept for the next block.
    std::string m_Out;
};

// Quoted-printable: "=" and two hexadecimal digits of either case is a byte;
// "=" before a line break (after optional blanks) is a soft break; any other
// "=" stays as it is.
class MimeQuotedPrintableDecoder : public MimeByteConsumer {
public:
    MimeQuotedPrintableDecoder(MimeBodySink& sink, const MimePartHeader& header)
        : m_Sink(sink), m_Header(header) {}
    int Put(unsigned char byte) override;
    void Write(const unsigned char* bytes, size_t count) override;
    void End() override;

private:
    // Takes one byte, adding what it decodes to out.
    void Take(unsigned char byte, std::string& out);
    void Send(const std::string& bytes);

    MimeBodySink& m_Sink;
    const MimePartHeader& m_Header;
    bool m_Escaping = false;
    std::string m_Pending;
    // A block's output, kept for the next block.
    std::string m_Out;
};

// A multipart body: the preamble is dropped, each part between delimiter
// lines goes to a child entity parser, and the closing delimiter ends the
// body (the epilogue is dropped). A delimiter line starts with "--" and the
// whole boundary, followed only by "--" and blanks; the line break before it
// belongs to it.
class MimeMultipartDecoder : public MimeByteConsumer {
public:
    MimeMultipartDecoder(MimeBodySink& sink, MimePartHeader& header, const std::string& boundary, int depth);
    ~MimeMultipartDecoder() override;
    int Put(unsigned char byte) override;
    // The text between line breaks goes to the part in one block; a line
    // break and what may be a delimiter after it go byte by byte.
    void Write(const unsigned char* bytes, size_t count) override;
    void End() override;

private:
    enum class Section { Preamble, Part, Epilogue };
    enum class Match { Text, AfterCR, LineStart, Boundary, AfterBoundary, AfterBoundaryCR };
    // The held bytes were no delimiter: they belong to the current part.
    void Release();
    void Content(const char* bytes, size_t count);
    void Delimiter();
    void EndChild();

    MimeBodySink& m_Sink;
    MimePartHeader& m_Header;
    const std::string m_Delimiter;
    const int m_Depth;
    Section m_Section = Section::Preamble;
    Match m_Match = Match::LineStart;
    size_t m_Position = 0;
    int m_Dashes = 0;
    bool m_Blanks = false;
    std::string m_Held;
    std::unique_ptr<MimePartHeader> m_ChildHeader;
    std::unique_ptr<MimeEntityParser> m_Child;
};

}  // namespace Veltra::Services::Messaging
