/*
 * Stands for one contact of the store: reads and writes its properties, connects to it by call or
 * message, and turns its picture into a texture. The typed getters go through ReadProperty to
 * GetProps, which answers from m_Properties and fetches the rest from the item; the setters go
 * through WriteProperty to SetProps, which marks values as modified in the same cache and calls
 * Save. Modified values stay there until a save succeeds, while read values are dropped on the
 * first GetProps after Reload. The item may be null for a contact not stored yet, and Save then
 * adopts the item it is given. Detach ends the tie to both item and database.
 */
#include "veltra/services/contacts/PoomContact.h"

#include <array>
#include <cstdio>

#include "ContactsLog.h"
#include "nuvex/Image.h"
#include "nuvex/TextureResource.h"
#include "platform/broker.h"
#include "platform/clock.h"
#include "platform/mapi.h"
#include "platform/phone.h"
#include "veltra/services/contacts/PoomDatabase.h"
#include "veltra/services/contacts/PropertyConversion.h"
#include "veltra/services/io/ImagingDecoder.h"

void corvane::LuaEventArg<Veltra::Services::Contacts::PoomContact*>::Push(
    const LuaStateData& d, Veltra::Services::Contacts::PoomContact* contact) {
    // No contact reaches the script as nil. Otherwise the lifeline travels with the pointer, tying
    // the script object to the contact's life.
    if (!contact) {
        lua_pushnil(d.L);
        return;
    }
    SwigScriptObject(Veltra::Services::Contacts::PoomContact::s_pvSwigType, contact, 0,
                     ScriptLifelineRef(contact->GetScriptLifeline()))
        .Push(d.L);
}

