/*
 * Runs the layer against real SQLite databases, for the larger part on a cities table that the
 * fixture creates afresh in a file for each test. AddCity and CountCities themselves work through
 * command and reader, so the tests that use them depend on binding and stepping as well. ErrorText
 * turns a thrown database_error into its text, which is compared whole for the layer's fixed
 * messages and mostly by a fragment for SQLite's own. The last three tests open their own
 * connections, since they need closed, in-memory or read-only ones.
 */
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>

#include "corvane/sqlite3x.h"
#include "platform/device.h"

using Bstrlib::BString;
using sqlite3x::command;
using sqlite3x::connection;
using sqlite3x::database_error;
using sqlite3x::reader;
using sqlite3x::transaction;

namespace {

class Sqlite3x : public ::testing::Test {
protected:
    void SetUp() override {
        // SQLite creates a missing file but no missing folder, so the folder has to come first.
        ASSERT_TRUE(CreateDirectory(u"\\Databases", nullptr));
        m_db.open(u"\\Databases\\cities.db");
        m_db.execute(u"CREATE TABLE cities (id INTEGER, name TEXT, country TEXT);");
    }

    void AddCity(long long id, const BString& name, const BString& country) {
        command insert(m_db, u"INSERT INTO cities VALUES (?, ?, ?);");
        insert.bind(1, id);
        insert.bind(2, name);
        insert.bind(3, country);
        // The insert happens in this step, which returns false because no row comes back. The
        // temporary reader closes at the end of the statement.
        insert.open_reader().next();
    }

    long long CountCities() {
        command count(m_db, u"SELECT count(*) FROM cities;");
        return count.query_int64().value();
    }

    // Declared before m_db so that it is destroyed after it: the connection closes its file before
    // the device root goes away.
    platform::ScopedDeviceRoot m_root;
    connection m_db;
};

// Catches database_error alone; another exception type passes through to the test. When nothing is
// thrown, the fallback text makes the comparison fail.
template <class F>
std::string ErrorText(F&& f) {
    try {
        f();
    } catch (const database_error& e) {
        return e.what();
    }
    return "(no database_error)";
}

}  // namespace

TEST_F(Sqlite3x, BoundTextIsStoredAsTextNeverAsSql) {
    // Spliced into the insert, the quote would end the literal and the rest would run as a
    // statement of its own.
    const BString hostile(u"x'); DROP TABLE cities; --");
    AddCity(1, hostile, u"\u65E5\u672C");
    AddCity(2, u"", u"Norway");

    command select(m_db, u"SELECT id, name, country FROM cities ORDER BY id;");
    reader rows = select.open_reader();
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.get_int64(0), 1);
    EXPECT_EQ(rows.get_string(1), hostile);
    EXPECT_EQ(rows.get_string(2), BString(u"\u65E5\u672C"));
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.get_string(1).length(), 0);
    // Both names must count as text, the empty one included: had it been bound as NULL, the count
    // would be 1. This command also runs while rows is still open, without disturbing its
    // position.
    command isText(m_db, u"SELECT count(*) FROM cities WHERE typeof(name) = 'text';");
    EXPECT_EQ(isText.query_int64().value(), 2);
    EXPECT_FALSE(rows.next());
}

TEST_F(Sqlite3x, NullColumnsReadAsZeroAndEmptyText) {
    m_db.execute(u"INSERT INTO cities VALUES (NULL, NULL, 'Chile');");
    command select(m_db, u"SELECT id, name, country FROM cities;");
    reader rows = select.open_reader();
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.get_int(0), 0);
    EXPECT_EQ(rows.get_int64(0), 0);
    EXPECT_EQ(rows.get_string(1), BString());
    EXPECT_EQ(rows.get_string(2), BString(u"Chile"));
}

TEST_F(Sqlite3x, GetIntKeepsTheLow32BitsAndBindIntSignExtends) {
    // The id is 2^32 + 5, so its low 32 bits are 5.
    AddCity(0x100000005LL, u"a", u"b");
    command negative(m_db, u"INSERT INTO cities VALUES (?, 'n', 'n');");
    // The int overload widens to 64 bits; a lost sign would read back as 4294967289.
    negative.bind(1, -7);
    negative.open_reader().next();

    // Ordering by name puts 'a', the large id, before 'n', the negative one.
    command select(m_db, u"SELECT id FROM cities ORDER BY name;");
    reader rows = select.open_reader();
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.get_int(0), 5);
    EXPECT_EQ(rows.get_int64(0), 0x100000005LL);
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.get_int64(0), -7);
}

TEST_F(Sqlite3x, QueryInt64HasNoValueWithoutARow) {
    command none(m_db, u"SELECT id FROM cities WHERE id = ?;");
    none.bind(1, 5);
    EXPECT_FALSE(none.query_int64().has_value());
    AddCity(5, u"Lima", u"Peru");
    // The parameter is not bound again: closing the reader resets the statement but keeps its
    // bindings, so 5 still applies.
    const auto five = none.query_int64();
    ASSERT_TRUE(five.has_value());
    EXPECT_EQ(five.value(), 5);
}

