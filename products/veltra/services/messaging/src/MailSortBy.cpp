#include "veltra/database/MailSortBy.h"

#include "veltra/database/MailMessage.h"

namespace Veltra::database {

namespace {

bool Is(const BString& field, const char16_t* name) {
    return field.caselessEqual(BString(name)) == 1;
}

bool Before(const BString& a, const BString& b) {
    return a.View() < b.View();
}

}  // namespace

bool MailSortBy::Compare(MailMessage& a, MailMessage& b) const {
    bool before = true;  // any other field: a goes first
    if (Is(m_Field, u"Sender")) {
        before = Before(a.GetSender(), b.GetSender());
    } else if (Is(m_Field, u"Receiver")) {
        before = Before(a.GetReceiver(), b.GetReceiver());
    } else if (Is(m_Field, u"Subject")) {
        // The subject line, as the store sorts the first listing.
        before = Before(a.GetSubject(), b.GetSubject());
    } else if (Is(m_Field, u"DeliveryTime")) {
        const Services::Time x = a.GetTimeReceived(), y = b.GetTimeReceived();
        before = x.IsValid() && y.IsValid() ? x.GetFileTimeInt64() < y.GetFileTimeInt64() : x.IsValid();
    } else if (Is(m_Field, u"Size")) {
        a.LoadProperties(false);
        b.LoadProperties(false);
        before = a.GetSize() < b.GetSize();
    }
    return m_Direction == SortDirection::Descending ? !before : before;
}

}  // namespace Veltra::database