namespace Veltra::Services::Contacts {
namespace {

using ID = ContactPropertyID;

// The ways to reach a contact, in the order the chooser offers them.
constexpr std::array<ID, 14> kContactMethods = {ID::MobileTelephoneNumber,
                                                ID::HomeTelephoneNumber,
                                                ID::BusinessTelephoneNumber,
                                                ID::SMS,
                                                ID::EmailAddress1,
                                                ID::EmailAddress2,
                                                ID::EmailAddress3,
                                                ID::HomeTelephoneNumber2,
                                                ID::BusinessTelephoneNumber2,
                                                ID::PagerNumber,
                                                ID::AssistantTelephoneNumber,
                                                ID::CarTelephoneNumber,
                                                ID::CompanyTelephoneNumber,
                                                ID::RadioTelephoneNumber};

// Where the default comes from when none is stored: the first of these the
// contact has.
constexpr std::array<ID, 14> kDefaultOrder = {ID::MobileTelephoneNumber,
                                              ID::HomeTelephoneNumber,
                                              ID::BusinessTelephoneNumber,
                                              ID::HomeTelephoneNumber2,
                                              ID::BusinessTelephoneNumber2,
                                              ID::CompanyTelephoneNumber,
                                              ID::AssistantTelephoneNumber,
                                              ID::PagerNumber,
                                              ID::CarTelephoneNumber,
                                              ID::RadioTelephoneNumber,
                                              ID::SMS,
                                              ID::EmailAddress1,
                                              ID::EmailAddress2,
                                              ID::EmailAddress3};

// True for the ten entries of kContactMethods that are dialled. SMS and the three mail addresses
// are false here, and ConnectVia sends those to the composer.
bool IsTelephoneNumber(ID id) {
    switch (id) {
        case ID::BusinessTelephoneNumber:
        case ID::MobileTelephoneNumber:
        case ID::HomeTelephoneNumber:
        case ID::PagerNumber:
        case ID::CarTelephoneNumber:
        case ID::CompanyTelephoneNumber:
        case ID::BusinessTelephoneNumber2:
        case ID::HomeTelephoneNumber2:
        case ID::RadioTelephoneNumber:
        case ID::AssistantTelephoneNumber:
            return true;
        default:
            return false;
    }
}

// Pictures larger than this may not survive a sync with the desktop.
constexpr uint32_t kLargestSyncedPicture = 32767;
// Stored pictures: the shorter side at most this long.
constexpr int kStoredPictureSide = 256;
constexpr DWORD kPlaceCall = PMCF_DEFAULT;
// The composer's flag for a text message.
constexpr DWORD kComposeTextMessage = 2;

// A display name in double quotes, as mail addresses carry it: a quote or a
// backslash inside is escaped, so that the name cannot end early and add or
// redirect recipients.
std::u16string QuotedDisplayName(std::u16string_view name) {
    std::u16string quoted = u"\"";
    for (char16_t unit : name) {
        // The backslash needs escaping as much as the quote: a name ending in one would otherwise
        // escape the closing quote. The three characters a"b come out as the six characters
        // "a\"b".
        if (unit == u'"' || unit == u'\\') quoted += u'\\';
        quoted += unit;
    }
    quoted += u'"';
    return quoted;
}

// A quotient in 16.16 fixed point: 48 of 64 gives 3145728 / 64 = 49152, which is 0.75. The shift
// is done in 64 bits because a part of 32768 or more would overflow 32. A whole of zero or less
// gives one instead of dividing.
corvane::fixed Ratio(int part, int whole) {
    if (whole <= 0) return corvane::fixed::FromRaw(corvane::kFixedOne);
    return corvane::fixed::FromRaw(static_cast<int32_t>((static_cast<int64_t>(part) << 16) / whole));
}

}  // namespace

void* PoomContact::s_pvSwigType = nullptr;

// Existing rather than Instance, so that making a record never makes the database. Without a
// database the contact still works but hears of no changes.
PoomContact::PoomContact(IItem* item) : m_Item(item), m_Database(PoomDatabase::Existing()) {
    // The contact holds its own reference, which Detach releases.
    if (m_Item) m_Item->AddRef();
    if (PoomDatabase* database = m_Database.Get())
        database->OnContactChanged.Connect(this, &PoomContact::OnAnyContactChanged);
}

// The lifeline ends before the item and the cache are let go. Detach also works after Delete has
// already called it, since it leaves m_Item and m_Database null.
PoomContact::~PoomContact() {
    EndScriptLifeline();
    Detach();
    m_Picture = ContactPicture();
}

void PoomContact::Unsubscribe() {
    // Once the database has gone there is no event to leave.
    if (PoomDatabase* database = m_Database.Get())
        database->OnContactChanged.Disconnect(this, &PoomContact::OnAnyContactChanged);
    // Clearing the pointer makes a second call do nothing.
    m_Database = corvane::ScriptWeakPtr<PoomDatabase>();
}

// Leaves a contact without an item: GetOid then answers -1, Fetch and a Save without a target
// fail, and ShowDetails and EditDetails do nothing. Unsaved values are lost with the cache.
void PoomContact::Detach() {
    Unsubscribe();
    m_Loaded = false;
    ClearCache();
    if (m_Item) m_Item->Release();
    m_Item = nullptr;
}

void PoomContact::ClearCache() {
    m_Properties.clear();
}

// Unlike ClearCache, this keeps the modified values, which exist nowhere else until they are
// saved. The iterator comes from erase because the erased one is no longer valid.
void PoomContact::DropReadValues() {
    for (auto it = m_Properties.begin(); it != m_Properties.end();)
        it = it->second->IsModified() ? std::next(it) : m_Properties.erase(it);
}

// Reads nothing itself. The cleared flag makes the next GetProps drop the read values, and the
// empty picture makes GetPicture decode again.
void PoomContact::Reload() {
    m_Loaded = false;
    m_Picture = ContactPicture();
}

// -1 stands for a contact without an item and for a store that fails to answer.
long PoomContact::GetOid() {
    CEOID oid = 0;
    if (!m_Item || FAILED(m_Item->get_Oid(&oid))) return -1;
    return static_cast<long>(oid);
}

BString PoomContact::GetIDForLua() {
    // The longest 64-bit number takes 20 characters with its sign, so 24 leave room for the
    // terminator. A contact without an item gives the text -1.
    char text[24];
    std::snprintf(text, sizeof text, "%ld", GetOid());
    return BString::__ASCIIToBString(text);
}

// Fills the given properties from the cache where it can and asks the store once for the others:
// of three properties with one cached, two go to Fetch. When that read fails, the cached ones have
// been filled already and m_Loaded keeps its value, so a pending reload stays pending.
GetPropertyResult PoomContact::GetProps(ContactPropertyCollection& properties) {
    // Values given but not saved yet wait for the next save.
    if (!m_Loaded) DropReadValues();
    std::vector<CEPROPID> ids;
    std::vector<ContactProperty*> targets;
    const int count = properties.GetCount();
    for (int i = 0; i < count; ++i) {
        ContactProperty* property = properties.GetItem(i);
        if (!property) continue;
        auto cached = m_Properties.find(property->GetPropertyID());
        if (cached != m_Properties.end()) {
            // The modified flag is copied as well, so a caller sees a value that is not saved yet
            // and can tell that it is not.
            property->SetModified(cached->second->IsModified());
            property->SetPropertyID(cached->second->GetPropertyID());
            property->SetValue(cached->second->GetValue());
            continue;
        }
        // ids and targets grow together; Fetch matches the store's answers to the targets by
        // position.
        ids.push_back(GetCEPROPID(property->GetPropertyID()));
        targets.push_back(property);
    }
    if (!ids.empty() && FAILED(Fetch(ids, targets))) return GetPropertyResult_ReadFailed;
    m_Loaded = true;
    return GetPropertyResult_Success;
}

HRESULT PoomContact::Fetch(const std::vector<CEPROPID>& ids, const std::vector<ContactProperty*>& targets) {
    if (!m_Item) return E_UNEXPECTED;
    const WORD count = static_cast<WORD>(ids.size());
    CEPROPVAL* values = nullptr;
    ULONG size = 0;
    // The first call passes no buffer and serves to learn the size. Its result counts just when
    // the size stays 0, because a store that reports a buffer as too small does so with a failure.
    HRESULT hr = m_Item->GetProps(ids.data(), 0, count, &values, &size, nullptr);
    if (size == 0) return FAILED(hr) ? hr : E_UNEXPECTED;
    // Whole words, so that the values at the start are aligned.
    std::unique_ptr<uint64_t[]> buffer(new uint64_t[(size + sizeof(uint64_t) - 1) / sizeof(uint64_t)]());
    // A size of 20 bytes gives (20 + 7) / 8 = 3 words, or 24 bytes. With values pointing here, the
    // second call fills this buffer.
    values = reinterpret_cast<CEPROPVAL*>(buffer.get());
    hr = m_Item->GetProps(ids.data(), 0, count, &values, &size, nullptr);
    if (FAILED(hr)) return hr;
    for (WORD i = 0; i < count; ++i) {
        // The id comes from the identifier the store answered with. One without a table row
        // becomes Count: the target still gets its value, but nothing is cached.
        auto fresh = std::make_unique<ContactProperty>(GetPropertyIDFromCEPROPID(values[i].propid));
        ConvertFromPoom(values[i], m_Item, *fresh);
        targets[i]->SetValue(fresh->GetValue());
        targets[i]->SetModified(false);
        const ID id = fresh->GetPropertyID();
        // Pictures are large and read once into a texture: never cached.
        if (id != ID::Picture && id != ID::Count) m_Properties[id] = std::move(fresh);
    }
    return S_OK;
}

// Puts the values into the cache as modified before saving, so a failed save loses nothing: they
// go along with the next one. A null property stops the loop, and those before it wait in the
// cache in the same way.
SetPropertyResult PoomContact::SetProps(ContactPropertyCollection& properties) {
    const int count = properties.GetCount();
    for (int i = 0; i < count; ++i) {
        ContactProperty* property = properties.GetItem(i);
        if (!property) return SetPropertyResult_NullProperty;
        std::unique_ptr<ContactProperty>& cached = m_Properties[property->GetPropertyID()];
        if (!cached) cached = std::make_unique<ContactProperty>(property->GetPropertyID());
        cached->SetPropertyID(property->GetPropertyID());
        cached->SetValue(property->GetValue());
        cached->SetModified(true);
    }
    // Saves whatever is modified in the cache, including values left from an earlier failure.
    // Without an item this fails, and the values wait for a Save that is given a target.
    return FAILED(Save(nullptr)) ? SetPropertyResult_SaveFailed : SetPropertyResult_Success;
}

// Writes to the target when one is given, otherwise to the contact's own item. Flags are cleared
// after both SetProps and the item's Save have succeeded, so a failure in between is tried again
// in full.
HRESULT PoomContact::Save(IItem* target) {
    IItem* item = target ? target : m_Item;
    if (!item) return E_INVALIDARG;
    std::vector<ContactProperty*> modified;
    for (auto& [id, property] : m_Properties)
        if (property->IsModified()) modified.push_back(property.get());
    // Nothing to write counts as success, and the target is then not adopted.
    if (modified.empty()) return S_OK;
    std::vector<CEPROPVAL> values(modified.size());
    for (size_t i = 0; i < modified.size(); ++i) {
        // One value that cannot be converted ends the save before SetProps. Texts in values point
        // into the cached properties, so the cache must not change until SetProps has returned.
        const HRESULT hr = ConvertToPoom(*modified[i], item, values[i]);
        if (FAILED(hr)) return hr;
    }
    HRESULT hr = item->SetProps(0, static_cast<WORD>(values.size()), values.data());
    // A success code other than S_OK is logged too, but only a failure keeps the item from being
    // saved.
    if (hr != S_OK) {
        char text[16];
        std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(hr));
        Log::Write(ContactsLog(), 3, "Setting props failed with hr = 0x", text, "\n");
    }
    if (SUCCEEDED(hr)) hr = item->Save();
    if (SUCCEEDED(hr)) {
        for (ContactProperty* property : modified) property->SetModified(false);
        // A contact that had no item takes the target as its own from here on, with a reference
        // that Detach releases.
        if (!m_Item) {
            m_Item = item;
            m_Item->AddRef();
        }
    }
    return hr;
}

