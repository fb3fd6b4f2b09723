/*
 * Turns the JSON fields of a step into checked C++ values and words the refusal when one does not
 * fit. Each reading method looks its key up, tells a missing field from a wrong one, and reports
 * faults through fail(), which fills the one error text they share. After a fault the methods
 * still return a fallback value, so a caller can read on, but must look at failed() before it
 * relies on what it got.
 */
#pragma once
// Reads one step's fields from a plan, keeping the first fault found: what each family of step
// kinds reads its fields with, so that every refusal is worded alike ("step 4 (measure):
// \"count\" must be a whole number from 1 to 1000, not 0").

#include "step.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <cmath>
#include <optional>

namespace testplan {

// A number as a plan's refusal shows it: as written, up to ten digits.
inline QString fieldNumber(double v) { return QString::number(v, 'g', 10); }


// What a JSON value is, for messages: "\"abc\"", "12", "true", "a list", "an empty list", "an object",
// "an empty object", "null".
inline QString shown(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::String: return QStringLiteral("\"%1\"").arg(v.toString());
    case QJsonValue::Double: return fieldNumber(v.toDouble());
    case QJsonValue::Bool: return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array: return v.toArray().isEmpty() ? QStringLiteral("an empty list") : QStringLiteral("a list");
    case QJsonValue::Object: return v.toObject().isEmpty() ? QStringLiteral("an empty object") : QStringLiteral("an object");
    // Null ends here, and so does the undefined value of a missing key.
    default: return QStringLiteral("null");
    }
}

// Reads one step's fields, keeping the first fault found.
class StepReader
{
public:
    StepReader(const QJsonObject &o, QString where, QString folder)
        : m_o(o), m_where(std::move(where)), m_folder(std::move(folder))
    {
    }

    bool failed() const { return !m_error.isEmpty(); }
    QString error() const { return m_error; }
    // True also for a key written as null. The reading methods treat such a field as present with
    // the wrong type, so it is refused and does not get the default.
    bool has(const QString &key) const { return m_o.contains(key); }
    QJsonValue value(const QString &key) const { return m_o.value(key); }
    // The plan's folder, where its configuration files are.
    const QString &folder() const { return m_folder; }

    void fail(const QString &key, const QString &what)
    {
        // Later faults are dropped, so the order in which a family reads its fields decides which
        // one is shown. An empty key is for a fault that belongs to no single field, as in
        // limits().
        if (m_error.isEmpty())
            m_error = key.isEmpty() ? QStringLiteral("%1: %2").arg(m_where, what)
                                    : QStringLiteral("%1: \"%2\" %3").arg(m_where, key, what);
    }

    QString text(const QString &key, bool required)
    {
        const QJsonValue v = m_o.value(key);
        if (v.isUndefined()) {
            if (required)
                fail(key, QStringLiteral("is missing"));
            return {};
        }
        // Text of blanks alone counts as empty, but accepted text is returned untrimmed, as
        // written.
        if (!v.isString() || v.toString().trimmed().isEmpty()) {
            fail(key, QStringLiteral("must be a text that is not empty, not %1").arg(shown(v)));
            return {};
        }
        return v.toString();
    }

    bool flag(const QString &key, bool otherwise)
    {
        const QJsonValue v = m_o.value(key);
        if (v.isUndefined())
            return otherwise;
        if (!v.isBool())
            fail(key, QStringLiteral("must be true or false, not %1").arg(shown(v)));
        return v.toBool(otherwise);
    }

