// The shell's one door to the phone's contacts: a process-wide database that
// logs on to the contact store with a hidden window for its change messages,
// answers Select with live results, writes contacts, looks them up by
// identifier and by number, offers the favourites, the system's contact
// chooser and its save-number flow, and turns the store's change messages
// into three script events. The Application makes it at launch and destroys
// it at shut-down; results and records that outlive it stop listening to it.
// UI thread only.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <mutex>

#include "corvane/ScriptLifeline.h"
#include "corvane/event.h"
#include "platform/device.h"
#include "platform/poom.h"
#include "veltra/services/contacts/PoomContact.h"
#include "veltra/services/contacts/PoomQuery.h"
#include "veltra/services/database/IDatabase.h"

namespace Veltra::Services::Contacts {

class PoomDatabase : public Veltra::Services::Database::IDatabase<PoomContact>,
                     public corvane::ScriptTracked {
public:
    // The window class of the hidden window that receives the store's change
    // messages.
    static constexpr const char16_t* kWindowClass = u"CONTACT_DATABASE_POOM";

    // The database, made on first call; throws Veltra::Services::Database::Exception when the
    // store cannot be reached (the next call tries again).
    static PoomDatabase* Instance();
    // The database when it exists; never makes it.
    static PoomDatabase* Existing();
    // Forgets the database and destroys it (the Application at shut-down).
    static void Destroy();

    virtual ~PoomDatabase();
    PoomDatabase(const PoomDatabase&) = delete;
    PoomDatabase& operator=(const PoomDatabase&) = delete;

    // A live result of the matching contacts in the sort order. A condition
    // the store refuses selects every contact.
    boost::intrusive_ptr<Veltra::Services::Database::IQueryResult<PoomContact>> Select(
        Veltra::Services::Database::IWhereCondition* where,
        Veltra::Services::Database::ISortBy* sortBy) override;
    // Success without creating anything when nothing was set on the contact.
    Veltra::Services::Database::DatabaseOperationResult Insert(PoomContact& contact) override;
    Veltra::Services::Database::DatabaseOperationResult Delete(PoomContact& contact) override;
    Veltra::Services::Database::DatabaseOperationResult Update(PoomContact& contact) override;

    // The favourite contacts, selected once and kept live.
    boost::intrusive_ptr<Veltra::Services::Database::IQueryResult<PoomContact>> GetFavorite();
    // Null for a text that is not a decimal number and for a gone contact.
    boost::intrusive_ptr<PoomContact> GetContactByID(const BString& id);
    boost::intrusive_ptr<PoomContact> GetContactByNumber(const BString& number);
    // The system's chooser; null when cancelled. With chooseProperty the
    // user picks one of the contact's ways to be reached, which becomes its
    // default.
    boost::intrusive_ptr<PoomContact> PickContact(bool chooseProperty);
    // Starts the system's flow that saves the number into a contact.
    void SaveNumberToContact(const BString& number);

    // Asks the store for the identifier of one of the shell's own properties
    // and writes it into the property table.
    HRESULT CreateNamedProperty(ContactPropertyID id, WORD valueType, bool indexed);

    corvane::event<void(PoomContact*)> OnContactChanged;
    corvane::event<void(PoomContact*)> OnContactCreated;
    // The identifier of the gone contact.
    corvane::event<void(unsigned int)> OnContactDeleted;

    // The hidden window; null when none could be made.
    static HWND GetNotificationWindow();

private:
    PoomDatabase();
    void InitializePoom(HMODULE module);
    boost::intrusive_ptr<PoomContact> ContactFromOid(CEOID oid);
    void OnNotification(UINT message, CEOID oid);
    static LRESULT NotificationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    std::recursive_mutex m_Lock;
    IPOutlookApp2* m_Application = nullptr;
    IFolder* m_ContactsFolder = nullptr;
    boost::intrusive_ptr<Veltra::Services::Database::IQueryResult<PoomContact>> m_Favorites;
};

}  // namespace Veltra::Services::Contacts