TEST_F(Sqlite3x, CommandRunsAgainWithNewBindings) {
    for (int id = 1; id <= 3; ++id) AddCity(id, u"c", u"d");
    command byId(m_db, u"SELECT name FROM cities WHERE id >= ?;");
    // With ids 1 to 3, the starts 1, 3 and 4 match 3, 1 and 0 rows, which is 4 - from.
    for (int from : {1, 3, 4}) {
        byId.bind(1, from);
        reader rows = byId.open_reader();
        int count = 0;
        while (rows.next()) ++count;
        // Closing resets the statement, without which the bind of the next round would be refused.
        rows.close();
        EXPECT_EQ(count, 4 - from);
    }
}

TEST_F(Sqlite3x, StatementResetsOnlyWhenTheLastReaderCloses) {
    for (int id = 1; id <= 3; ++id) AddCity(id, u"c", u"d");
    command select(m_db, u"SELECT id FROM cities ORDER BY id;");
    reader first = select.open_reader();
    ASSERT_TRUE(first.next());
    // Shares the statement with first, so its own first step yields row 2, not row 1.
    reader second = select.open_reader();
    first.close();
    ASSERT_TRUE(second.next());
    EXPECT_EQ(second.get_int(0), 2);
    second.close();
    // With both earlier readers closed the count reached 0 and the statement was reset, so this
    // one starts at row 1 again.
    reader third = select.open_reader();
    ASSERT_TRUE(third.next());
    EXPECT_EQ(third.get_int(0), 1);
}

TEST_F(Sqlite3x, ColumnAndReaderErrors) {
    AddCity(1, u"a", u"b");
    command select(m_db, u"SELECT id, name, country FROM cities;");
    reader rows = select.open_reader();
    ASSERT_TRUE(rows.next());
    // The select has three columns, so 3 is the first index past the end.
    EXPECT_THROW(rows.get_int(3), std::out_of_range);
    EXPECT_THROW(rows.get_string(-1), std::out_of_range);
    // EXPECT_THROW checks only the type, so the message needs a catch of its own.
    try {
        rows.get_int64(3);
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "index out of range");
    }
    rows.close();
    EXPECT_EQ(ErrorText([&] { rows.next(); }), "reader is closed");
    EXPECT_EQ(ErrorText([&] { rows.get_int(0); }), "reader is closed");
    EXPECT_EQ(ErrorText([&] { rows.get_string(0); }), "reader is closed");
    // A default-constructed reader has no command and behaves like a closed one.
    EXPECT_EQ(ErrorText([&] { reader().get_int64(0); }), "reader is closed");
}

TEST_F(Sqlite3x, SqliteFailuresCarryTheConnectionsMessage) {
    EXPECT_NE(ErrorText([&] { m_db.execute(u"SELEC nonsense;"); }).find("syntax error"), std::string::npos);
    EXPECT_NE(ErrorText([&] { command(m_db, BString(u"SELECT * FROM nowhere;")); }).find("no such table"),
              std::string::npos);
    command insert(m_db, u"INSERT INTO cities VALUES (?, 'a', 'b');");
    // The statement has a single parameter, so index 2 doesn't exist.
    EXPECT_EQ(ErrorText([&] { insert.bind(2, 1); }), "column index out of range");

    m_db.execute(u"CREATE UNIQUE INDEX one_id ON cities (id);");
    AddCity(1, u"a", u"b");
    // The index allows one row for each id, so the second insert fails in the step inside AddCity.
    EXPECT_NE(ErrorText([&] { AddCity(1, u"a", u"b"); }).find("UNIQUE constraint failed"), std::string::npos);
}

TEST_F(Sqlite3x, BlankStatementsDoNothing) {
    m_db.execute(u"");
    m_db.execute(BString(u"  -- only a comment"));
    EXPECT_EQ(CountCities(), 0);
}

TEST_F(Sqlite3x, ExecuteRunsEveryStatementOfTheText) {
    m_db.execute(
        u"INSERT INTO cities VALUES (1, 'Lima', 'Peru'); INSERT INTO cities VALUES (2, 'Cusco', 'Peru');");
    EXPECT_EQ(CountCities(), 2);
    // Covers a comment between statements, a select whose row is dropped, and a last statement
    // without a semicolon.
    m_db.execute(
        BString(u"DELETE FROM cities WHERE id = 1;\n-- between\nSELECT 1; DELETE FROM cities WHERE id = 2"));
    EXPECT_EQ(CountCities(), 0);

    // A failing statement stops the text: those before it stay done.
    EXPECT_NE(ErrorText([&] {
                  m_db.execute(
                      u"INSERT INTO cities VALUES (3, 'Arica', 'Chile'); INSERT INTO nowhere VALUES (1); "
                      u"INSERT INTO cities VALUES (4, 'Tacna', 'Peru');");
              }).find("no such table"),
              std::string::npos);
    // Only id 3 is there: outside a transaction its insert was committed at once, and the one for
    // id 4 was not reached.
    EXPECT_EQ(CountCities(), 1);
}