// A failed read is not reported: the property simply stays without a value, and the typed getters
// notice this by its type.
ContactProperty PoomContact::ReadProperty(ContactPropertyID id) {
    ContactProperty property(id);
    // Declared after the property so that it is destroyed first: its destructor still touches the
    // property.
    ContactPropertyCollection properties;
    properties.AddProperty(&property);
    GetProps(properties);
    return property;
}

SetPropertyResult PoomContact::WriteProperty(const ContactProperty& property) {
    // The collection takes a pointer to a changeable property, hence the copy. It can go at the
    // end of the call because SetProps copies the value into the cache.
    ContactProperty copy(property);
    ContactPropertyCollection properties;
    properties.AddProperty(&copy);
    return SetProps(properties);
}

// No value for a failed read, a missing property and one that is not a text alike.
corvane::optional<BString> PoomContact::GetTextProperty(ContactPropertyID id) {
    const ContactProperty property = ReadProperty(id);
    if (!property.IsString()) return {};
    return property.GetString();
}

// Each call is a save of its own. Several properties given together to SetProps cost one.
SetPropertyResult PoomContact::SetTextProperty(ContactPropertyID id, const BString& value) {
    ContactProperty property(id);
    property.SetString(value);
    return WriteProperty(property);
}

corvane::optional<boost::gregorian::date> PoomContact::GetDateProperty(ContactPropertyID id) {
    const ContactProperty property = ReadProperty(id);
    if (!property.IsDate()) {
        corvane::optional<boost::gregorian::date> none;
        *none = boost::gregorian::date(boost::gregorian::not_a_date_time);
        return none;
    }
    return property.GetDate();
}

