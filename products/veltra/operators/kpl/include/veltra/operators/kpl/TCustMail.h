// The mail page of the KP&L edition asks whether its two push-mail clients
// are installed and set up, and opens their installer pages and settings
// programs. Holds no state: every answer is read from the registry now.
#pragma once

namespace Veltra::Operators::KPL {

class TCustMail {
public:
    bool IsGetSwyft();
    bool IsConfigSwyft();
    bool GoGetSwyft();
    bool GoConfigSwyft();
    bool IsGetBbc();
    // The client offers no settings to check.
    bool IsConfigBbc();
    // Opens the maker's page of the client in the browser; true when the
    // browser started. The page's address is the setting "BbcConnectAddress"
    // (HKLM "Software\NTQ\Veltra\KPL").
    bool GoGetBbc();
    bool GoConfigBbc();
};

}  // namespace Veltra::Operators::KPL