TEST_F(Sqlite3x, TransactionRollsBackUnlessCommitted) {
    {
        transaction t(m_db);
        AddCity(1, u"a", u"b");
        // The connection sees its own uncommitted row; the count falls back to 0 once the guard
        // has gone.
        EXPECT_EQ(CountCities(), 1);
    }
    EXPECT_EQ(CountCities(), 0);
    {
        transaction t(m_db);
        AddCity(2, u"a", u"b");
        t.commit();
    }
    EXPECT_EQ(CountCities(), 1);
    {
        transaction t(m_db, false);
        t.begin();
        AddCity(3, u"a", u"b");
        t.rollback();
        AddCity(4, u"a", u"b");
    }
    // Ids 2 and 4 remain. The rollback removed 3 and ended the transaction, so 4 was committed on
    // its own and the guard had nothing left to undo.
    EXPECT_EQ(CountCities(), 2);
}

TEST_F(Sqlite3x, TransactionGuardSwallowsAFailedRollback) {
    // Closing the connection makes SQLite abandon the open transaction. The guard's own rollback
    // then throws because no database is open, and its destructor must keep that inside.
    EXPECT_NO_THROW({
        transaction t(m_db);
        AddCity(1, u"a", u"b");
        m_db.close();
    });
    m_db.open(u"\\databases\\CITIES.DB");
    EXPECT_EQ(CountCities(), 0);
}

TEST_F(Sqlite3x, SecondBeginFailsAndLeavesTheFirstTransaction) {
    transaction outer(m_db);
    // The inner constructor throws, so its destructor does not run, and the outer transaction
    // stays open for the commit below.
    EXPECT_NE(ErrorText([&] { transaction inner(m_db); }).find("within a transaction"), std::string::npos);
    AddCity(1, u"a", u"b");
    outer.commit();
    EXPECT_EQ(CountCities(), 1);
}

TEST_F(Sqlite3x, DataOutlivesTheConnectionAndPathCaseDoesNotMatter) {
    AddCity(9, u"Oslo", u"Norway");
    m_db.close();
    EXPECT_FALSE(m_db.is_open());
    // A second connection finds the row under a path in different case, so it was read from the
    // file and not from the first connection.
    connection again(u"\\DATABASES\\Cities.DB");
    command select(again, u"SELECT name FROM cities WHERE id = 9;");
    reader rows = select.open_reader();
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.get_string(0), BString(u"Oslo"));
}

TEST(Sqlite3xConnection, ClosedOrUnopenableDatabases) {
    platform::ScopedDeviceRoot root;
    connection closed;
    EXPECT_EQ(ErrorText([&] { closed.execute(u"SELECT 1;"); }), "database is not open");
    EXPECT_EQ(ErrorText([&] { closed.execute(BString(u"SELECT 1;")); }), "database is not open");
    EXPECT_EQ(ErrorText([&] { command(closed, u"SELECT 1;"); }), "database is not open");
    EXPECT_EQ(ErrorText([&] { closed.setbusytimeout(1000); }), "database is not open");
    EXPECT_NO_THROW(closed.close());

    // In turn a path that climbs above the root, a folder that doesn't exist, and the empty path.
    for (const char16_t* path : {u"\\..\\..\\escape.db", u"\\no\\such\\folder\\x.db", u""}) {
        connection c;
        EXPECT_EQ(ErrorText([&] { c.open(path); }), "unable to open database");
        EXPECT_FALSE(c.is_open());
    }
    EXPECT_EQ(ErrorText([&] { connection(static_cast<const char16_t*>(nullptr)); }),
              "unable to open database");
}

TEST(Sqlite3xConnection, CloseRefusesWhileAStatementIsPrepared) {
    // The in-memory name is not mapped to a device path, so no device root is set up here.
    connection c(u":memory:");
    c.setbusytimeout(1000);
    {
        // Preparing is enough to block the close; the statement is not stepped. It is finalised at
        // the end of the block, after which the close succeeds.
        command pending(c, u"SELECT 1;");
        EXPECT_NE(ErrorText([&] { c.close(); }).find("unfinalized"), std::string::npos);
        EXPECT_TRUE(c.is_open());
    }
    c.close();
    EXPECT_FALSE(c.is_open());
}

TEST(Sqlite3xConnection, ReadOnlyOpenCreatesNothingAndRefusesWrites) {
    platform::ScopedDeviceRoot root;
    connection c;
    EXPECT_EQ(ErrorText([&] { c.open_readonly(u"\\missing.db"); }), "unable to open database");
    EXPECT_FALSE(c.is_open());
    EXPECT_EQ(GetFileAttributes(u"\\missing.db"), INVALID_FILE_ATTRIBUTES);

    {
        // The writer goes out of scope before the read-only open, so the table and its row are
        // already in the file.
        connection writer(u"\\present.db");
        writer.execute(u"CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('kept');");
    }
    // The same object is used again: the failed open above left it closed and usable.
    c.open_readonly(BString(u"\\PRESENT.db"));
    command select(c, u"SELECT v FROM t;");
    reader rows = select.open_reader();
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.get_string(0), BString(u"kept"));
    rows.close();
    EXPECT_NE(ErrorText([&] { c.execute(u"INSERT INTO t VALUES ('new');"); }).find("readonly"),
              std::string::npos);
}
