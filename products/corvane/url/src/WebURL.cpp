#include "corvane/WebURL.h"

#include "URLText.h"

namespace corvane {

namespace {

BString Decimal(unsigned int value) {
    char16_t digits[16];
    int count = 0;
    do {
        digits[count++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value != 0);
    BString text;
    while (count > 0) text += digits[--count];
    return text;
}

}  // namespace

WebURL::WebURL() : m_Port(kDefaultPort) {}

WebURL::WebURL(const BString& text) : URL(text), m_Port(kDefaultPort) {}

WebURL::~WebURL() = default;

BString WebURL::GetPath() {
    Parse();
    BString target(u"/");
    target += m_Path;
    target += m_Parameters.ToString();
    return target;
}

BString WebURL::GetLocation() {
    Parse();
    BString location;
    if (m_Username.length() != 0 || m_Password.length() != 0) {
        location += m_Username;
        location += u':';
        location += m_Password;
        location += u'@';
    }
    location += m_Server;
    if (m_Port != 0) {
        location += u':';
        location += Decimal(m_Port);
    }
    location += u'/';
    location += m_Path;
    return location;
}

void WebURL::SetType(URLType type) {
    URL::SetType(type);
    if (type == URLType_Relative || type == URLType_Empty) m_Server = BString();
    if (type == URLType_Empty) {
        m_Port = 0;
        m_PortGiven = false;
        m_Username = BString();
        m_Password = BString();
    }
}

void WebURL::ParseString(BString text, URLType mode) {
    URL::ParseString(text, mode);
    SplitServerPart();
}

void WebURL::SplitServerPart() {
    BString serverPart;
    const int separator = detail::FirstSeparator(m_Path);
    if (separator < 0) {
        serverPart = m_Path;
        m_Path = BString();
    } else {
        serverPart = m_Path.midstr(0, separator);
        m_Path = m_Path.midstr(separator + 1);
    }

    BString userPart;
    BString host;
    if (!SplitAt(serverPart, '@', userPart, host)) host = serverPart;
    if (!SplitAt(userPart, ':', m_Username, m_Password)) m_Username = userPart;

    BString portText;
    if (!SplitAt(host, ':', m_Server, portText)) {
        m_Server = host;
        return;
    }
    // A port that does not read as a number leaves the previous one in place.
    const optional<unsigned> port = ParseUInt(portText);
    if (port.has_value()) {
        m_Port = port.value();
        m_PortGiven = true;
    }
}

BString WebURL::GetServer() {
    Parse();
    return m_Server;
}

BString WebURL::GetUsername() {
    Parse();
    return m_Username;
}

BString WebURL::GetPassword() {
    Parse();
    return m_Password;
}

unsigned int WebURL::GetPort() {
    Parse();
    return m_Port;
}

bool WebURL::HasPort() {
    Parse();
    return m_PortGiven;
}

}  // namespace corvane
