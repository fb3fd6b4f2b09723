/*
 * Turns the bytes of a JSON plan into a Plan, or into one message saying why it was refused.
 * loadPlan reads the file and hands its bytes and folder to parsePlan, which checks the outer
 * fields in a fixed order and passes each entry of the step list to readStep. The first refusal
 * ends the reading, so a caller gets a whole plan or nothing. The entry found for a step's kind
 * decides which fields the step may have and which function reads them. The error pointer is
 * written without a null check, so callers must pass a real string.
 */
#include "plan.h"

#include "boundedread.h"
#include "record.h"
#include "report.h"
#include "stepreader.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace testplan {

namespace {

inline const QString FormatName = QStringLiteral("rv42-test-plan");
constexpr int FormatVersion = 1;

// Reads one entry of the step list. The index counts from 1 and serves the messages; the folder is
// handed on to the StepReader.
std::optional<Step> readStep(const QJsonValue &value, int index, const QString &folder, QString *error)
{
    const QString at = QStringLiteral("step %1").arg(index);
    if (!value.isObject()) {
        *error = QStringLiteral("%1: must be an object with a \"kind\", not %2").arg(at, shown(value));
        return std::nullopt;
    }
    const QJsonObject o = value.toObject();
    // A missing kind, or one that is not a text, becomes an empty string here; the refusal below
    // shows the value as it stood in the file.
    const QString kindText = o.value(QStringLiteral("kind")).toString();
    const KindInfo *info = kindInfo(kindText);
    QStringList kindNames;
    for (const KindInfo &k : kinds())
        kindNames.append(QString::fromLatin1(k.name));
    if (!info) {
        *error = QStringLiteral("%1: \"kind\" must be one of %2, not %3")
                     .arg(at, kindNames.join(QStringLiteral(", ")), shown(o.value(QStringLiteral("kind"))));
        return std::nullopt;
    }
    // The reader gets the step's number and kind for its messages, so step 4 of kind measure is
    // introduced as "step 4 (measure)".
    StepReader in(o, QStringLiteral("%1 (%2)").arg(at, kindText), folder);
    // Unknown keys are refused rather than skipped: a misspelled optional field would otherwise be
    // ignored and the step would run without it. "kind" and "name" belong to every step, so the
    // kind's own list need not hold them.
    for (auto it = o.constBegin(); it != o.constEnd(); ++it)
        if (it.key() != QLatin1String("kind") && it.key() != QLatin1String("name") && !info->fields.contains(it.key()))
            in.fail(it.key(), info->fields.isEmpty()
                                  ? QStringLiteral("is not a field of this kind of step (it takes only \"name\")")
                                  : QStringLiteral("is not a field of this kind of step (it takes %1)")
                                        .arg(QStringLiteral("\"") + info->fields.join(QStringLiteral("\", \"")) + QStringLiteral("\"")));
    Step s;
    s.kind = info->kind;
    // The title carries the kind too, because the fallback name below is made from the title
    // alone.
    s.title.kind = info->kind;
    s.name = in.text(QStringLiteral("name"), false);
    // Must be noted before the fallback fills the name in; afterwards a given name and a made one
    // look the same.
    s.givenName = !s.name.isEmpty();
    // The kind's own function fills in the rest of the step. Its faults, and those of the key
    // check above, stay in the reader and are asked for once, after it returns.
    info->read(in, s);
    if (in.failed()) {
        *error = in.error();
        return std::nullopt;
    }
    // A name made from what the step does, for the lines, the record and the reports.
    if (s.name.isEmpty())
        s.name = stepTitleText(s.title, Language::English);
    return s;
}

} // namespace

bool Plan::usesMeter() const
{
    return std::any_of(steps.cbegin(), steps.cend(), [](const Step &s) { return kindInfo(s.kind).readsMeter; });
}

