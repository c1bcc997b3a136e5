// The kinds of message the messaging services tell apart, and the message
// stores that the services address by name.
#pragma once

#include "corvane/BString.h"

namespace Veltra::Services::Messaging {

enum class MessageType : int {
    Email = 0,
    SMS = 1,
    MMS = 2,
    Other = 3,
};

// The text-message store: never an account; sending through it uses the
// address type "SMS".
inline constexpr char16_t kSmsStoreName[] = u"SMS";
// The Exchange ActiveSync store: an account only while a partner
// synchronises mail through it.
inline constexpr char16_t kActiveSyncStoreName[] = u"ActiveSync";

// "Email", "SMS", "MMS" or "Other".
Bstrlib::BString MessageTypeText(MessageType type);

}  // namespace Veltra::Services::Messaging
