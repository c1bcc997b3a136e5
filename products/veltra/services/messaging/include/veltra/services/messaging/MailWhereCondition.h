// The condition of a mail query: one comparison joined to further conditions
// by And or Or, evaluated left to right without precedence. The mail
// database tests it on the rows it reads; the live result tests it again on
// the messages that arrive later.
#pragma once

#include <boost/shared_ptr.hpp>
#include <memory>
#include <vector>

#include "veltra/services/database/Query.h"
#include "veltra/services/messaging/MailComparer.h"

namespace Veltra::Services::Messaging {

using Bstrlib::BString;

class MailWhereCondition : public Database::IWhereCondition {
public:
    // Mail messages have no bool or int fields: both throw.
    void SetCondition(const BString& field, Database::Operator op, bool value) override;
    void SetCondition(const BString& field, Database::Operator op, int value) override;
    void SetCondition(const BString& field, Database::Operator op, boost::gregorian::date value) override;
    void SetCondition(const BString& field, Database::Operator op, const BString& value) override;
    // other must be a MailWhereCondition.
    void Join(Database::BooleanOperator op, boost::shared_ptr<Database::IWhereCondition> other) override;

    // kMatch, kNoMatch or kUndecided for a row of the inbox or of Sent Items.
    int IsMatch(const MapiRow& row, bool inbox) const;
    // The same within a listing whose rows share the scope.
    int IsMatch(const MapiRow& row, MailRowScope& scope) const;
    // kMatch or kNoMatch.
    int IsMatch(MailMessage& message) const;

    // Whether any of its comparisons tests the field.
    bool TestsField(const BString& field) const;
    // Terms the store can find the messages by that may match this
    // condition (on their rows or loaded), a superset of them: false when
    // the store has to read every message. Whatever the chain, a message it
    // matches is matched by one of its comparisons.
    bool StoreTerms(MapiRestriction& anyOf, MailRowScope& scope) const;
    // A copy that shares nothing with this one.
    boost::shared_ptr<MailWhereCondition> DeepCopy() const;

    // Set by the conversations: the query reads Sent Items as well.
    bool m_IncludeSentItems = false;

private:
    struct JoinEntry {
        Database::BooleanOperator op;
        boost::shared_ptr<MailWhereCondition> condition;
    };

    template <class Evaluate>
    int Walk(Evaluate evaluate, int line) const;

    std::vector<JoinEntry> m_Joins;
    std::shared_ptr<IMailComparer> m_Leaf;
};

}  // namespace Veltra::Services::Messaging
