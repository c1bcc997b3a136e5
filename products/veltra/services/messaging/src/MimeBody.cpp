/*
 * Reads a MIME message in blocks of whatever size and gives the text of one text part and the
 * value of the "to" field. MimeBodySink::Write feeds an entity parser, which passes bytes to a
 * header parser up to the empty line and then to a decoder picked from those headers; a multipart
 * decoder opens a child entity parser per part. Decoders report back through the sink's
 * OnPartBegin, OnPartData and OnPartEnd, in that order. Progress is kept in members, so an escape
 * or delimiter may straddle two blocks. End has to follow the last Write to flush what is held.
 */
#include "veltra/services/messaging/MimeBody.h"

#include <cstring>
#include <string_view>

#include "MimeStages.h"
#include "platform/crt.h"
#include "platform/utf.h"
#include "veltra/services/messaging/Charsets.h"
#include "veltra/services/messaging/MailHtml.h"

namespace Veltra::Services::Messaging {

namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each byte's place in the alphabet, -1 for bytes outside it.
struct Base64Values {
    constexpr Base64Values() : value{} {
        // Zero is the place of "A", so bytes outside the alphabet need a value of their own.
        for (int& v : value) v = -1;
        for (size_t i = 0; i < kBase64Alphabet.size(); ++i)
            value[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int>(i);
    }
    int value[256];
};
constexpr Base64Values kBase64Values;

// ASCII only and free of the locale: bytes from 0x80 up pass unchanged.
char Lower(unsigned char byte) {
    return static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
}

std::string Lowered(std::string_view text) {
    std::string lower;
    lower.reserve(text.size());
    for (unsigned char byte : text) lower += Lower(byte);
    return lower;
}

bool IsBlank(unsigned char byte) {
    return byte == ' ' || byte == '\t';
}

// The result points into the caller's text, which has to outlive it. Text made of blanks alone
// gives an empty view.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

int HexValue(unsigned char byte) {
    if (byte >= '0' && byte <= '9') return byte - '0';
    if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
    if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
    return -1;
}

// "value; key=value; key="value"": the value before the first ";" and the
// parameters after it, keyed by lower-case name.
void SplitContentType(MimeHeaderField& field) {
    // The views below point into this string, so field.value can be overwritten while the
    // parameters are still being read.
    const std::string whole = std::move(field.value);
    std::string_view rest = whole;
    const size_t semicolon = rest.find(';');
    field.value = std::string(Trimmed(rest.substr(0, semicolon)));
    rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
    while (!rest.empty()) {
        const size_t end = rest.find(';');
        const std::string_view piece = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const size_t equals = piece.find('=');
        const std::string key = Lowered(Trimmed(piece.substr(0, equals)));
        // A piece without "=" keeps its name with an empty value. From `text/plain;
        // Charset="utf-8"` come the value "text/plain" and params["charset"] = "utf-8".
        std::string_view value =
            equals == std::string_view::npos ? std::string_view() : Trimmed(piece.substr(equals + 1));
        while (!value.empty() && value.front() == '"') value.remove_prefix(1);
        while (!value.empty() && value.back() == '"') value.remove_suffix(1);
        // An empty name, as between two semicolons, is dropped; a repeated name takes the last
        // value.
        if (!key.empty()) field.params[key] = std::string(value);
    }
}

}  // namespace

// ---- MimeByteConsumer ----

void MimeByteConsumer::Write(const unsigned char* bytes, size_t count) {
    // The results of Put are dropped here. A caller that must notice the end of the headers has to
    // call Put itself, as MimeEntityParser does.
    for (size_t i = 0; i < count; ++i) Put(bytes[i]);
}

// ---- MimePartHeader ----

std::string MimePartHeader::Field(const std::string& name) const {
    // A missing field and an empty one look the same to the caller. Names are stored in lower
    // case, so ask for them that way.
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second.value;
}

std::string MimePartHeader::Param(const std::string& name) const {
    const auto field = headers.find("content-type");
    if (field == headers.end()) return {};
    const auto found = field->second.params.find(name);
    return found == field->second.params.end() ? std::string() : found->second;
}

// ---- MimeEntityParser ----

MimeEntityParser::MimeEntityParser(MimeBodySink& sink, MimePartHeader& header, int depth)
    : m_Sink(sink),
      m_Header(header),
      m_Depth(depth),
      m_Consumer(std::make_unique<MimeHeaderParser>(header)) {}

int MimeEntityParser::Put(unsigned char byte) {
    // The decoder is made when the first body byte arrives, not at the empty line. A part that
    // stops right after its headers therefore makes no calls to the sink.
    if (m_State == State::HeadersDone) {
        m_Consumer.reset();
        m_State = State::Body;
        // This goes before MakeBodyDecoder, which may call OnPartBegin: the sink sees a part's
        // headers before its data.
        m_Sink.OnHeaders(m_Header);
        m_Consumer = MakeBodyDecoder();
    }
    const int result = m_Consumer->Put(byte);
    if (m_State == State::Headers && result == 1) m_State = State::HeadersDone;
    // The header parser's 1 is used up by the state change above, so callers get just 0 or -1.
    return result < 0 ? -1 : 0;
}

void MimeEntityParser::Write(const unsigned char* bytes, size_t count) {
    size_t i = 0;
    while (i < count && m_State != State::Body) Put(bytes[i++]);
    // Put has made the decoder by now, so m_Consumer is no longer the header parser and can take
    // the rest of the block at once.
    if (i < count) m_Consumer->Write(bytes + i, count - i);
}

void MimeEntityParser::End() {
    // A second End finds no consumer and does nothing, which keeps OnPartEnd from being reported
    // twice.
    if (!m_Consumer) return;
    m_Consumer->End();
    m_Consumer.reset();
}

std::unique_ptr<MimeByteConsumer> MimeEntityParser::MakeBodyDecoder() {
    // The limit bounds how deep parsers can own one another. At the limit, or without a boundary,
    // the multipart body is handled as a single part, which the sink then ignores because its type
    // is not "text".
    if (m_Header.type == "multipart" && m_Depth < kMimeNestingLimit) {
        const std::string boundary = m_Header.Param("boundary");
        if (!boundary.empty())
            return std::make_unique<MimeMultipartDecoder>(m_Sink, m_Header, boundary, m_Depth);
    }
    const std::string encoding = Lowered(m_Header.Field("content-transfer-encoding"));
    // The sink decides here whether it wants the part, so this has to come before a decoder can
    // send data.
    m_Sink.OnPartBegin(m_Header);
    if (encoding == "base64") return std::make_unique<MimeBase64Decoder>(m_Sink, m_Header);
    if (encoding == "quoted-printable") return std::make_unique<MimeQuotedPrintableDecoder>(m_Sink, m_Header);
    // Other encodings, such as "7bit" and "8bit", and a missing field need no decoding.
    return std::make_unique<MimePlainDecoder>(m_Sink, m_Header);
}

// ---- MimeHeaderParser ----

int MimeHeaderParser::Put(unsigned char byte) {
    switch (m_State) {
        // This state covers just the start of the first line; later lines start from AfterLine,
        // because a field may still be pending there.
        case State::LineStart:
            if (byte == ':') return -1;
            if (IsBlank(byte)) return 0;
            if (byte == '\r') {
                m_State = State::BlankLineCR;
                return 0;
            }
            if (byte == '\n') {
                Finish();
                return 1;
            }
            StartName(byte);
            return 0;
        case State::BlankLineCR:
            if (byte != '\n') return -1;
            Finish();
            return 1;
        case State::Name:
            // Blanks are left out of the name, so "Subject : x" is stored under "subject".
            if (IsBlank(byte) || byte == '\r') return 0;
            if (byte == ':') {
                m_State = State::BeforeValue;
            } else if (byte == '\n') {
                // A line without a colon is no field.
                m_Name.clear();
                m_State = State::AfterLine;
            } else {
                m_Name += Lower(byte);
            }
            return 0;
        // Both states end a line alike; they differ in that blanks are skipped until the value's
        // first byte and kept after it.
        case State::BeforeValue:
        case State::Value:
            if (byte == '\r') {
                m_State = State::AfterCR;
            } else if (byte == '\n') {
                m_State = State::AfterLine;
            } else if (m_State == State::Value || !IsBlank(byte)) {
                m_Value += static_cast<char>(byte);
                m_State = State::Value;
            }
            return 0;
        case State::AfterCR:
            if (byte != '\n') return -1;
            m_State = State::AfterLine;
            return 0;
        case State::AfterLine:
            if (IsBlank(byte)) {
                // A folded line goes on with the value.
                m_State = State::Value;
                return 0;
            }
            // The field can be stored only now: until the first byte of the next line is seen, a
            // folded line might still add to the value.
            StorePending();
            if (byte == '\n') {
                Finish();
                return 1;
            }
            // A "\r" leaves the state as it is. The "\n" after it stores the same pending field
            // again, which changes nothing, and ends the headers.
            if (byte != '\r') StartName(byte);
            return 0;
    }
    return 0;
}

void MimeHeaderParser::StartName(unsigned char byte) {
    m_Name.assign(1, Lower(byte));
    // The value is cleared here and not in StorePending, which may run twice for one field.
    m_Value.clear();
    m_State = State::Name;
}

void MimeHeaderParser::StorePending() {
    // The name is empty after a line without a colon, so that line and its folded lines leave no
    // field.
    if (m_Name.empty()) return;
    MimeHeaderField field{m_Name, std::string(Trimmed(m_Value)), {}};
    if (field.name == "content-type") SplitContentType(field);
    // std::move is only a cast, so field.name is still whole when it serves as the key. A repeated
    // field replaces the earlier one.
    m_Header.headers[field.name] = std::move(field);
}

void MimeHeaderParser::Finish() {
    // Without a content type, or with one that is not "type/subtype", a part
    // is plain text.
    const std::string value = m_Header.Field("content-type");
    const size_t slash = value.find('/');
    // "Text/HTML" gives "text" and "html". With "text/" the subtype is empty, and the check below
    // sets both to the default.
    if (slash != std::string::npos) {
        m_Header.type = Lowered(Trimmed(std::string_view(value).substr(0, slash)));
        m_Header.subtype = Lowered(Trimmed(std::string_view(value).substr(slash + 1)));
    }
    if (m_Header.type.empty() || m_Header.subtype.empty()) {
        m_Header.type = "text";
        m_Header.subtype = "plain";
    }
}

// ---- MimePlainDecoder ----

int MimePlainDecoder::Put(unsigned char byte) {
    const char out = static_cast<char>(byte);
    m_Sink.OnPartData(m_Header, &out, 1);
    return 0;
}

void MimePlainDecoder::Write(const unsigned char* bytes, size_t count) {
    if (count) m_Sink.OnPartData(m_Header, reinterpret_cast<const char*>(bytes), count);
}

void MimePlainDecoder::End() {
    m_Sink.OnPartEnd(m_Header);
}

// ---- MimeBase64Decoder ----

int MimeBase64Decoder::Put(unsigned char byte) {
    // One byte goes through the block path, so both ways in share the same group state.
    Write(&byte, 1);
    return 0;
}

void MimeBase64Decoder::Write(const unsigned char* bytes, size_t count) {
    // Skipping here also leaves m_Count at 0, so End has no tail to send.
    if (!m_Sink.KeepsPartData()) return;
    m_Out.clear();
    for (size_t i = 0; i < count; ++i) Take(bytes[i], m_Out);
    Send(m_Out);
}

void MimeBase64Decoder::Take(unsigned char byte, std::string& out) {
    if (byte == '=') {
        // Padding counts as a symbol with six zero bits; m_PadBits tells Emit how many low bits
        // carry no data.
        m_Accumulator <<= 6;
        m_PadBits += 6;
    } else {
        const int index = kBase64Values.value[byte];
        if (index < 0) return;
        m_Accumulator = (m_Accumulator << 6) | static_cast<unsigned long>(index);
    }
    if (++m_Count == 4) Emit(out);
}

void MimeBase64Decoder::Emit(std::string& out) {
    // Four symbols of six bits make 24 bits, read from the top byte down.
    unsigned long bits = m_Accumulator & 0xFFFFFF;
    for (int shift = 0; shift <= 16; shift += 8) {
        // "TWE=" gives 0x4D6100 with 6 pad bits: shifts 0 and 8 pass, 16 > 10 stops, and 4D 61
        // come out. With two "=" the bound is 4, so one byte comes out.
        if (shift > 16 - m_PadBits) break;
        out += static_cast<char>((bits >> 16) & 0xFF);
        bits = (bits << 8) & 0xFFFFFF;
    }
    m_Accumulator = 0;
    m_Count = 0;
    m_PadBits = 0;
}

void MimeBase64Decoder::Send(const std::string& bytes) {
    if (!bytes.empty()) m_Sink.OnPartData(m_Header, bytes.data(), bytes.size());
}

void MimeBase64Decoder::End() {
    // A tail of two or three symbols holds one or two whole bytes; a lone
    // symbol holds none.
    if (m_Count >= 2) {
        // The missing "=" are made up for: "TWE" gets one round and then decodes just like "TWE=".
        while (m_Count < 4) {
            m_Accumulator <<= 6;
            m_PadBits += 6;
            ++m_Count;
        }
        std::string out;
        Emit(out);
        Send(out);
    }
    m_Count = 0;
    m_Sink.OnPartEnd(m_Header);
}

// ---- MimeQuotedPrintableDecoder ----

int MimeQuotedPrintableDecoder::Put(unsigned char byte) {
    std::string out;
    Take(byte, out);
    Send(out);
    return 0;
}

void MimeQuotedPrintableDecoder::Write(const unsigned char* bytes, size_t count) {
    if (!m_Sink.KeepsPartData()) return;
    std::string& out = m_Out;
    out.clear();
    size_t i = 0;
    while (i < count) {
        // An escape begun in the previous block is finished through Take before the search for "="
        // starts again.
        if (!m_Escaping) {
            // Everything up to the next "=" stands as it is.
            const auto* equals = static_cast<const unsigned char*>(std::memchr(bytes + i, '=', count - i));
            const size_t end = equals ? static_cast<size_t>(equals - bytes) : count;
            out.append(reinterpret_cast<const char*>(bytes + i), end - i);
            i = end;
            if (i == count) break;
        }
        Take(bytes[i++], out);
    }
    Send(out);
}

void MimeQuotedPrintableDecoder::Take(unsigned char byte, std::string& out) {
    if (!m_Escaping) {
        if (byte == '=') {
            m_Escaping = true;
            m_Pending.assign(1, '=');
        } else {
            out += static_cast<char>(byte);
        }
        return;
    }
    // Read before the new byte is appended, since the tests below need both. For "=41" the "4"
    // only waits at size 2; at size 3 previous is "4" and the result is 4 * 16 + 1 = 65, "A".
    const unsigned char previous = static_cast<unsigned char>(m_Pending.back());
    m_Pending += static_cast<char>(byte);
    if (m_Pending.size() == 3 && HexValue(previous) >= 0) {
        // When the second digit is missing, as in "=4x", control falls to the end of the method:
        // "=4" goes out and "x" is read afresh.
        if (HexValue(byte) >= 0) {
            out += static_cast<char>(HexValue(previous) * 16 + HexValue(byte));
            m_Escaping = false;
            m_Pending.clear();
            return;
        }
    } else if (m_Pending.size() == 2 && HexValue(byte) >= 0) {
        return;
    } else if (previous == '\r' ? byte == '\n' : (byte == '\n' || byte == '\r' || IsBlank(byte))) {
        // "=", blanks and a line break: a soft line break, dropped.
        if (byte == '\n') {
            m_Escaping = false;
            m_Pending.clear();
        }
        return;
    }
    // No escape: the bytes before this one stay as they are.
    m_Pending.pop_back();
    out += m_Pending;
    m_Escaping = false;
    m_Pending.clear();
    // m_Escaping is false by now, so this call goes no deeper. The byte may itself be an "=" that
    // starts a new escape.
    Take(byte, out);
}

void MimeQuotedPrintableDecoder::Send(const std::string& bytes) {
    if (!bytes.empty()) m_Sink.OnPartData(m_Header, bytes.data(), bytes.size());
}

void MimeQuotedPrintableDecoder::End() {
    m_Escaping = false;
    m_Pending.clear();
    m_Sink.OnPartEnd(m_Header);
}

// ---- MimeMultipartDecoder ----

MimeMultipartDecoder::MimeMultipartDecoder(MimeBodySink& sink, MimePartHeader& header,
                                           const std::string& boundary, int depth)
    : m_Sink(sink), m_Header(header), m_Delimiter("--" + boundary), m_Depth(depth) {}

MimeMultipartDecoder::~MimeMultipartDecoder() = default;

int MimeMultipartDecoder::Put(unsigned char byte) {
    // After the closing delimiter the rest of the body is swallowed.
    if (m_Section == Section::Epilogue) return 0;
    switch (m_Match) {
        case Match::Text:
            if (byte == '\r' || byte == '\n') {
                // The line break is held back, because it belongs to the delimiter if one follows
                // and to the part if not.
                m_Held.assign(1, static_cast<char>(byte));
                m_Match = byte == '\r' ? Match::AfterCR : Match::LineStart;
            } else if (m_Section == Section::Part && m_Child) {
                m_Child->Put(byte);
            }
            return 0;
        case Match::AfterCR:
            if (byte != '\n') break;
            m_Held += '\n';
            m_Match = Match::LineStart;
            return 0;
        case Match::LineStart:
        case Match::Boundary:
            if (m_Match == Match::LineStart) {
                m_Position = 0;
                m_Match = Match::Boundary;
            }
            // With the delimiter "--b", a line "--c" fails at "c": the held line break and "--" go
            // to the part, and "c" follows as text.
            if (static_cast<char>(byte) != m_Delimiter[m_Position]) break;
            m_Held += static_cast<char>(byte);
            if (++m_Position == m_Delimiter.size()) {
                m_Match = Match::AfterBoundary;
                m_Dashes = 0;
                m_Blanks = false;
            }
            return 0;
        case Match::AfterBoundary:
            // The closing dashes must follow the boundary directly; after a blank, a dash makes
            // the line content.
            if (byte == '-' && !m_Blanks && m_Dashes < 2) {
                ++m_Dashes;
                m_Held += '-';
                return 0;
            }
            // For the boundary "b", "--b" opens a part and "--b--" closes the body, but a single
            // dash is neither, so the line is content.
            if (m_Dashes == 1) break;
            if (IsBlank(byte)) {
                m_Blanks = true;
                m_Held += static_cast<char>(byte);
                return 0;
            }
            if (byte == '\r') {
                m_Held += '\r';
                m_Match = Match::AfterBoundaryCR;
                return 0;
            }
            if (byte != '\n') break;
            Delimiter();
            return 0;
        case Match::AfterBoundaryCR:
            if (byte != '\n') break;
            Delimiter();
            return 0;
    }
    // No delimiter: what was held is content, and this byte is read afresh.
    Release();
    // Release has set the state to Text, so this goes one level deep at most. Reading afresh
    // matters when the byte is a line break that may lead to a delimiter.
    return Put(byte);
}

void MimeMultipartDecoder::Write(const unsigned char* bytes, size_t count) {
    size_t i = 0;
    while (i < count) {
        if (m_Section == Section::Epilogue) return;
        if (m_Match == Match::Text) {
            const unsigned char* from = bytes + i;
            const size_t left = count - i;
            const auto* lineFeed = static_cast<const unsigned char*>(std::memchr(from, '\n', left));
            const size_t upTo = lineFeed ? static_cast<size_t>(lineFeed - from) : left;
            // The search stops at the line feed found above, so a block without "\r" is not
            // scanned to its end for each line.
            const auto* carriageReturn = static_cast<const unsigned char*>(std::memchr(from, '\r', upTo));
            const size_t text = carriageReturn ? static_cast<size_t>(carriageReturn - from) : upTo;
            if (text > 0) {
                // Text of the preamble has no child to go to and is passed over.
                if (m_Section == Section::Part && m_Child) m_Child->Write(from, text);
                i += text;
                continue;
            }
        }
        Put(bytes[i++]);
    }
}

void MimeMultipartDecoder::Release() {
    Content(m_Held.data(), m_Held.size());
    m_Held.clear();
    m_Match = Match::Text;
}

void MimeMultipartDecoder::Content(const char* bytes, size_t count) {
    if (m_Section != Section::Part || !m_Child) return;
    m_Child->Write(reinterpret_cast<const unsigned char*>(bytes), count);
}

void MimeMultipartDecoder::Delimiter() {
    // Read before anything is reset; two dashes mark the closing delimiter.
    const bool closing = m_Dashes == 2;
    m_Held.clear();
    // Nothing is held in this state, so another delimiter may follow at once without an empty line
    // between them.
    m_Match = Match::LineStart;
    // The old part has to end, and report its OnPartEnd, before a new child can make the sink
    // choose again.
    EndChild();
    if (closing) {
        m_Section = Section::Epilogue;
        return;
    }
    m_Section = Section::Part;
    m_ChildHeader = std::make_unique<MimePartHeader>();
    m_ChildHeader->parent = &m_Header;
    m_Child = std::make_unique<MimeEntityParser>(m_Sink, *m_ChildHeader, m_Depth + 1);
}

void MimeMultipartDecoder::EndChild() {
    // The child holds a reference to m_ChildHeader and uses it in End, so the header goes last.
    if (m_Child) m_Child->End();
    m_Child.reset();
    m_ChildHeader.reset();
}

void MimeMultipartDecoder::End() {
    if (m_Section != Section::Epilogue) {
        // A delimiter line may end the source without a line break.
        if ((m_Match == Match::AfterBoundary && m_Dashes != 1) || m_Match == Match::AfterBoundaryCR)
            Delimiter();
        else
            Release();
    }
    EndChild();
}

// ---- MimeBodySink ----

MimeBodySink::MimeBodySink(Bstrlib::BString* receiverOut, Bstrlib::BString* bodyOut,
                           boost::intrusive_ptr<Log::IScopedLog> log)
    : m_Header(std::make_unique<MimePartHeader>()),
      m_Receiver(receiverOut),
      m_Body(bodyOut),
      m_Log(std::move(log)) {}

MimeBodySink::~MimeBodySink() = default;

void MimeBodySink::Parse(const BYTE* bytes, ULONG count) {
    Reserve(count);
    Write(bytes, count);
    End();
}

void MimeBodySink::Reserve(size_t sourceBytes) {
    // None of the decoders puts out more bytes than it takes in, so the size of the source is
    // enough for the chosen part.
    if (m_Header && m_Body) m_Buffer.reserve(sourceBytes);
}

void MimeBodySink::Write(const BYTE* bytes, ULONG count) {
    // End drops m_Header, so a sink reads one message and later blocks are ignored.
    if (!m_Header || count == 0) return;
    if (!m_Parser) m_Parser = std::make_unique<MimeEntityParser>(*this, *m_Header, 0);
    m_Parser->Write(bytes, count);
}

void MimeBodySink::End() {
    // The parser refers to m_Header and may still report the last part, so it is ended and dropped
    // first.
    if (m_Parser) m_Parser->End();
    m_Parser.reset();
    m_Header.reset();
}

void MimeBodySink::OnHeaders(const MimePartHeader& header) {
    // Parts inside a multipart body have a parent; only the message's own headers name the
    // receiver.
    if (header.parent) return;
    m_HeadersGiven = true;
    if (!m_Receiver) return;
    const auto to = header.headers.find("to");
    if (to != header.headers.end()) *m_Receiver = Bstrlib::BString(platform::Utf8ToUtf16(to->second.value));
}

void MimeBodySink::OnPartBegin(const MimePartHeader& header) {
    m_Kind = kIgnored;
    // The first plain or HTML text part in source order wins. If a plain part comes before its
    // HTML twin, the HTML one is ignored.
    if (m_Chosen || header.type != "text" || (header.subtype != "plain" && header.subtype != "html")) return;
    m_Chosen = true;
    m_Kind = header.subtype == "plain" ? kPlain : kHtml;
    m_ChosenType = header.type + "/" + header.subtype;
    // Zero, the system's default code page, stays in force when the part names no charset.
    m_CodePage = 0;
    const auto field = header.headers.find("content-type");
    if (field == header.headers.end()) return;
    const auto charset = field->second.params.find("charset");
    if (charset == field->second.params.end()) return;
    const std::u16string name = platform::Utf8ToUtf16(charset->second);
    if (m_Log && m_Log->IsEnabled(0)) m_Log->BeginMessage(0)->Stream() << u"Body charset: " << name;
    m_Charset = Bstrlib::BString(name);
    m_Charset.tolower();
    m_CodePage = CodePageFromCharset(m_Charset);
}

void MimeBodySink::OnPartData(const MimePartHeader&, const char* bytes, size_t count) {
    if (m_Kind != kIgnored && m_Body) m_Buffer.append(bytes, count);
}

void MimeBodySink::OnPartEnd(const MimePartHeader&) {
    const Kind kind = m_Kind;
    // Reset before the early return, so the kind never outlasts its part.
    m_Kind = kIgnored;
    if (kind == kIgnored || !m_Body) return;
    // A charset nobody knows is read in the system's default code page.
    const UINT codePage = IsValidCodePage(m_CodePage) ? m_CodePage : 0;
    // m_Buffer holds the bytes of one part only, since m_Chosen lets no second part in. They are
    // converted as a whole, because a character may be split between two OnPartData calls.
    const std::string utf8 = ConvertToUtf8(codePage, m_Charset, m_Buffer.c_str());
    if (kind == kPlain)
        *m_Body = Bstrlib::BString(platform::Utf8ToUtf16(utf8));
    else
        *m_Body = MailHtmlText(utf8.data(), utf8.size());
}

}  // namespace Veltra::Services::Messaging
