// Seeding and inspection for tests, straight on the store of the device
// root.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/poom.h"
#include "store.h"

namespace platform::poom {
namespace {

// Runs the body and turns a StoreFailure into false, dropping its HRESULT. Bodies call
// Store::Current() themselves, so a store that cannot be opened is answered the same way; other
// exceptions pass through.
template <class Body>
bool Seeding(Body body) {
    try {
        return body();
    } catch (const StoreFailure&) {
        return false;
    }
}

// What the call on the store answers; empty (0 for a number) when the store
// fails.
template <class Call>
auto AnswerOrEmpty(Call call) {
    // Value-initialized and assigned only once the call has returned, so a call that throws leaves
    // the empty answer or 0.
    decltype(call()) answer{};
    Seeding([&] {
        answer = call();
        return true;
    });
    return answer;
}

}  // namespace

Property Text(CEPROPID id, std::u16string_view text) {
    Property property;
    property.id = id;
    property.text = text;
    return property;
}

Property Number(CEPROPID id, uint64_t number) {
    Property property;
    property.id = id;
    property.number = number;
    return property;
}

Property Stream(CEPROPID id, std::string bytes) {
    Property property;
    property.id = id;
    property.bytes = std::move(bytes);
    return property;
}

// Identifier 0 asks Write for a new contact; an answer of 0 means that the store failed.
CEOID AddContact(const std::vector<Property>& properties) {
    return AnswerOrEmpty([&] { return Store::Current()->Write(0, properties, {}); });
}

// Needs the identifier of an existing contact: for one that is gone Write throws, which becomes
// false.
bool SetContactProperties(CEOID oid, const std::vector<Property>& properties) {
    return Seeding([&] { return Store::Current()->Write(oid, properties, {}) == oid; });
}

bool DeleteContact(CEOID oid) {
    return Seeding([&] { return Store::Current()->Delete(oid); });
}

bool RemoveAllContacts() {
    return Seeding([&] {
        Store::Current()->DeleteAll();
        return true;
    });
}

// An empty answer can mean a store without contacts or one that failed.
std::vector<CEOID> Contacts() {
    return AnswerOrEmpty([] { return Store::Current()->Contacts(); });
}

// Properties come in ascending order of their identifiers, the map's order. When the contact is
// gone or the store fails, the caller's vector keeps what it held.
bool ReadContact(CEOID oid, std::vector<Property>* properties) {
    return Seeding([&] {
        std::map<CEPROPID, Property> stored;
        if (!Store::Current()->Read(oid, &stored)) return false;
        properties->clear();
        for (auto& entry : stored) properties->push_back(std::move(entry.second));
        return true;
    });
}

// A count for the whole process, read without opening a store.
uint64_t StreamBytesLoaded() {
    return Store::StreamBytesLoaded();
}

uint64_t ValuesRead() {
    return Store::ValuesRead();
}

uint64_t SelectionSteps() {
    return Store::SelectionSteps();
}

// Reaches only stores opened afterwards; one already open keeps the wait it took in Open.
void SetStoreBusyTimeout(int milliseconds) {
    Store::SetBusyTimeout(milliseconds);
}

void SetConversionPause(std::function<void()> pause) {
    Store::SetConversionPause(std::move(pause));
}

void SetChooserAnswer(CEOID oid, CEPROPID propid) {
    Seeding([&] {
        Store::Current()->SetChooserAnswer(false, oid, propid);
        return true;
    });
}

// The contact and property are passed as 0, since a cancelled chooser picks neither.
void SetChooserCancels() {
    Seeding([&] {
        Store::Current()->SetChooserAnswer(true, 0, 0);
        return true;
    });
}

std::vector<ChooserRequest> ChooserRequests() {
    return AnswerOrEmpty([] { return Store::Current()->ChooserRequests(); });
}

std::vector<ShownItem> ShownItems() {
    return AnswerOrEmpty([] { return Store::Current()->Shown(); });
}

}  // namespace platform::poom
