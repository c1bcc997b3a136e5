/*
 * Checks the conversion between the store's property values and the typed values of
 * ContactProperty, in both directions. ConvertFromPoom picks the type from the low 16 bits of the
 * property identifier and leaves Empty where it has no value to give; ConvertToPoom answers
 * E_UNEXPECTED where there is nothing it can save. Plain values need no item and pass null, while
 * pictures travel through an item's stream, so their test logs on and creates items.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/poom.h"
#include "veltra/services/contacts/PropertyConversion.h"

namespace {

using namespace Veltra::Services::Contacts;
using boost::gregorian::date;
using Bstrlib::BString;

// File times count steps of 100 ns: 24 * 3600 * 10,000,000.
constexpr uint64_t kTicksPerDay = 864000000000ULL;
// 31 December 2008, 00:00.
constexpr uint64_t kNewYearsEve2008 = 128751552000000000ULL;

FILETIME FileTime(uint64_t ticks) {
    // The low half comes first in FILETIME; the cast cuts off the upper 32 bits.
    return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

uint64_t Ticks(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// All bytes are cleared, so the flags are 0 and a text that isn't set is a null pointer, which the
// "null text" case relies on.
CEPROPVAL Value(CEPROPID propid) {
    CEPROPVAL value;
    std::memset(&value, 0, sizeof value);
    value.propid = propid;
    return value;
}

TEST(PropertyConversion, StoreValuesBecomeTypedValues) {
    CEPROPVAL text = Value(0x0082001F);
    text.val.lpwstr = const_cast<LPWSTR>(u"Ann");
    CEPROPVAL nullText = Value(0x0082001F);
    CEPROPVAL birthday = Value(0x00F00040);
    birthday.val.filetime = FileTime(kNewYearsEve2008 + kTicksPerDay / 2);  // noon: the day is kept
    CEPROPVAL number = Value(0x12340013);
    number.val.ulVal = 0x0096001F;
    CEPROPVAL flag = Value(0x1235000B);
    // A flag counts as true for any value but 0, so 5 must not be compared with TRUE.
    flag.val.boolVal = 5;
    CEPROPVAL oid = Value(0x10000066);
    oid.val.lVal = 42;
    CEPROPVAL missing = Value(0x0084001F);
    // The flag outranks the identifier's text type: the result is Empty and not an empty text.
    missing.wFlags = CEDB_PROPNOTFOUND;
    CEPROPVAL farFuture = Value(0x00F00040);
    // Tens of thousands of years ahead, past the year 9999 where Boost's dates end; it must give
    // Empty and not throw.
    farFuture.val.filetime = FileTime(0x7FFFFFFFFFFFFFFFULL);
    CEPROPVAL real = Value(0x12360005);

    const struct {
        const char* name;
        const CEPROPVAL& value;
        ContactPropertyValue expected;
    } cases[] = {
        {"text", text, BString(u"Ann")},
        {"null text", nullText, BString(u"")},
        {"file time", birthday, date(2008, 12, 31)},
        {"unsigned", number, uint32_t{0x0096001F}},
        {"bool", flag, true},
        {"object identifier", oid, int32_t{42}},
        {"not found", missing, Empty{}},
        {"beyond the dates", farFuture, Empty{}},
        {"other type", real, Empty{}},
    };
    for (const auto& c : cases) {
        ContactProperty property(ContactPropertyID::FirstName);
        // Starts each case with a text, so a conversion that leaves the property alone can't pass
        // as Empty or as another value.
        property.SetString(BString(u"before"));
        property.SetModified(false);
        // Loading from the store must not mark the property as modified.
        ConvertFromPoom(c.value, nullptr, property);
        // Compares which type is held. The values are compared below by that type only, since
        // boost::get throws when asked for another one.
        EXPECT_EQ(property.GetValue().which(), c.expected.which()) << c.name;
        EXPECT_FALSE(property.IsModified()) << c.name;
        if (property.IsString()) EXPECT_EQ(property.GetString(), boost::get<BString>(c.expected)) << c.name;
        if (property.IsDate()) EXPECT_EQ(property.GetDate(), boost::get<date>(c.expected)) << c.name;
        if (property.IsUnsignedLong())
            EXPECT_EQ(property.GetUnsignedLong(), boost::get<uint32_t>(c.expected));
        if (property.IsLong()) EXPECT_EQ(property.GetLong(), boost::get<int32_t>(c.expected));
        if (property.IsBool()) EXPECT_EQ(property.GetBool(), boost::get<bool>(c.expected));
    }
}

TEST(PropertyConversion, TypedValuesBecomeStoreValues) {
    ContactProperty text(ContactPropertyID::FileAs);
    text.SetString(BString(u"Smith, Ann"));
    ContactProperty birthday(ContactPropertyID::Birthday);
    birthday.SetDate(date(2008, 12, 31));
    ContactProperty old(ContactPropertyID::Birthday);
    old.SetDate(date(1850, 5, 17));
    ContactProperty leap(ContactPropertyID::Anniversary);
    // Years before 1900 are moved to 1900, which isn't a leap year: it divides by 100 but not by
    // 400. This day therefore can't be moved.
    leap.SetDate(date(1896, 2, 29));
    ContactProperty notADate(ContactPropertyID::Birthday);
    notADate.SetDate(date(boost::date_time::not_a_date_time));
    ContactProperty number(ContactPropertyID::BusinessTelephoneNumber);
    number.SetUnsignedLong(7);
    ContactProperty flag(ContactPropertyID::NTQFavorite);
    flag.SetBool(true);
    ContactProperty empty(ContactPropertyID::LastName);

    CEPROPVAL value;
    ASSERT_EQ(ConvertToPoom(text, nullptr, value), S_OK);
    // The identifier, with its type in the low half, comes from the property and not from the
    // value passed in.
    EXPECT_EQ(value.propid, 0x0080001Fu);
    EXPECT_EQ(value.wFlags, 0);
    EXPECT_EQ(std::u16string(value.val.lpwstr), u"Smith, Ann");

    ASSERT_EQ(ConvertToPoom(birthday, nullptr, value), S_OK);
    EXPECT_EQ(value.propid, 0x00F00040u);
    EXPECT_EQ(Ticks(value.val.filetime), kNewYearsEve2008);

    ASSERT_EQ(ConvertToPoom(old, nullptr, value), S_OK);
    // Read back through the other conversion, which shows the year moved from 1850 to 1900 with
    // month and day kept.
    ContactProperty readBack(ContactPropertyID::Birthday);
    ConvertFromPoom(value, nullptr, readBack);
    EXPECT_EQ(readBack.GetDate(), date(1900, 5, 17)) << "earlier years are saved in 1900";

    ASSERT_EQ(ConvertToPoom(number, nullptr, value), S_OK);
    // The field is chosen by the type held: a number in a telephone property still goes to ulVal.
    EXPECT_EQ(value.val.ulVal, 7u);
    ASSERT_EQ(ConvertToPoom(flag, nullptr, value), S_OK);
    EXPECT_EQ(value.val.boolVal, TRUE);

    EXPECT_EQ(ConvertToPoom(empty, nullptr, value), E_UNEXPECTED);
    EXPECT_EQ(ConvertToPoom(notADate, nullptr, value), E_UNEXPECTED);
    EXPECT_EQ(ConvertToPoom(leap, nullptr, value), E_UNEXPECTED) << "1900 has no 29 February";
}

TEST(PropertyConversion, PicturesGoThroughTheItemsStream) {
    platform::ComPtr<IPOutlookApp2> app;
    ASSERT_EQ(
        CoCreateInstance(CLSID_Application, nullptr, CLSCTX_INPROC_SERVER, IID_IPOutlookApp2, app.OutVoid()),
        S_OK);
    // Logged on before any item is created.
    ASSERT_EQ(app->Logon(nullptr), S_OK);
    platform::ComPtr<IUnknown> object;
    ASSERT_EQ(app->CreateItem(olContactItem, object.Out()), S_OK);
    platform::ComPtr<IItem> item;
    ASSERT_EQ(object->QueryInterface(IID_IItem, item.OutVoid()), S_OK);

    ByteArray bytes;
    bytes.m_Length = 3000;
    bytes.m_Data.reset(new unsigned char[bytes.m_Length]);
    // Multiples of 7 cut to a byte, so 37 gives 259 - 256 = 3. The pattern repeats only after 256
    // bytes, which lets lost or shifted bytes show.
    for (uint32_t i = 0; i < bytes.m_Length; ++i) bytes.m_Data[i] = static_cast<unsigned char>(i * 7);
    ContactProperty picture(ContactPropertyID::Picture);
    picture.SetByteArray(bytes);
    CEPROPVAL value;
    // The item is passed here because the bytes go to its stream and don't fit in the value
    // itself.
    ASSERT_EQ(ConvertToPoom(picture, item.Get(), value), S_OK);
    EXPECT_EQ(value.propid, PIMPR_PICTURE);
    ASSERT_EQ(item->SetProps(0, 1, &value), S_OK);
    ASSERT_EQ(item->Save(), S_OK);

    ContactProperty read(ContactPropertyID::Picture);
    // The value passed in holds nothing but the identifier, so the bytes compared below can only
    // come from the item.
    ConvertFromPoom(Value(PIMPR_PICTURE), item.Get(), read);
    ASSERT_TRUE(read.IsByteArray());
    ASSERT_EQ(read.GetByteArray().m_Length, bytes.m_Length);
    EXPECT_EQ(std::memcmp(read.GetByteArray().m_Data.get(), bytes.m_Data.get(), bytes.m_Length), 0);

    // A contact without a picture reads Empty.
    platform::ComPtr<IUnknown> other;
    ASSERT_EQ(app->CreateItem(olContactItem, other.Out()), S_OK);
    platform::ComPtr<IItem> bare;
    ASSERT_EQ(other->QueryInterface(IID_IItem, bare.OutVoid()), S_OK);
    // Still holds the 3000 bytes from before, so this also shows that a missing picture clears an
    // old value.
    ConvertFromPoom(Value(PIMPR_PICTURE), bare.Get(), read);
    EXPECT_FALSE(read.HasValue());
    app->Logoff();
}

}  // namespace
