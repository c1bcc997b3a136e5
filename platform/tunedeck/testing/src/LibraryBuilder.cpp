/*
 * Fills a library table for a test in steps that each need the one before: mount the volume,
 * create the table, open a session, open the table in it, begin a transaction, write the records.
 * A failed step skips the later ones, but handles that were opened are still closed and the
 * mounted volume is unmounted.
 */
#include "platform/testing/TunedeckFixtures.h"

namespace platform::testing {

bool WriteLibraryTable(const std::u16string& name, tunedeck::TableKind kind, const std::vector<Row>& rows) {
    CEGUID volume{};
    if (!tunedeck::MountLibraryVolume(volume)) return false;
    bool written = tunedeck::CreateLibraryTable(volume, name.c_str(), kind);
    // The rows go in one transaction: a library of many thousand songs is
    // written in a moment, and no reader sees part of it.
    HANDLE session = written ? CeCreateSession(&volume) : INVALID_HANDLE_VALUE;
    CEOID oid = 0;
    HANDLE table = session != INVALID_HANDLE_VALUE
                       ? CeOpenDatabaseInSession(session, &volume, &oid, name.c_str(), nullptr, 0, nullptr)
                       : INVALID_HANDLE_VALUE;
    written = table != INVALID_HANDLE_VALUE && CeBeginTransaction(session, CEDB_ISOLEVEL_DEFAULT);
    for (size_t r = 0; written && r < rows.size(); ++r) {
        std::vector<CEPROPVAL> values;
        for (const RowValue& cell : rows[r]) {
            // A text cell lends its own buffer, which stays valid because `rows` is not changed
            // during the write.
            CEPROPVAL value{};
            value.propid = cell.id;
            if (const auto* text = std::get_if<std::u16string>(&cell.value))
                value.val.lpwstr = const_cast<LPWSTR>(text->c_str());
            else
                value.val.lVal = std::get<int32_t>(cell.value);
            values.push_back(value);
        }
        // Record id 0 adds a new record.
        written = CeWriteRecordProps(table, 0, static_cast<WORD>(values.size()), values.data()) != 0;
    }
    if (table != INVALID_HANDLE_VALUE) CloseHandle(table);
    if (session != INVALID_HANDLE_VALUE) {
        // `written` picks commit or rollback, and a commit that fails makes the result false too.
        written = CeEndTransaction(session, written) && written;
        CloseHandle(session);
    }
    CeUnmountDBVol(&volume);
    return written;
}

}  // namespace platform::testing
