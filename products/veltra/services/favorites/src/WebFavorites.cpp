#include "veltra/services/favorites/WebFavorites.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/crt.h"
#include "platform/device.h"
#include "platform/handles.h"

namespace Veltra::Services::Favorites {

void* WebFavorite::s_pvSwigType = nullptr;

namespace {

bool IsSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

uint64_t ToWord(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The reader's position in the text, which ends with a NUL.
class Cursor {
public:
    explicit Cursor(const char* text) : m_at(text) {}

    bool AtEnd() const { return *m_at == '\0'; }

    void SkipSpace() {
        while (IsSpace(*m_at)) ++m_at;
    }
    void SkipBlanks() {
        while (IsBlank(*m_at)) ++m_at;
    }

    // Takes the token when the text continues with it.
    bool Take(std::string_view token) {
        if (std::strncmp(m_at, token.data(), token.size()) != 0) return false;
        m_at += token.size();
        return true;
    }
    // Takes the token and the whitespace after it.
    bool Match(std::string_view token) {
        if (!Take(token)) return false;
        SkipSpace();
        return true;
    }

    // A run of at most maxDigits decimal digits (empty gives 0), clamped to
    // the 32-bit range rather than overflowing.
    int Number(int maxDigits) {
        int64_t value = 0;
        for (int i = 0; i < maxDigits && IsDigit(*m_at); ++i, ++m_at) {
            value = value * 10 + (*m_at - '0');
            if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
        }
        return static_cast<int>(value);
    }

    // The rest of the line, without its line end.
    std::string_view RestOfLine() {
        const char* start = m_at;
        while (*m_at && !IsLineEnd(*m_at)) ++m_at;
        return {start, static_cast<size_t>(m_at - start)};
    }

    void SkipPastLineEnd() {
        while (*m_at && !IsLineEnd(*m_at)) ++m_at;
    }
    void SkipToOptionEnd() {
        while (*m_at && *m_at != ',' && !IsLineEnd(*m_at)) ++m_at;
    }

    // Moves to the next line that begins with c; to the end when none does.
    void SkipToLineStarting(char c) {
        while (*m_at) {
            const bool lineEnd = IsLineEnd(*m_at);
            ++m_at;
            if (lineEnd && *m_at == c) return;
        }
    }

    char Peek() const { return *m_at; }

private:
    const char* m_at;
};

// "encoding=utf8" and "version=3" must both be present; other options are
// passed over. The list ends at the end of its line.
bool ReadOptions(Cursor& cursor) {
    bool utf8 = false;
    bool version3 = false;
    for (;;) {
        cursor.SkipBlanks();
        if (cursor.Take("encoding")) {
            cursor.SkipBlanks();
            if (!cursor.Take("=")) return false;
            cursor.SkipBlanks();
            if (!cursor.Take("utf8")) return false;
            utf8 = true;
        } else if (cursor.Take("version")) {
            cursor.SkipBlanks();
            if (!cursor.Take("=")) return false;
            cursor.SkipBlanks();
            if (!IsDigit(cursor.Peek())) return false;
            version3 = cursor.Number(10) == 3;
            if (!version3) return false;
        }
        cursor.SkipToOptionEnd();
        if (!cursor.Take(",")) break;
    }
    cursor.SkipSpace();
    return utf8 && version3;
}

// The fields of one favourite, in any order, each KEY "==" value. False when
// the text after "#URL" is not a whole favourite.
bool ReadFavorite(Cursor& cursor, WebFavorite& favorite) {
    bool id = false, name = false, created = false, url = false;
    for (;;) {
        bool* seen;
        const char* key;
        if (cursor.Take("ID")) {
            seen = &id, key = "ID";
        } else if (cursor.Take("NAME")) {
            seen = &name, key = "NAME";
        } else if (cursor.Take("CREATED")) {
            seen = &created, key = "CREATED";
        } else if (cursor.Take("URL")) {
            seen = &url, key = "URL";
        } else {
            break;
        }
        cursor.SkipSpace();
        if (*seen || !cursor.Take("==")) return false;
        *seen = true;
        // A value ends at its own line end, even when it is empty.
        cursor.SkipBlanks();
        if (key[0] == 'I') {
            favorite.Id = cursor.Number(20);
        } else if (key[0] == 'C') {
            cursor.Number(20);
        } else {
            // Names and addresses alike are the file's UTF-8.
            const std::string_view text = cursor.RestOfLine();
            (key[0] == 'N' ? favorite.Name : favorite.Url) =
                Bstrlib::BString::__UTF8ToBString(text.data(), static_cast<int>(text.size()));
        }
        cursor.SkipSpace();
    }
    return id && name && url;
}

}  // namespace

boost::intrusive_ptr<WebFavoriteCollection> OperaFavoriteLoader::Parse(const char* text, bool skipFolders,
                                                                       int count) {
    Cursor cursor(text);
    if (!cursor.Match(kHeader) || !cursor.Take("Options:") || !ReadOptions(cursor)) return nullptr;

    boost::intrusive_ptr<WebFavoriteCollection> result(new WebFavoriteCollection);
    unsigned read = 0;
    while (!cursor.AtEnd()) {
        if (cursor.Take("#FOLDER")) {
            cursor.SkipToLineStarting(skipFolders ? '-' : '#');
        } else if (cursor.Match("#URL")) {
            WebFavorite favorite;
            if (!ReadFavorite(cursor, favorite)) break;
            result->AddItem(favorite);
            // Compared unsigned: a negative count never stops the reading.
            if (++read >= static_cast<unsigned>(count)) break;
        } else if (cursor.Match("-")) {
        } else {
            break;
        }
    }
    return result;
}

boost::intrusive_ptr<WebFavoriteCollection> OperaFavoriteLoader::Load(bool skipFolders, int count) {
    m_result = nullptr;
    HANDLE file = CreateFile(m_path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    const DWORD size = GetFileSize(file, nullptr);
    std::vector<char> text;
    DWORD read = 0;
    FILETIME lastWrite{};
    bool ok = size != INVALID_FILE_SIZE && GetFileTime(file, nullptr, nullptr, &lastWrite);
    if (ok) {
        text.resize(static_cast<size_t>(size) + 1);
        ok = ReadFile(file, text.data(), size, &read, nullptr) && read == size;
    }
    CloseHandle(file);
    if (!ok) return nullptr;
    text[size] = '\0';
    const char* start = text.data();
    if (size > 2 && std::memcmp(start, "\xEF\xBB\xBF", 3) == 0) start += 3;
    m_result = Parse(start, skipFolders, count);
    // Only what was loaded can go stale: a file that could not be read stays
    // as new as it was.
    if (m_result) m_lastWrite = lastWrite;
    return m_result;
}

bool OperaFavoriteLoader::IsDataStaleSinceLoad() {
    HANDLE file = CreateFile(m_path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    FILETIME lastWrite{};
    const bool stale =
        GetFileTime(file, nullptr, nullptr, &lastWrite) && ToWord(m_lastWrite) < ToWord(lastWrite);
    CloseHandle(file);
    return stale;
}

}  // namespace Veltra::Services::Favorites