    // Without `otherwise` the field is required. A missing or faulty field gives `otherwise`, or
    // `lo` when there is none; `otherwise` itself is not held against the range.
    int whole(const QString &key, int lo, int hi, std::optional<int> otherwise)
    {
        const QJsonValue v = m_o.value(key);
        if (v.isUndefined()) {
            if (!otherwise)
                fail(key, QStringLiteral("is missing (a whole number from %1 to %2)").arg(lo).arg(hi));
            return otherwise.value_or(lo);
        }
        const double d = v.toDouble();
        // JSON has one number type, so whole numbers arrive as doubles: 3.0 is taken as 3, while
        // 2.5 differs from its floor and is refused. The range test also makes the conversion to
        // int below exact.
        if (!v.isDouble() || d != std::floor(d) || d < lo || d > hi) {
            fail(key, QStringLiteral("must be a whole number from %1 to %2, not %3").arg(lo).arg(hi).arg(shown(v)));
            return otherwise.value_or(lo);
        }
        return int(d);
    }

    // Nothing is returned both for an optional field left out and for a faulty one; only failed()
    // tells them apart.
    std::optional<double> number(const QString &key, double lo, double hi, bool required)
    {
        const QJsonValue v = m_o.value(key);
        if (v.isUndefined()) {
            if (required)
                fail(key, QStringLiteral("is missing (a number from %1 to %2)").arg(fieldNumber(lo), fieldNumber(hi)));
            return std::nullopt;
        }
        if (!v.isDouble() || !(v.toDouble() >= lo && v.toDouble() <= hi)) {
            fail(key, QStringLiteral("must be a number from %1 to %2, not %3").arg(fieldNumber(lo), fieldNumber(hi), shown(v)));
            return std::nullopt;
        }
        return v.toDouble();
    }

    // One of `names` (case as given), or the first when the field is missing and not required.
    int choice(const QString &key, const QStringList &names, bool required)
    {
        const QJsonValue v = m_o.value(key);
        if (v.isUndefined()) {
            if (required)
                fail(key, QStringLiteral("is missing (one of %1)").arg(names.join(QStringLiteral(", "))));
            return 0;
        }
        const qsizetype at = names.indexOf(v.toString());
        // toString() gives an empty text for a value that is not a string, so the type is tested
        // as well as the position.
        if (!v.isString() || at < 0) {
            fail(key, QStringLiteral("must be one of %1, not %2").arg(names.join(QStringLiteral(", ")), shown(v)));
            return 0;
        }
        return int(at);
    }

    Limits limits(double lo, double hi)
    {
        Limits l;
        l.low = number(QStringLiteral("low"), lo, hi, false);
        l.high = number(QStringLiteral("high"), lo, hi, false);
        // The margin can be no wider than the whole range allowed for the limits, and is 0 when
        // left out.
        l.marginal = number(QStringLiteral("marginal"), 0, hi - lo, false).value_or(0);
        // A refused limit comes back as nothing, just like one left out, so going on could compare
        // incomplete values. A fault from a field read earlier stops here too.
        if (failed())
            return l;
        if (!l.low && !l.high)
            fail({}, QStringLiteral("needs its limits: \"low\", \"high\" or both"));
        else if (l.low && l.high && *l.low > *l.high)
            fail(QStringLiteral("low"), QStringLiteral("(%1) is above \"high\" (%2)").arg(fieldNumber(*l.low), fieldNumber(*l.high)));
        else if (l.low && l.high && 2 * l.marginal >= *l.high - *l.low && l.marginal > 0)
            fail(QStringLiteral("marginal"), QStringLiteral("(%1) leaves nothing between the limits that passes clearly")
                                                 .arg(fieldNumber(l.marginal)));
        return l;
    }

    OutputUnit unit(const QString &key)
    {
        // The position in this list picks the unit, so the order of the names matters. A fault
        // gives position 0 and therefore volts.
        return choice(key, {QStringLiteral("V"), QStringLiteral("mA")}, true) == 1 ? OutputUnit::Milliamps
                                                                                   : OutputUnit::Volts;
    }

private:
    // Held by reference: the step's JSON object must outlive the reader.
    const QJsonObject &m_o;
    QString m_where;
    QString m_folder;
    QString m_error;
};

} // namespace testplan
