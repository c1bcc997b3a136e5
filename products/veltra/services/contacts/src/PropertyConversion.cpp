/*
 * Converts contact property values between the store's CEPROPVAL records and the variant held by
 * ContactProperty. Reading goes by the type encoded in the property identifier, writing by the
 * type the variant holds. Pictures do not travel inside the record but through a stream opened on
 * the item, in both directions. Text on its way to the store is borrowed, so the property has to
 * stay alive and unchanged until the record has been used.
 */
#include "veltra/services/contacts/PropertyConversion.h"

#include <algorithm>
#include <cstring>

#include "platform/locale.h"

namespace Veltra::Services::Contacts {
namespace {

// Dates before this year are stored in it.
constexpr unsigned short kEarliestYear = 1900;

// Keeps the calendar day and drops the time of day, without a time zone shift.
ContactPropertyValue DateFromFileTime(const FILETIME& time) {
    SYSTEMTIME parts{};
    // Beyond the years a date holds (10000 on) there is no date.
    if (!FileTimeToSystemTime(&time, &parts) || parts.wYear > 9999) return Empty{};
    return boost::gregorian::date(parts.wYear, parts.wMonth, parts.wDay);
}

ContactPropertyValue ReadPicture(IItem* item, CEPROPID propid) {
    platform::ComPtr<IStream> stream;
    if (!item || FAILED(item->OpenProperty(propid, GENERIC_READ, stream.Out()))) return Empty{};
    LARGE_INTEGER zero{};
    ULARGE_INTEGER end{};
    // Seeking to the end measures the stream and the second Seek rewinds it for the read. An empty
    // stream, or one whose size does not fit 32 bits, counts as no picture.
    if (FAILED(stream->Seek(zero, STREAM_SEEK_END, &end)) || end.QuadPart == 0 || end.QuadPart > UINT32_MAX ||
        FAILED(stream->Seek(zero, STREAM_SEEK_SET, nullptr)))
        return Empty{};
    ByteArray bytes;
    bytes.m_Length = static_cast<uint32_t>(end.QuadPart);
    // The trailing parentheses zero the buffer, so bytes that a short read does not deliver are 0.
    bytes.m_Data.reset(new unsigned char[bytes.m_Length]());
    ULONG read = 0;
    if (FAILED(stream->Read(bytes.m_Data.get(), bytes.m_Length, &read))) return Empty{};
    return bytes;
}

// Writes one variant alternative into m_Value. The propid must be set beforehand, because the
// picture overload opens its stream by it.
class ToPoom : public boost::static_visitor<HRESULT> {
public:
    ToPoom(IItem* item, CEPROPVAL& value) : m_Item(item), m_Value(value) {}

    // A property without a value cannot be written through this path.
    HRESULT operator()(const Empty&) const { return E_UNEXPECTED; }
    HRESULT operator()(uint32_t number) const {
        m_Value.val.ulVal = number;
        return S_OK;
    }
    HRESULT operator()(int32_t number) const {
        m_Value.val.lVal = number;
        return S_OK;
    }
    HRESULT operator()(const boost::gregorian::date& date) const {
        if (date.is_special()) return E_UNEXPECTED;
        SYSTEMTIME parts{};
        // 5 March 1850 is stored as 5 March 1900. 29 February 1896 becomes 29 February 1900, which
        // does not exist, and fails below.
        parts.wYear = std::max<unsigned short>(date.year(), kEarliestYear);
        parts.wMonth = date.month();
        parts.wDay = date.day();
        // 29 February of an earlier leap year has no day in 1900.
        if (!SystemTimeToFileTime(&parts, &m_Value.val.filetime)) return E_UNEXPECTED;
        return S_OK;
    }
    HRESULT operator()(const BString& text) const {
        // Borrows the string's own buffer; the cast is there because the record's field is not
        // const.
        m_Value.val.lpwstr = const_cast<LPWSTR>(static_cast<const char16_t*>(text));
        return S_OK;
    }
    HRESULT operator()(const ByteArray& bytes) const {
        if (!m_Item) return E_UNEXPECTED;
        platform::ComPtr<IStream> stream;
        HRESULT hr = m_Item->OpenProperty(m_Value.propid, GENERIC_WRITE, stream.Out());
        // An empty array skips the write but is still committed.
        if (SUCCEEDED(hr) && bytes.m_Length) hr = stream->Write(bytes.m_Data.get(), bytes.m_Length, nullptr);
        if (SUCCEEDED(hr)) hr = stream->Commit(STGC_DEFAULT);
        return hr;
    }
    HRESULT operator()(bool flag) const {
        m_Value.val.boolVal = flag ? TRUE : FALSE;
        return S_OK;
    }

private:
    IItem* m_Item;
    CEPROPVAL& m_Value;
};

}  // namespace

void ConvertFromPoom(const CEPROPVAL& value, IItem* item, ContactProperty& property) {
    const WORD type = TypeFromPropID(value.propid);
    // Tested before the not-found flag, because a picture is read from the item whatever the
    // record's flags say.
    if (type == CEVT_STREAM) {
        property.SetValue(ReadPicture(item, value.propid));
        return;
    }
    if (value.wFlags & CEDB_PROPNOTFOUND) {
        property.SetValue(Empty{});
        return;
    }
    switch (type) {
        case CEVT_LPWSTR:
            // A null pointer becomes an empty string, which is different from the Empty value of a
            // missing property.
            property.SetValue(value.val.lpwstr ? BString(value.val.lpwstr) : BString(u""));
            break;
        case CEVT_FILETIME:
            property.SetValue(DateFromFileTime(value.val.filetime));
            break;
        case CEVT_UI4:
            property.SetValue(static_cast<uint32_t>(value.val.ulVal));
            break;
        case CEVT_BOOL:
            property.SetValue(value.val.boolVal != 0);
            break;
        case CEVT_RECID:
            property.SetValue(static_cast<int32_t>(value.val.lVal));
            break;
        default:
            property.SetValue(Empty{});
    }
}

HRESULT ConvertToPoom(const ContactProperty& property, IItem* item, CEPROPVAL& value) {
    // Zeroing leaves the flags and the fields that no overload sets at 0. On a failed result the
    // record holds no usable value.
    std::memset(&value, 0, sizeof value);
    value.propid = GetCEPROPID(property.GetPropertyID());
    return boost::apply_visitor(ToPoom(item, value), property.GetValue());
}

}  // namespace Veltra::Services::Contacts
