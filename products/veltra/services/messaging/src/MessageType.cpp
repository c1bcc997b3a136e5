/*
 * Turns a message type into a short fixed label; values other than email, SMS and MMS all read as
 * "Other".
 */
#include "veltra/services/messaging/MessageType.h"

namespace Veltra::Services::Messaging {

Bstrlib::BString MessageTypeText(MessageType type) {
    switch (type) {
        case MessageType::Email:
            return u"Email";
        case MessageType::SMS:
            return u"SMS";
        case MessageType::MMS:
            return u"MMS";
        default:
            return u"Other";
    }
}

}  // namespace Veltra::Services::Messaging
