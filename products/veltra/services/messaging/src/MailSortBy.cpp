/*
 * Decides which of two mail messages comes first by one field. SORTBY turns the field name into a
 * key, KeyBefore compares two messages by that key in ascending order, and Compare and InOrder
 * apply the direction to its answer.
 */
#include "veltra/services/messaging/MailSortBy.h"

#include "veltra/services/messaging/MailMessage.h"

namespace Veltra::Services::Messaging {

using Bstrlib::BString;

namespace {

bool Is(const BString& field, const char16_t* name) {
    return field.caselessEqual(BString(name)) == 1;
}

bool Before(const BString& a, const BString& b) {
    return a.View() < b.View();
}

}  // namespace

void MailSortBy::SORTBY(const BString& field, Database::SortDirection direction) {
    Database::ISortBy::SORTBY(field, direction);
    const struct {
        const char16_t* name;
        Key key;
    } keys[] = {{u"Sender", Key::Sender},
                {u"Receiver", Key::Receiver},
                {u"Subject", Key::Subject},
                {u"DeliveryTime", Key::DeliveryTime},
                {u"Size", Key::Size}};
    // Cleared first, so an unknown name after a known one does not keep the earlier key.
    m_Key = Key::Other;
    for (const auto& key : keys) {
        if (Is(field, key.name)) m_Key = key.key;
    }
}

bool MailSortBy::KeyBefore(MailMessage& a, MailMessage& b) const {
    switch (m_Key) {
        case Key::Sender:
            return Before(a.GetSender(), b.GetSender());
        case Key::Receiver:
            return Before(a.GetReceiver(), b.GetReceiver());
        case Key::Subject:
            // The subject line, as the store sorts the first listing.
            return Before(a.GetSubject(), b.GetSubject());
        case Key::DeliveryTime: {
            const Services::Time::Time x = a.GetTimeReceived(), y = b.GetTimeReceived();
            // A message with a valid time goes before one without, and two without give false both
            // ways. Descending order turns this round.
            return x.IsValid() && y.IsValid() ? x.GetFileTimeInt64() < y.GetFileTimeInt64() : x.IsValid();
        }
        case Key::Size:
            a.LoadProperties(false);
            b.LoadProperties(false);
            return a.GetSize() < b.GetSize();
        case Key::Other:
            break;
    }
    return true;  // any other field: a goes first
}

bool MailSortBy::Compare(MailMessage& a, MailMessage& b) const {
    const bool before = KeyBefore(a, b);
    return m_Direction == Database::SortDirection::Descending ? !before : before;
}

// Equal keys count as in order in both directions, because the test asks whether the pair is the
// wrong way round. Descending sizes 5 and 5 give !false, so true; 3 and 5 give !true, so false.
bool MailSortBy::InOrder(MailMessage& first, MailMessage& second) const {
    // Any other field compares the same way with every item.
    if (m_Key == Key::Other) return true;
    return m_Direction == Database::SortDirection::Descending ? !KeyBefore(first, second)
                                                              : !KeyBefore(second, first);
}

}  // namespace Veltra::Services::Messaging