std::optional<Plan> parsePlan(const QByteArray &bytes, const QString &folder, QString *error)
{
    // Lets each check below set the message and leave in a single statement.
    const auto refuse = [error](const QString &why) -> std::optional<Plan> {
        *error = why;
        return std::nullopt;
    };
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        // Qt's parser may point one past the end (a string left open): the last byte then.
        return refuse(QStringLiteral("not JSON: %1 at byte %2")
                          .arg(parseError.errorString())
                          .arg(std::min<qsizetype>(parseError.offset, bytes.size())));
    // Valid JSON may still be a list at the top, which the parser accepts and this refuses.
    if (!doc.isObject())
        return refuse(QStringLiteral("not a test plan: a JSON object with \"format\": \"%1\" is one").arg(FormatName));
    const QJsonObject o = doc.object();
    if (o.value(QStringLiteral("format")).toString() != FormatName)
        return refuse(QStringLiteral("not a test plan: \"format\" must be \"%1\", not %2").arg(FormatName, shown(o.value(QStringLiteral("format")))));
    // Compared as JSON values, so a missing version and the text "1" are refused along with other
    // numbers.
    if (o.value(QStringLiteral("version")) != QJsonValue(FormatVersion))
        return refuse(QStringLiteral("\"version\" must be %1 (the plan format this program reads), not %2")
                          .arg(FormatVersion)
                          .arg(shown(o.value(QStringLiteral("version")))));
    static const QStringList fields{QStringLiteral("format"), QStringLiteral("version"), QStringLiteral("name"),
                                    QStringLiteral("revision"), QStringLiteral("description"),
                                    QStringLiteral("continue-on-failure"), QStringLiteral("steps")};
    for (auto it = o.constBegin(); it != o.constEnd(); ++it)
        if (!fields.contains(it.key()))
            return refuse(QStringLiteral("\"%1\" is not a field of a test plan (it takes \"%2\")").arg(it.key(), fields.join(QStringLiteral("\", \""))));
    Plan plan;
    // The hash is taken over the bytes as given, not over what was parsed: changing only the
    // spacing of a plan changes its hash.
    plan.sha256 = sha256Hex(bytes);
    const QJsonValue name = o.value(QStringLiteral("name"));
    // Trimming is for the test alone; the name is kept with its spaces.
    if (!name.isString() || name.toString().trimmed().isEmpty())
        return refuse(QStringLiteral("\"name\" must be the plan's name, a text that is not empty, not %1").arg(shown(name)));
    plan.name = name.toString();
    const QJsonValue revision = o.value(QStringLiteral("revision"));
    if (!revision.isString() && !revision.isDouble())
        return refuse(QStringLiteral("\"revision\" must be the plan's own version (\"3\", \"2027-01\"), not %1").arg(shown(revision)));
    // A revision may be written as a number or a text, and is held as text either way.
    plan.revision = revision.isString() ? revision.toString() : fieldNumber(revision.toDouble());
    const QJsonValue cont = o.value(QStringLiteral("continue-on-failure"));
    // A missing field is undefined and means false; an explicit null is neither undefined nor a
    // bool and is refused.
    if (!cont.isUndefined() && !cont.isBool())
        return refuse(QStringLiteral("\"continue-on-failure\" must be true or false, not %1").arg(shown(cont)));
    plan.continueOnFailure = cont.toBool(false);
    const QJsonValue steps = o.value(QStringLiteral("steps"));
    if (!steps.isArray() || steps.toArray().isEmpty())
        return refuse(QStringLiteral("\"steps\" must be a list of at least one step, not %1").arg(shown(steps)));
    const QJsonArray list = steps.toArray();
    for (int i = 0; i < list.size(); ++i) {
        const auto step = readStep(list.at(i), i + 1, folder, error);
        // readStep has already written the message, so there is nothing to add here.
        if (!step)
            return std::nullopt;
        plan.steps.append(*step);
    }
    return plan;
}

std::optional<Plan> loadPlan(const QString &path, QString *error)
{
    config::ReadFailure failure;
    const auto bytes = config::readWhole(path, config::FileKind::Plan, &failure);
    if (!bytes) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, failure.reason);
        return std::nullopt;
    }
    // The plan file's folder is passed as an absolute path, not as one relative to the working
    // directory.
    auto plan = parsePlan(*bytes, QFileInfo(path).absolutePath(), error);
    // parsePlan knows no file, so the file name is added here, and on failure the path is put in
    // front of the message it left.
    if (plan)
        plan->fileName = QFileInfo(path).fileName();
    else
        *error = QStringLiteral("%1: %2").arg(path, *error);
    return plan;
}

} // namespace testplan