SetPropertyResult PoomContact::SetDateProperty(ContactPropertyID id, boost::gregorian::date value) {
    ContactProperty property(id);
    property.SetDate(value);
    return WriteProperty(property);
}

bool PoomContact::IsNTQFavoriteScript() {
    const ContactProperty property = ReadProperty(ID::NTQFavorite);
    // A contact without the property, or with one of another type, is no favourite.
    return property.IsBool() && property.GetBool();
}

SetPropertyResult PoomContact::SetNTQFavorite(bool favorite) {
    ContactProperty property(ID::NTQFavorite);
    property.SetBool(favorite);
    return WriteProperty(property);
}

bool PoomContact::IsContactMethod(ContactPropertyID id) {
    for (ID method : kContactMethods)
        if (method == id) return true;
    return false;
}

// The stored default is the store's identifier of a property, so it is translated back and
// accepted only if it is a contact method. Otherwise the first entry of kDefaultOrder with a value
// wins: a contact with a home number and an SMS number gets the home number.
ContactPropertyID PoomContact::GetDefaultContactMethodID() {
    const ContactProperty stored = ReadProperty(ID::DefaultContactMethodID);
    if (stored.IsUnsignedLong()) {
        const ID id = GetPropertyIDFromCEPROPID(stored.GetUnsignedLong());
        if (IsContactMethod(id)) return id;
    }
    // One read for all of them.
    std::vector<ContactProperty> candidates;
    // The collection keeps pointers into this vector, so it must not reallocate while it grows.
    candidates.reserve(kDefaultOrder.size());
    ContactPropertyCollection properties;
    for (ID id : kDefaultOrder) {
        candidates.emplace_back(id);
        properties.AddProperty(&candidates.back());
    }
    GetProps(properties);
    for (const ContactProperty& candidate : candidates)
        if (candidate.HasValue()) return candidate.GetPropertyID();
    // A contact with no way to be reached still gets an answer here; ConnectVia then finds no text
    // for it and returns false.
    return ID::MobileTelephoneNumber;
}

