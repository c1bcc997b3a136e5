/*
 * Stands in for a phone by writing each request as a line of a file in the device's system folder
 * and answering from a second file. PhoneMakeCall and PhoneShowCallLog append through Record, and
 * PhoneRequests reads the lines back in the order they were written. Since both the requests and
 * the chosen answer live in files, they are shared between processes and no state is kept in
 * memory.
 */
#include "platform/phone.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/device.h"
#include "platform/utf.h"

namespace {

// One request a line: kind, flags, number and party, separated by tabs;
// backslashes, tabs and line ends inside texts are escaped.
constexpr std::string_view kLogName = "phone_requests";
// The call answer a test set: "placed" or "refused"; none when not placed.
constexpr std::string_view kAnswerName = "phone_call_answer";

// Working byte by byte is sound in UTF-8, where bytes of a multi-byte character never equal a
// backslash, tab or line end.
std::string Escape(const std::u16string& text) {
    std::string out;
    for (char c : platform::Utf16ToUtf8(text)) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

// Undoes Escape: after a backslash, t and n become tab and line end and any other character stands
// for itself, so two backslashes give one. A lone backslash at the end is kept.
std::u16string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char c = text[++i];
            out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
        } else {
            out += text[i];
        }
    }
    return platform::Utf8ToUtf16(out);
}

// One write of the whole line with O_APPEND, so that lines of several
// processes never mix.
void Record(const platform::PhoneRequest& request) {
    std::ostringstream line;
    line << (request.kind == platform::PhoneRequest::Kind::Call ? "call" : "calllog") << '\t' << request.flags
         << '\t' << Escape(request.number) << '\t' << Escape(request.calledParty) << '\n';
    const std::string text = line.str();
    const std::string path = platform::DeviceSystemPath(kLogName);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t written = write(fd, text.data(), text.size());
    close(fd);
}

// A missing file leaves the word empty and so falls through to E_FAIL, as does any unknown word.
LONG CallAnswer() {
    std::ifstream in(platform::DeviceSystemPath(kAnswerName));
    std::string answer;
    in >> answer;
    if (answer == "placed") return S_OK;
    if (answer == "refused") return E_ACCESSDENIED;
    return E_FAIL;
}

}  // namespace

LONG PhoneMakeCall(PHONEMAKECALLINFO* info) {
    // The size is checked before the other fields are read, and the order of the tests keeps a
    // null pointer from being followed.
    if (!info || info->cbSize != sizeof(PHONEMAKECALLINFO) || !info->pszDestAddress || !*info->pszDestAddress)
        return E_INVALIDARG;
    Record({platform::PhoneRequest::Kind::Call, info->pszDestAddress,
            info->pszCalledParty ? info->pszCalledParty : u"", info->dwFlags});
    return CallAnswer();
}

BOOL PhoneShowCallLog(DWORD filter) {
    Record({platform::PhoneRequest::Kind::ShowCallLog, {}, {}, filter});
    return FALSE;
}

namespace platform {

std::vector<PhoneRequest> PhoneRequests() {
    std::vector<PhoneRequest> requests;
    std::ifstream in(DeviceSystemPath(kLogName));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind, flags, number, party;
        // The line is split before unescaping, as a tab inside a text is still written as a
        // backslash and t here. A missing field stays empty.
        std::getline(fields, kind, '\t');
        std::getline(fields, flags, '\t');
        std::getline(fields, number, '\t');
        std::getline(fields, party, '\t');
        requests.push_back({kind == "call" ? PhoneRequest::Kind::Call : PhoneRequest::Kind::ShowCallLog,
                            Unescape(number), Unescape(party),
                            static_cast<DWORD>(std::strtoul(flags.c_str(), nullptr, 10))});
    }
    return requests;
}

void ClearPhoneRequests() {
    // PhoneRequests finds no file then and returns an empty list.
    unlink(DeviceSystemPath(kLogName).c_str());
}

void SetPhoneCallAnswer(PhoneCallAnswer answer) {
    const std::string path = DeviceSystemPath(kAnswerName);
    // The default is stored as the absence of the file.
    if (answer == PhoneCallAnswer::NotPlaced) {
        unlink(path.c_str());
        return;
    }
    // The temporary stream closes at the end of the statement, so the answer is written out before
    // the function returns.
    std::ofstream(path, std::ios::trunc)
        << (answer == PhoneCallAnswer::Placed ? "placed" : "refused") << '\n';
}

}  // namespace platform
