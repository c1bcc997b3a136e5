// A web address: a URL whose path begins with the server part
// ([user[:password]@]server[:port]), split off when it is parsed.
#pragma once

#include "corvane/URL.h"

namespace corvane {

class WebURL : public URL {
public:
    static constexpr unsigned int kDefaultPort = 80;

    WebURL();
    WebURL(const BString& text);
    WebURL(const WebURL& other) = default;
    WebURL& operator=(const WebURL& other) = default;
    ~WebURL() override;

    // The request target: "/" + path + query.
    BString GetPath() override;
    // [user ":" password "@"] server [":" port] "/" path.
    BString GetLocation() override;
    // Relative also clears the server; Empty clears every server field.
    void SetType(URLType type) override;
    void ParseString(BString text, URLType mode) override;

    BString GetServer();
    BString GetHost() { return GetServer(); }
    BString GetUsername();
    BString GetUserName() { return GetUsername(); }
    BString GetPassword();
    unsigned int GetPort();
    // True when the text named the port; GetPort gives 80 otherwise.
    bool HasPort();

private:
    void SplitServerPart();

    unsigned int m_Port;
    bool m_PortGiven = false;
    BString m_Server;
    BString m_Username;
    BString m_Password;
};

}  // namespace corvane
