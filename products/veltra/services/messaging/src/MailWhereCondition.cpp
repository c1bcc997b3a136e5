/*
 * Holds a search condition for mail: one leaf comparison plus a list of joined conditions, each of
 * which can have joins of its own. SetCondition sets the leaf and Join appends to the list. Both
 * public ways of matching, by table row and by loaded message, go through Walk, while StoreTerms
 * turns the same tree into terms for a store restriction.
 */
#include "veltra/services/messaging/MailWhereCondition.h"

#include <algorithm>

#include "veltra/services/database/Exception.h"
#include "veltra/services/messaging/MailMessage.h"

namespace Veltra::Services::Messaging {

using Bstrlib::BString;

namespace {

constexpr char kSetCondition[] = "Veltra::database::MailWhereCondition::SetCondition";
constexpr char kIsMatch[] = "Veltra::database::MailWhereCondition::IsMatch";
constexpr int kIntLine = 224;
constexpr int kBoolLine = 229;
constexpr int kRowJoinLine = 278;
constexpr int kMessageJoinLine = 324;

}  // namespace

void MailWhereCondition::SetCondition(const BString&, Database::Operator, bool) {
    throw Database::Exception(BString(u"There are no bool properties on Mail Messages"), kSetCondition,
                              kBoolLine);
}

void MailWhereCondition::SetCondition(const BString&, Database::Operator, int) {
    throw Database::Exception(BString(u"There are no int properties on Mail Messages"), kSetCondition,
                              kIntLine);
}

void MailWhereCondition::SetCondition(const BString& field, Database::Operator op,
                                      boost::gregorian::date value) {
    // Replaces any earlier leaf; the joins stay.
    m_Leaf = std::make_shared<MailComparer<boost::gregorian::date>>(field, op, value);
}

void MailWhereCondition::SetCondition(const BString& field, Database::Operator op, const BString& value) {
    m_Leaf = std::make_shared<MailComparer<BString>>(field, op, value);
}

void MailWhereCondition::Join(Database::BooleanOperator op,
                              boost::shared_ptr<Database::IWhereCondition> other) {
    // The cast gives null for a null pointer or another kind of condition, and the entry is still
    // added. The joined condition is shared, not copied, so later changes to it show here too.
    m_Joins.push_back({op, boost::dynamic_pointer_cast<MailWhereCondition>(other)});
}

// Left to right: And goes on after a match, Or after a miss; anything else
// (an undecided row included) is the answer.
template <class Evaluate>
int MailWhereCondition::Walk(Evaluate evaluate, int line) const {
    // Without a leaf everything matches, and the joins are not looked at.
    if (!m_Leaf) return kMatch;
    int answer = evaluate(*m_Leaf);
    for (const JoinEntry& entry : m_Joins) {
        if (entry.op == Database::BooleanOperator::And) {
            // And does not bind tighter than Or: for a miss, And x, Or y, the walk ends here with
            // a miss and y is never evaluated.
            if (answer != kMatch) break;
        } else if (entry.op == Database::BooleanOperator::Or) {
            if (answer != kNoMatch) break;
        } else {
            throw Database::Exception(BString(u"Unexcpected boolean operator"), kIsMatch, line);
        }
        answer = entry.condition ? evaluate(*entry.condition) : kMatch;
    }
    return answer;
}

int MailWhereCondition::IsMatch(const MapiRow& row, bool inbox) const {
    // One scope serves every part of the condition tested against this row.
    MailRowScope scope(inbox);
    return IsMatch(row, scope);
}

int MailWhereCondition::IsMatch(const MapiRow& row, MailRowScope& scope) const {
    return Walk([&](const auto& part) { return part.IsMatch(row, scope); }, kRowJoinLine);
}

int MailWhereCondition::IsMatch(MailMessage& message) const {
    return Walk([&](const auto& part) { return part.IsMatch(message); }, kMessageJoinLine);
}

bool MailWhereCondition::TestsField(const BString& field) const {
    if (m_Leaf && BString(m_Leaf->GetField()).caselessEqual(field) == 1) return true;
    return std::any_of(m_Joins.begin(), m_Joins.end(), [&](const JoinEntry& entry) {
        return entry.condition && entry.condition->TestsField(field);
    });
}

// Puts the terms of all parts into one list, whatever operator joins them. For A And B this takes
// in more than the condition does, so rows found this way still need IsMatch. A missing leaf or
// null join matches everything and cannot be narrowed, hence false; anyOf may by then hold terms
// of earlier parts.
bool MailWhereCondition::StoreTerms(MapiRestriction& anyOf, MailRowScope& scope) const {
    if (!m_Leaf || !m_Leaf->AddStoreTerms(anyOf, scope)) return false;
    for (const JoinEntry& entry : m_Joins) {
        if (!entry.condition || !entry.condition->StoreTerms(anyOf, scope)) return false;
    }
    return true;
}

// Copies joined conditions recursively, so a Join or SetCondition on any part of the copy leaves
// the original as it was. Null joins stay null and keep counting as matches.
boost::shared_ptr<MailWhereCondition> MailWhereCondition::DeepCopy() const {
    boost::shared_ptr<MailWhereCondition> copy(new MailWhereCondition);
    copy->m_IncludeSentItems = m_IncludeSentItems;
    if (m_Leaf) copy->m_Leaf = m_Leaf->Clone();
    for (const JoinEntry& entry : m_Joins)
        copy->m_Joins.push_back({entry.op, entry.condition ? entry.condition->DeepCopy() : nullptr});
    return copy;
}

}  // namespace Veltra::Services::Messaging
