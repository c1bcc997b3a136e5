// The streaming MIME reader that gives a stored MIME source its body text and
// its "to" header: bytes go in blocks through a chain of small stages (a
// header parser, then a body decoder chosen by the part's headers, nested for
// multipart bodies), and a sink keeps the first text/plain or text/html part,
// converted from its character set to plain text.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <map>
#include <memory>
#include <string>

#include "corvane/BString.h"
#include "corvane/Log.h"
#include "platform/types.h"

namespace Veltra::Services::Messaging {

// One header field. Names are lower case; only "content-type" has its
// parameters split out, keyed by their lower-case names.
struct MimeHeaderField {
    std::string name;
    std::string value;
    std::map<std::string, std::string> params;
};

// The headers of one MIME part: the message itself (no parent) or a part of a
// multipart body. The type and subtype are lower case; a part without a
// usable content type is text/plain, MIME's default.
struct MimePartHeader {
    std::string type;
    std::string subtype;
    std::map<std::string, MimeHeaderField> headers;
    const MimePartHeader* parent = nullptr;

    // The field's value, or empty when the part has no such field.
    std::string Field(const std::string& name) const;
    // A content-type parameter by lower-case name, or empty.
    std::string Param(const std::string& name) const;
};

class MimeBodySink;

// A stage of the reader. Put answers 0 to go on, 1 when the stage is
// finished and -1 for a byte it does not accept (the byte is dropped). Write
// hands over a block, as Put of each byte in turn would.
class MimeByteConsumer {
public:
    virtual ~MimeByteConsumer() = default;
    virtual int Put(unsigned char byte) = 0;
    virtual void Write(const unsigned char* bytes, size_t count);
    virtual void End() = 0;
};

// Multipart bodies nest at most this deep; a part below the limit is read as
// a leaf, so a hostile mail cannot grow the chain of nested stages without
// end.
constexpr int kMimeNestingLimit = 32;

// Receives the headers and decoded data of the parts and keeps the text: the
// first part of type text/plain or text/html, converted from its charset
// (HTML made plain text), into the body output; the message's own "to" into
// the receiver output. Either output may be null. A sink parses one source;
// the chosen part's character set goes to the log, when there is one, at its
// detail level.
class MimeBodySink {
public:
    MimeBodySink(Bstrlib::BString* receiverOut, Bstrlib::BString* bodyOut,
                 boost::intrusive_ptr<Log::IScopedLog> log = nullptr);
    virtual ~MimeBodySink();
    MimeBodySink(const MimeBodySink&) = delete;
    MimeBodySink& operator=(const MimeBodySink&) = delete;

    // The whole source in one block.
    void Parse(const BYTE* bytes, ULONG count);
    // The source in blocks, in order, then its end; a block may end anywhere.
    // `sourceBytes` ahead of the first block lets the chosen part's memory be
    // had at once (it decodes to no more bytes than the source holds).
    void Reserve(size_t sourceBytes);
    void Write(const BYTE* bytes, ULONG count);
    void End();

    virtual void OnHeaders(const MimePartHeader& header);
    virtual void OnPartBegin(const MimePartHeader& header);
    virtual void OnPartData(const MimePartHeader& header, const char* bytes, size_t count);
    virtual void OnPartEnd(const MimePartHeader& header);
    // Whether the data of the part now begun is kept: decoders need not
    // decode what nobody keeps.
    virtual bool KeepsPartData() const { return m_Kind != kIgnored && m_Body; }
    // Whether the rest of the source can change no output any more: without
    // a body output, once the message's own headers were handed over (at
    // the first byte after them). A reader may then stop writing and end.
    bool Done() const { return !m_Body && (!m_Receiver || m_HeadersGiven); }

    // The chosen part's type ("text/plain" or "text/html") and, when the
    // sink has a body output, its decoded bytes before the charset
    // conversion; empty while no part is chosen.
    const std::string& ChosenType() const { return m_ChosenType; }
    const std::string& ChosenBytes() const { return m_Buffer; }

private:
    enum Kind { kIgnored = 0, kPlain = 1, kHtml = 2 };

    std::unique_ptr<MimeByteConsumer> m_Parser;
    std::unique_ptr<MimePartHeader> m_Header;
    Bstrlib::BString* m_Receiver;
    Bstrlib::BString* m_Body;
    Kind m_Kind = kIgnored;
    bool m_Chosen = false;
    bool m_HeadersGiven = false;
    std::string m_ChosenType;
    UINT m_CodePage = 0;
    Bstrlib::BString m_Charset;
    std::string m_Buffer;
    boost::intrusive_ptr<Log::IScopedLog> m_Log;
};

}  // namespace Veltra::Services::Messaging