void PoomContact::SetDefaultContactMethod(ContactPropertyID id) {
    // Refusing other properties keeps GetDefaultContactMethodID from meeting a stored default it
    // would have to ignore.
    if (!IsContactMethod(id)) return;
    ContactProperty property(ID::DefaultContactMethodID);
    property.SetUnsignedLong(GetCEPROPID(id));
    WriteProperty(property);
}

bool PoomContact::ConnectVia(ContactPropertyID id) {
    // The default is resolved first because it names another property and holds no number or
    // address itself.
    if (id == ID::DefaultContactMethodID) id = GetDefaultContactMethodID();
    const ContactProperty value = ReadProperty(id);
    if (!value.IsString()) return false;
    if (IsTelephoneNumber(id)) return Call(value.GetString());
    switch (id) {
        case ID::EmailAddress1:
        case ID::EmailAddress2:
        case ID::EmailAddress3:
            return Compose(value.GetString(), false);
        case ID::SMS:
            return Compose(value.GetString(), true);
        default:
            return false;
    }
}

bool PoomContact::Call(const BString& number) {
    const corvane::optional<BString> displayName = GetDisplayName();
    DWORD sendCallId = 0;
    // A missing or unreadable setting counts as 0, and the number is then dialled as it stands.
    if (FAILED(RegistryGetDWORD(HKEY_CURRENT_USER, u"ControlPanel\\Phone", u"SendCallID", &sendCallId)))
        sendCallId = 0;
    // *31# asks the network to show this phone's number to the called party.
    const BString destination = sendCallId ? BString(u"*31#") + number : number;
    PHONEMAKECALLINFO info{};
    info.cbSize = sizeof info;
    info.dwFlags = kPlaceCall;
    // The structure carries bare pointers; destination and displayName are locals that live until
    // PhoneMakeCall returns.
    info.pszDestAddress = destination;
    info.pszCalledParty = displayName ? static_cast<const char16_t*>(*displayName) : nullptr;
    return SUCCEEDED(PhoneMakeCall(&info));
}

bool PoomContact::Compose(const BString& address, bool textMessage) {
    const corvane::optional<BString> fileAs = GetFileAs();
    BString recipient = address;
    // With a name the recipient is the quoted name followed by the address in angle brackets;
    // without one it is the bare address.
    if (fileAs)
        recipient =
            BString(QuotedDisplayName(fileAs->View()) + u" <" + std::u16string(address.View()) + u">");
    MailComposeFields fields;
    fields.to = recipient;
    if (textMessage) {
        fields.flags = kComposeTextMessage;
        fields.account = u"SMS";
    }
    return SUCCEEDED(MailComposeMessage(&fields));
}

// Answers from m_Picture once a texture has been made; before that it reads the bytes, decodes
// them and lets MakeTexture fill m_Picture. No picture, undecodable bytes and a failed texture
// each give no value, and the next call tries again.
corvane::optional<ContactPicture> PoomContact::GetPicture() {
    const DWORD start = GetTickCount();
    if (m_Picture.m_Texture) return m_Picture;
    corvane::optional<ContactPicture> answer;
    const ContactProperty picture = ReadProperty(ID::Picture);
    if (picture.IsByteArray()) {
        const ByteArray& bytes = picture.GetByteArray();
        const auto log = ContactsLog();
        Log::Write(log, 0, "Picture is ", bytes.m_Length, " bytes large\n");
        // A warning for the log; the picture is shown all the same.
        if (bytes.m_Length > kLargestSyncedPicture) {
            Log::Write(log, 3, "!!! Picture may be too large to sync !!!\n");
            Log::Write(log, 3, "\tIf you are using an older build try re-saving the picture\n");
        }
        nuvex::Image image;
        if (image.LoadMemory(bytes.m_Data.get(), bytes.m_Length) && MakeTexture(image)) answer = m_Picture;
    }
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
    // 32.
    Log::Write(ContactsLog(), 0, "Retrieved contact picture in ", GetTickCount() - start, "\n");
    return answer;
}

// Cuts the middle square out of the image and records how much of the texture it covers. At 100 by
// 60 the crop runs from 20 to 80, which is 60 wide. Width plus height and width minus height are
// both odd or both even, so the halves leave an exact square.
bool PoomContact::MakeTexture(nuvex::Image& image) {
    m_Picture = ContactPicture();
    m_Picture.m_Right = m_Picture.m_Bottom = corvane::fixed::FromRaw(corvane::kFixedOne);
    const int width = image.GetWidth();
    const int height = image.GetHeight();
    bool made = true;
    if (width > height)
        made = image.Crop((width - height) / 2, 0, (width + height) / 2, height);
    else if (height > width)
        made = image.Crop(0, (height - width) / 2, width, (height + width) / 2);
    made = made && image.ResizeForTexture();
    if (made) {
        // The side comes from the size before the crop, while the ratios divide by the size after
        // ResizeForTexture. A side of 60 in a texture 64 wide gives 61440 of 65536, or 0.9375.
        const int side = width < height ? width : height;
        m_Picture.m_Right = Ratio(side, image.GetWidth());
        m_Picture.m_Bottom = Ratio(side, image.GetHeight());
        made = image.GetTexture(m_Picture.m_Texture) && m_Picture.m_Texture;
    }
    // An empty texture is what tells GetPicture that nothing is cached.
    if (!made) m_Picture.m_Texture.reset();
    return made;
}

// Writes the picture straight into the item's stream and saves the item, past the property cache,
// so the contact must already have an item.
SetPropertyResult PoomContact::SetPictureByPath(const BString& path) {
    if (!m_Item) return SetPropertyResult_SaveFailed;
    ImagingDecoder decoder(Services::Host::ServiceHost::GetMainWindow());
    ImageInfo info{};
    // A zero side is refused here because the scaling below divides by the sides.
    if (FAILED(decoder.OpenFile(path)) || FAILED(decoder.GetImageInfo(&info)) || !info.Width || !info.Height)
        return SetPropertyResult_SaveFailed;
    const int64_t w = info.Width;
    const int64_t h = info.Height;
    int64_t width = w;
    int64_t height = h;
    // The shorter side becomes 256 and the longer follows in proportion, rounded down: 1024 by 512
    // becomes 256 * 1024 / 512 = 512 by 256. An image with both sides within 256 keeps its size.
    if (w > kStoredPictureSide || h > kStoredPictureSide) {
        if (w >= h) {
            width = kStoredPictureSide * w / h;
            height = kStoredPictureSide;
        } else {
            width = kStoredPictureSide;
            height = kStoredPictureSide * h / w;
        }
    }
    platform::ComPtr<IImage> scaled;
    HRESULT hr = decoder.CreateScaledImage(static_cast<int>(width), static_cast<int>(height), false, true,
                                           scaled.Out());
    platform::ComPtr<IStream> stream;
    // The stream is opened for writing once the scaled image exists, so a failure to scale leaves
    // the stored picture untouched.
    if (SUCCEEDED(hr)) hr = m_Item->OpenProperty(GetCEPROPID(ID::Picture), GENERIC_WRITE, stream.Out());
    // Emptied first: a new picture shorter than the old one would otherwise keep the old one's
    // last bytes.
    if (SUCCEEDED(hr)) hr = stream->SetSize(ULARGE_INTEGER{});
    if (SUCCEEDED(hr)) hr = EncodeImageToStream(stream.Get(), u"image/jpeg", scaled.Get());
    if (SUCCEEDED(hr)) hr = m_Item->Save();
    if (FAILED(hr)) return SetPropertyResult_SaveFailed;
    decoder.SetShown();
    return SetPropertyResult_Success;
}

void PoomContact::ShowDetails() {
    if (m_Item) m_Item->Display(Services::Host::ServiceHost::GetMainWindow());
}

void PoomContact::EditDetails() {
    if (m_Item) m_Item->Edit(Services::Host::ServiceHost::GetMainWindow());
}

// The contact lets go of the item whether or not the store deleted it. A caller that needs the
// identifier has to ask for it beforehand, as GetOid answers -1 afterwards.
HRESULT PoomContact::Delete() {
    if (!m_Item) return E_INVALIDARG;
    const HRESULT hr = m_Item->Delete();
    Detach();
    return hr;
}

// Reacts to a change of any contact, not just this one, but only when the changed contact is a
// favourite. The favourites' record for it is then marked to be read afresh.
void PoomContact::OnAnyContactChanged(PoomContact* changed) {
    if (!changed || !changed->IsNTQFavoriteScript()) return;
    PoomDatabase* database = m_Database.Get();
    if (!database) return;
    const long oid = changed->GetOid();
    // Held for the length of the call so that the result outlives the reload. The cast is needed
    // because ReloadCachedContact belongs to PoomQueryResult and not to the interface.
    const auto favorites = database->GetFavorite();
    if (auto* result = dynamic_cast<PoomQueryResult*>(favorites.get())) result->ReloadCachedContact(oid);
}

}  // namespace Veltra::Services::Contacts
