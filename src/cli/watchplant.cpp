// watch-plant: a plant's rounds at an interval, as a service: inventory, drift and (with a
// store) a snapshot each round, a program of the user's choice after a round that found drift,
// and the modules' states and the rounds' events on MQTT.

#include "cli.h"
#include "plantwords.h"

#include "mqtt.h"
#include "payloads.h"
#include "snapshot.h"
#include "watch.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryFile>
#include <QThread>
#include <QUrl>

#include <optional>

namespace cli {

namespace {

// 366 days are 31,622,400,000 ms, which is beyond 32 bits; hence the LL and the 64-bit type.
constexpr qint64 MaxEveryMs = 366LL * 24 * 3600 * 1000;
constexpr int DefaultQueue = 1000;
// The upper end of what --queue accepts; mqttOptions names it in its message.
constexpr int MaxQueue = 1000000;
// Kept as text rather than milliseconds, because the option's help prints it and durationOption
// parses it like a typed value.
const QString DefaultHookLimit = QStringLiteral("1m");

// "30s", "5m", "1h", "1d" in milliseconds; nothing for anything else, 0 included.
std::optional<qint64> durationMs(const QString &text)
{
    // At most nine digits, so the product below cannot overflow: 999,999,999 days are about 8.6e16
    // ms, far under the limit of 64 bits. A sign, a fraction or a missing unit does not match.
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,9})([smhd])$"));
    const auto m = form.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const qint64 n = m.captured(1).toLongLong();
    const QChar unit = m.captured(2).at(0);
    // "5m" gives 5 * 60000 = 300000 ms. The pattern lets only four letters through, so the last
    // branch can only be d.
    const qint64 scale = unit == QLatin1Char('s') ? 1000 : unit == QLatin1Char('m') ? 60000 : unit == QLatin1Char('h') ? 3600000 : 86400000;
    // The limit itself is allowed: "366d" passes and "367d" does not.
    if (n == 0 || n * scale > MaxEveryMs)
        return std::nullopt;
    return n * scale;
}

// Says the fault itself, so callers only have to return. The fallback serves when the option was
// not given; an option given with a bad value is refused and does not fall back. Without a
// fallback an absent option is refused too, which is why runWatchPlant tests --every first.
std::optional<qint64> durationOption(Context &c, const QString &name, const QString &fallback = {})
{
    const QString text = c.parser.isSet(name) ? c.parser.value(name) : fallback;
    const auto ms = durationMs(text);
    if (!ms)
        c.error(QStringLiteral("--%1 takes a duration above 0 and up to 366 days: a whole number and s, m, h or d "
                               "(30s, 5m, 1h, 1d), not \"%2\"")
                    .arg(name, text));
    return ms;
}

// One decimal only where the time is not in whole seconds: 60000 gives "60 s", 1500 gives "1.5 s".
QString secondsText(qint64 ms)
{
    return QStringLiteral("%1 s").arg(double(ms) / 1000.0, 0, 'f', ms % 1000 ? 1 : 0);
}

// A name that becomes a topic level: refused with the character that cannot stand there.
bool topicNameRefused(Context &c, const QString &what, const QString &name)
{
    // The place of the offending character, or a negative number when the name can stand as it is.
    const int at = plant::payloads::unsafeTopicCharacter(name);
    if (at < 0)
        return false;
    // The empty name is dealt with first because it has no character for name[at] to read.
    // Otherwise a control character, or one from 0x7F up, is shown by its code, padded to four
    // digits, since it may not print: a tab becomes U+0009. Others are shown as themselves.
    if (name.isEmpty())
        c.error(QStringLiteral("%1 is empty: it cannot be an MQTT topic level").arg(what));
    else
        c.error(QStringLiteral("%1 \"%2\" holds %3, which cannot stand in an MQTT topic level ('+', '#', '/' and "
                               "control characters are refused): rename it for MQTT")
                    .arg(what, name,
                         name[at].unicode() < 0x20 || name[at].unicode() >= 0x7F
                             ? QStringLiteral("the control character U+%1").arg(QString::number(name[at].unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0')))
                             : QStringLiteral("'%1'").arg(name[at])));
    return true;
}

// Every name that the topics are built from is tried, and the first bad one ends the search with
// its message said. mqttOptions uses it at the start, and the watch uses it again on each newly
// read plant file.
bool plantTopicsRefused(Context &c, const plant::Plant &p)
{
    if (topicNameRefused(c, QStringLiteral("the plant's name"), p.name))
        return true;
    for (const plant::Line &line : p.lines)
        if (topicNameRefused(c, QStringLiteral("line"), line.name))
            return true;
    return false;
}

// The outcome of --mqtt and the options that go with it, already checked. The settings go to the
// client; the rest serves the messages, the topics and the round events.
struct Mqtt
{
    QString url; // as given, for messages
    // Empty without --mqtt-credentials; the messages choose by this between asking for a file and
    // naming the one that was used.
    QString credentialsFile;
    plant::mqtt::Settings settings;
    // Empty when --computer was not given.
    QString computer;
    // Its presence is the switch: publish sends discovery configurations only when this is set.
    std::optional<QString> discoveryPrefix;
};

// Checks everything that can be checked without a connection. An empty result means that the first
// fault found was already said, so the caller only returns BadUsage.
std::optional<Mqtt> mqttOptions(Context &c, const plant::Plant &p)
{
    Mqtt m;
    m.url = c.parser.value(QStringLiteral("mqtt"));
    // Strict, so that a malformed URL is refused instead of being quietly repaired into another
    // one.
    const QUrl url(m.url, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts")) || url.host().isEmpty()
        || (!url.path().isEmpty() && url.path() != QLatin1String("/")) || url.hasQuery() || url.hasFragment()) {
        c.error(QStringLiteral("--mqtt takes mqtt://HOST[:PORT] or mqtts://HOST[:PORT] (TLS), not \"%1\"").arg(m.url));
        return std::nullopt;
    }
    if (!url.userName().isEmpty() || !url.password().isEmpty()) {
        // Never on the command line, where every user of the computer can read it.
        c.error(QStringLiteral("--mqtt takes no user name or password: give them in a file, --mqtt-credentials FILE"));
        return std::nullopt;
    }
    m.settings.host = url.host();
    m.settings.tls = scheme == QLatin1String("mqtts");
    // The port of the URL if it has one, else the customary MQTT port: 8883 with TLS, 1883
    // without.
    m.settings.port = url.port(m.settings.tls ? 8883 : 1883);
    if (c.parser.isSet(QStringLiteral("mqtt-ca"))) {
        m.settings.caFile = c.parser.value(QStringLiteral("mqtt-ca"));
        // A CA without TLS would have no effect, so it is refused rather than ignored.
        if (!m.settings.tls) {
            c.error(QStringLiteral("--mqtt-ca is for TLS: give mqtts://HOST[:PORT]"));
            return std::nullopt;
        }
        // Looked for now, so that a mistyped path is told as a fault of the option and not later
        // as a failed connection. A folder does not pass either.
        if (!QFileInfo(m.settings.caFile).isFile()) {
            c.error(QStringLiteral("--mqtt-ca %1: no such file").arg(m.settings.caFile));
            return std::nullopt;
        }
    }
    if (c.parser.isSet(QStringLiteral("mqtt-credentials"))) {
        m.credentialsFile = c.parser.value(QStringLiteral("mqtt-credentials"));
        plant::mqtt::CredentialsFault fault;
        m.settings.credentials = plant::mqtt::readCredentials(m.credentialsFile, &fault);
        using F = plant::mqtt::CredentialsFault;
        // This switch only puts the fault into words; whether to go on is decided below by the
        // credentials being there. The file's mode is shown in octal with four digits, as chmod
        // takes it: 0644 and not 420.
        switch (fault.kind) {
        case F::None: break;
        case F::Unreadable: c.error(QStringLiteral("cannot read %1: %2").arg(m.credentialsFile, fault.detail)); break;
        case F::TooOpen:
            c.error(QStringLiteral("%1 may be read by others than its owner (its mode is %2): it holds a password, make it "
                                   "the owner's alone (chmod 600 %1)")
                        .arg(m.credentialsFile, QString::number(fault.mode, 8).rightJustified(4, QLatin1Char('0'))));
            break;
        case F::TooLarge: c.error(QStringLiteral("%1 is too large to be a credentials file").arg(m.credentialsFile)); break;
        case F::NoUser:
            c.error(QStringLiteral("%1 has no user name: its first line is the user name, its second the password")
                        .arg(m.credentialsFile));
            break;
        }
        if (!m.settings.credentials)
            return std::nullopt;
    }
    bool ok = false;
    // Without --queue the comma expression sets ok and yields the default, so one test below
    // covers both cases. Text that is not a whole number leaves ok false.
    m.settings.queueLimit = c.parser.isSet(QStringLiteral("queue")) ? c.parser.value(QStringLiteral("queue")).toInt(&ok) : (ok = true, DefaultQueue);
    if (!ok || m.settings.queueLimit < 1 || m.settings.queueLimit > MaxQueue) {
        c.error(QStringLiteral("--queue takes a number of events 1..%1, not \"%2\"").arg(MaxQueue).arg(c.parser.value(QStringLiteral("queue"))));
        return std::nullopt;
    }
    m.computer = c.parser.value(QStringLiteral("computer"));
    // The name is checked only when given: leaving the option out is fine, while giving it an
    // empty value is not.
    if (c.parser.isSet(QStringLiteral("computer")) && topicNameRefused(c, QStringLiteral("--computer"), m.computer))
        return std::nullopt;
    if (c.parser.isSet(QStringLiteral("ha-discovery"))) {
        const QString prefix = c.parser.isSet(QStringLiteral("ha-prefix")) ? c.parser.value(QStringLiteral("ha-prefix"))
                                                                           : plant::payloads::DefaultDiscoveryPrefix;
        // A prefix may have several levels, so it is split at "/" and each level is tried alone;
        // tried whole, its own separator would be refused.
        for (const QString &level : prefix.split(QLatin1Char('/')))
            if (topicNameRefused(c, QStringLiteral("--ha-prefix"), level))
                return std::nullopt;
        m.discoveryPrefix = prefix;
    } else if (c.parser.isSet(QStringLiteral("ha-prefix"))) {
        c.error(QStringLiteral("--ha-prefix is the discovery's prefix: give --ha-discovery too"));
        return std::nullopt;
    }
    // At the start a plant whose names cannot be topics is a reason to stop. In later rounds the
    // same test only keeps the plant read before.
    if (plantTopicsRefused(c, p))
        return std::nullopt;
    // The status topic and both of its words have to be in the settings before the client starts,
    // because MQTT hands the last will to the broker when it connects.
    m.settings.statusTopic = plant::payloads::statusTopic(p.name, m.computer);
    m.settings.online = plant::payloads::Online;
    m.settings.offline = plant::payloads::Offline;
    // Computer and process together keep two watches apart: a broker closes an existing connection
    // when another client arrives with the same id.
    m.settings.clientId = QStringLiteral("rv42ctl-%1-%2").arg(QSysInfo::machineHostName()).arg(QCoreApplication::applicationPid());
    return m;
}

// A connection that ended before the broker answered it, in the command line's words: its
// certificate not trusted, or a broker that does not speak as the URL's scheme says.
QString notAnsweredText(const Mqtt &m, const plant::mqtt::Report &r)
{
    // Host and port as they were settled, so a default port is shown too.
    const QString where = QStringLiteral("%1:%2").arg(m.settings.host).arg(m.settings.port);
    if (r.kind == plant::mqtt::Report::Untrusted) {
        const QString head = QStringLiteral("MQTT: the certificate of %1 was not trusted: ").arg(where);
        // A wrong name and an unknown issuer each get their own remedy; what is neither falls
        // through to the library's own text.
        if (r.nameMismatch())
            return head + QStringLiteral("it is for %1, not %2").arg(r.names.isEmpty() ? QStringLiteral("no host") : r.names.join(QStringLiteral(", ")), m.settings.host);
        // Without a CA file the remedy is to give one; with one, that file is named as the CA that
        // did not sign.
        if (r.unknownIssuer())
            return head + (m.settings.caFile.isEmpty()
                               ? QStringLiteral("no CA of the system's store signed it (%1): give the broker's CA with --mqtt-ca FILE").arg(r.detail)
                               : QStringLiteral("the CA of %1 did not sign it (%2)").arg(m.settings.caFile, r.detail));
        return head + r.detail;
    }
    const QString why = r.detail.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(r.detail);
    if (m.settings.tls && !r.tlsAgreed)
        return QStringLiteral("MQTT: %1 ended the TLS handshake%2: a port without TLS takes mqtt://%3:%4")
            .arg(where, why, m.settings.host)
            .arg(m.settings.port);
    return QStringLiteral("MQTT: %1 closed the connection before it answered%2%3")
        .arg(where, why,
             m.settings.tls ? QString() : QStringLiteral(": a TLS port takes mqtts://%1:%2").arg(m.settings.host).arg(m.settings.port));
}

// libmosquitto's sentences end in a full stop; here they stand inside one.
plant::mqtt::Report worded(plant::mqtt::Report r)
{
    // Takes off every full stop at the end, so "Connection refused." can be followed by "; events
    // wait". The report is a copy, and the caller's stays as it was.
    while (r.detail.endsWith(QLatin1Char('.')))
        r.detail.chop(1);
    return r;
}

// What the connection met, in the command line's words.
void sayReports(Context &c, const Mqtt &m, const QVector<plant::mqtt::Report> &reports)
{
    using R = plant::mqtt::Report;
    // Nothing in here ends the watch. Every report becomes one line, whether the connection came,
    // went or was refused; the faults that stop the program at its start are handled in
    // runWatchPlant before this is reached.
    const QString where = QStringLiteral("%1:%2").arg(m.settings.host).arg(m.settings.port);
    for (const R &given : reports) {
        const R r = worded(given);
        switch (r.kind) {
        case R::Connected: {
            QString more;
            // Each count is told only when it is not zero, so a plain first connection reads
            // simply as connected.
            if (r.replayed)
                more += QStringLiteral(", %1 that waited sent now").arg(counted(r.replayed, QStringLiteral("event")));
            if (r.dropped)
                more += QStringLiteral(", %1 dropped while it could not be reached").arg(r.dropped);
            c.note(QStringLiteral("MQTT: connected to %1%2").arg(where, more));
            break;
        }
        case R::Refused:
            // In MQTT 3.1.1, 4 is a bad user name or password and 5 is not authorized; both point
            // at the credentials, so the message says where they came from or how to give them.
            // runWatchPlant tests for the same two codes.
            if (r.code == 4 || r.code == 5)
                c.error(QStringLiteral("MQTT: %1 refused the user name or password%2 (%3)")
                            .arg(where,
                                 m.credentialsFile.isEmpty() ? QStringLiteral(": give them with --mqtt-credentials FILE")
                                                             : QStringLiteral(" of %1").arg(m.credentialsFile),
                                 r.detail));
            else
                c.error(QStringLiteral("MQTT: %1 refused the connection: %2").arg(where, r.detail));
            break;
        case R::CannotConnect:
            c.error(QStringLiteral("MQTT: cannot connect to %1: %2; events wait, %3 at most, and it is tried again")
                        .arg(where, r.detail).arg(m.settings.queueLimit));
            break;
        case R::Lost:
            c.error(QStringLiteral("MQTT: the connection to %1 was lost: %2; events wait, %3 at most, and it is tried again")
                        .arg(where, r.detail).arg(m.settings.queueLimit));
            break;
        // After the first round has begun these are told like a lost connection and the client
        // tries again, whereas at the start they end the program.
        case R::Untrusted:
        case R::NoAnswer:
            c.error(QStringLiteral("%1; events wait, %2 at most, and it is tried again").arg(notAnsweredText(m, r)).arg(m.settings.queueLimit));
            break;
        // The singular forms are for --queue 1, where one event waits and the oldest is dropped.
        case R::Dropped:
            c.error(QStringLiteral("MQTT: %1 %2, as many as --queue keeps: the oldest %3 dropped")
                        .arg(counted(m.settings.queueLimit, QStringLiteral("event")),
                             m.settings.queueLimit == 1 ? QStringLiteral("waits") : QStringLiteral("wait"),
                             m.settings.queueLimit == 1 ? QStringLiteral("is") : QStringLiteral("are")));
            break;
        }
    }
}

// Takes what the client has gathered and says it on the caller's thread; the watch calls it while
// it waits between rounds and once more after stopping the client.
void sayReports(Context &c, const Mqtt &m, plant::mqtt::Client &client)
{
    sayReports(c, m, client.takeReports());
}

// The round's states and events on MQTT, the events of each module first and the round's last.
void publish(plant::mqtt::Client &client, const Mqtt &m, const plant::Plant &p, const plant::Watch &watch,
             const plant::WatchRound &w)
{
    namespace pl = plant::payloads;
    // The numbers in the round are places in this list, so the round has to come from the latest
    // take() of this same watch.
    const QVector<plant::WatchedModule> &modules = watch.modules();
    for (const int at : w.updated) {
        // Retained, so a subscriber that arrives between two rounds gets each module's last state
        // at once. Only the modules that the round lists as updated are set again.
        client.setRetained(pl::stateTopic(p.name, modules[at]), pl::state(modules[at]));
        if (m.discoveryPrefix)
            for (const pl::Retained &r : pl::discovery(*m.discoveryPrefix, p.name, m.settings.statusTopic, modules[at]))
                client.setRetained(r.topic, r.payload);
    }
    // Changes and drifts are events, each sent once to the module's own topic, and not retained
    // states.
    for (const plant::WatchRound::Change &change : w.changes)
        client.sendEvent(pl::changeTopic(p.name, modules[change.module]), pl::changeEvent(w, change, modules[change.module]));
    for (const int at : w.newDrift)
        client.sendEvent(pl::driftTopic(p.name, modules[at]), pl::driftEvent(w, modules[at]));
    // Sent for every round that gets this far, even one in which nothing changed, so a listener
    // can tell a quiet plant from a watch that has stopped.
    client.sendEvent(pl::roundTopic(p.name), pl::roundEvent(w, m.computer), true);
}

// The --on-drift command already split, with the time it may take. It is made once at the start
// and used unchanged for every round.
struct Hook
{
    QString program;
    QStringList arguments;
    // One minute, the same as DefaultHookLimit; runWatchPlant always fills it in from the option
    // or from that default.
    qint64 limitMs = 60000;
};

// The program of --on-drift, run directly (no shell) with the round's drift in its environment
// and in a JSON file; never with module data in its arguments. One that does not end in time is
// ended; what it did is said, and the watch goes on.
void runHook(Context &c, const Hook &hook, const plant::Plant &p, const QString &store, const plant::Watch &watch,
             const plant::WatchRound &w)
{
    // The file is removed when this object goes, at the end of this function. The program has to
    // read it while it runs; a child that it leaves behind may find it gone.
    QTemporaryFile file(QDir(QDir::tempPath()).filePath(QStringLiteral("rv42-drift-XXXXXX.json")));
    // Writes are buffered, so a full disk may show only at the flush. Testing all three steps
    // keeps the program from being run on a file that was cut short.
    if (!file.open() || file.write(plant::payloads::driftFile(p.name, QFileInfo(p.path).absoluteFilePath(), w, watch.modules())) < 0 || !file.flush()) {
        c.error(QStringLiteral("--on-drift: cannot write the drift file %1: %2; %3 was not run")
                    .arg(file.fileName(), file.errorString(), hook.program));
        return;
    }
    // Closing does not remove the file; the program can now open it by its name.
    file.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("RV42_PLANT"), p.name);
    env.insert(QStringLiteral("RV42_PLANT_FILE"), QFileInfo(p.path).absoluteFilePath());
    env.insert(QStringLiteral("RV42_DRIFT_FILE"), file.fileName());
    // The hook runs for any drift, old or new, so the count of new drift may be 0. A program that
    // should act only once for a drift can go by that second count.
    env.insert(QStringLiteral("RV42_DRIFT_COUNT"), QString::number(w.drifting.size()));
    env.insert(QStringLiteral("RV42_NEW_DRIFT_COUNT"), QString::number(w.newDrift.size()));
    env.insert(QStringLiteral("RV42_ROUND"), QString::number(w.number));
    env.insert(QStringLiteral("RV42_ROUND_TIME"), w.time);
    // Without a store the variable is taken out, because one inherited from the watch's own
    // environment would name a store that this watch does not use.
    if (!store.isEmpty())
        env.insert(QStringLiteral("RV42_STORE"), QFileInfo(store).absoluteFilePath());
    else
        env.remove(QStringLiteral("RV42_STORE"));
    QProcess proc;
    proc.setProcessEnvironment(env);
    proc.setProgram(hook.program);
    proc.setArguments(hook.arguments);
    // A program that reads its input meets the end at once instead of waiting on the terminal.
    proc.setStandardInputFile(QProcess::nullDevice());
    // Its output goes where the watch's goes (the terminal, the journal): nothing is held back
    // that could fill a pipe and stall it.
    proc.setProcessChannelMode(QProcess::ForwardedChannels);
    // The program writes to the same stdout; what the watch has buffered must go out first or the
    // lines would change places.
    c.out.flush();
    proc.start();
    // A program that does not exist or may not be executed ends up here. It costs only this run:
    // the next round with drift tries again.
    if (!proc.waitForStarted(10000)) {
        c.error(QStringLiteral("--on-drift: %1 could not be started: %2; the watch goes on").arg(hook.program, proc.errorString()));
        return;
    }
    // Counted from here, after the program has started, so a slow start does not use up its time.
    QDeadlineTimer limit(hook.limitMs);
    bool interrupted = false;
    // Waiting in slices of 100 ms lets an interrupt or the time limit be noticed soon, where one
    // long wait would hold up both.
    while (!proc.waitForFinished(100)) {
        // waitForFinished also returns false for a process that has already ended, so the state
        // has to be asked; otherwise the loop would run on until the limit.
        if (proc.state() == QProcess::NotRunning)
            break;
        if (interruptRequested) {
            interrupted = true;
            break;
        }
        if (limit.hasExpired())
            break;
    }
    // First asked to end, and killed if it is still there after 3 s. Waiting again after the kill
    // lets the process be gone before proc is destroyed. The state is read afresh, so a program
    // that ended on its own goes on to the check of its exit below.
    if (proc.state() != QProcess::NotRunning) {
        proc.terminate();
        if (!proc.waitForFinished(3000)) {
            proc.kill();
            proc.waitForFinished(3000);
        }
        if (interrupted)
            c.error(QStringLiteral("--on-drift: %1 was ended: the watch was stopped").arg(hook.program));
        else
            c.error(QStringLiteral("--on-drift: %1 did not end within %2: it was ended; the watch goes on")
                        .arg(hook.program, secondsText(hook.limitMs)));
        return;
    }
    // Asked before the exit code, which means something only after a normal exit.
    if (proc.exitStatus() != QProcess::NormalExit)
        c.error(QStringLiteral("--on-drift: %1 crashed; the watch goes on").arg(hook.program));
    else if (proc.exitCode() != 0)
        c.error(QStringLiteral("--on-drift: %1 failed with exit code %2; the watch goes on").arg(hook.program).arg(proc.exitCode()));
}

// The round's summary, as drift and snapshot word theirs, with its time; and each change.
void sayRound(Context &c, const plant::Plant &p, const plant::Round &r, const plant::WatchRound &w,
              const plant::SnapshotResult *snapshot, const plant::Watch &watch)
{
    // The count of modules that could not be read appears only when there are some, so a clean
    // round stays short.
    QString text = QStringLiteral("%1 round %2: %3: %4; drift: %5 as approved, %6 drifted%7")
                       .arg(w.time)
                       .arg(w.number)
                       .arg(counted(p.lines.size(), QStringLiteral("line")), countsText(r))
                       .arg(w.asApproved)
                       .arg(w.drifted)
                       .arg(w.unread ? QStringLiteral(", %1 could not be read").arg(w.unread) : QString());
    // A snapshot that failed is passed in as well but left out here; runWatchPlant has already
    // said its error.
    if (snapshot && snapshot->failure == plant::SnapshotResult::None)
        text += QStringLiteral("; snapshot: %1, %2")
                    .arg(counted(snapshot->rows.size(), QStringLiteral("module")), counted(snapshot->versions, QStringLiteral("new version")));
    text += QStringLiteral("; ") + exchangesText(r);
    c.out << text << "\n";
    const QVector<plant::WatchedModule> &modules = watch.modules();
    // Each change lists the names of the fields that differ and carries the values from before;
    // the module in the watch holds the new ones. Several differences of one module share a line,
    // parted by semicolons.
    for (const plant::WatchRound::Change &change : w.changes) {
        const plant::WatchedModule &m = modules[change.module];
        QStringList said;
        // Whether a module was found and where it is are told in one phrase, so a change of both
        // is not said twice.
        if (change.fields.contains(QLatin1String("found")) || change.fields.contains(QLatin1String("place")))
            said.append(QStringLiteral("%1, was %2").arg(placeName(m.place), placeName(change.before.place)));
        if (change.fields.contains(QLatin1String("identity")))
            said.append(QStringLiteral("module %1, was %2").arg(identityText(m.identity), identityText(change.before.identity)));
        // Only the end of a drift is said here. One that begins is listed further down with its
        // parameters.
        if (change.fields.contains(QLatin1String("drift")) && !m.drift)
            said.append(QStringLiteral("as approved again"));
        // The first 12 characters are enough to recognise a version on a line.
        if (change.fields.contains(QLatin1String("hash")))
            said.append(QStringLiteral("a new version %1").arg(m.hash.left(12)));
        // A change whose fields have no words here prints no line, although publish still sends
        // its event.
        if (!said.isEmpty())
            c.out << QStringLiteral("  %1 %2: %3\n").arg(m.line).arg(m.address).arg(said.join(QStringLiteral("; ")));
    }
    // Each parameter is shown as its name, the value it should have by the approved file and the
    // value it was found with, as in "name from -> to".
    for (const int at : w.newDrift) {
        const plant::WatchedModule &m = modules[at];
        QStringList what;
        for (const plant::ParameterDrift &d : m.parameters)
            what.append(QStringLiteral("%1 %2 -> %3").arg(d.name, d.from, d.to));
        c.out << QStringLiteral("  %1 %2 (module %3): drifted from %4: %5\n")
                     .arg(m.line)
                     .arg(m.address)
                     .arg(identityText(m.identity), m.approvedPath, what.join(QStringLiteral(", ")));
    }
    c.out.flush();
}

} // namespace

// The exit codes, variables and topics told here are settled in runWatchPlant, runHook and
// publish, so a change there has to be carried over into this text.
QString watchPlantHelp()
{
    return QStringLiteral(
        "A round every --every: inventory and drift as those commands make them, and with --store a\n"
        "snapshot. Each round's summary is printed with its time (UTC), then what changed. A round\n"
        "that Ctrl-C or SIGTERM stops (after the request that is out) is recorded nowhere: the store's\n"
        "index holds whole rounds alone. The plant file is read again at each round (after approve);\n"
        "one that is refused then leaves the round to the file as it was.\n"
        "--on-drift CMD runs a program (directly, never through a shell; CMD is split at spaces into the\n"
        "program and its arguments, a word in double quotes kept whole) after each round that\n"
        "found drift, with RV42_PLANT, RV42_PLANT_FILE, RV42_DRIFT_FILE (a JSON file of every drifted\n"
        "module: line, address, identity, each parameter from and to), RV42_DRIFT_COUNT,\n"
        "RV42_NEW_DRIFT_COUNT, RV42_ROUND, RV42_ROUND_TIME and RV42_STORE in its environment. One that\n"
        "does not end within --on-drift-timeout is ended; its failure is said and the watch goes on.\n"
        "--mqtt publishes to a broker: rv42/PLANT/status (retained online, offline as the last will),\n"
        "rv42/PLANT/LINE/ADDRESS/state (retained, each module's), and events with a sequence number:\n"
        "rv42/PLANT/round, rv42/PLANT/LINE/ADDRESS/change and .../drift. Events wait in a queue of\n"
        "--queue while the broker is away, and are marked replayed when sent late.\n"
        "The broker's certificate (mqtts://) must be signed by a CA of the system's store or of --mqtt-ca,\n"
        "and be for the host of the URL.\n"
        "Exit codes: 130 stopped by Ctrl-C or SIGTERM, 2 a fault in the options, the plant file or the\n"
        "store, or a broker that at the start refused the credentials, whose certificate was not\n"
        "trusted, or that closed the connection unanswered (nothing sent).\n");
}

// Declares the options only. Which of them need one another is checked in runWatchPlant and
// mqttOptions, which look them up by these same names.
void describeWatchPlant(QCommandLineParser &p)
{
    p.addPositionalArgument(QStringLiteral("plant"), QStringLiteral("The plant file (JSON, format rv42-plant)."),
                            QStringLiteral("PLANT"));
    p.addOption({QStringLiteral("every"), QStringLiteral("How often a round starts: 30s, 5m, 1h, 1d."), QStringLiteral("DURATION")});
    addBudgetOption(p);
    p.addOption({QStringLiteral("store"), QStringLiteral("The snapshot store's folder: each round is a snapshot."), QStringLiteral("DIR")});
    p.addOption({QStringLiteral("on-drift"), QStringLiteral("A program, with its arguments, to run after a round that found drift."),
                 QStringLiteral("CMD")});
    p.addOption({QStringLiteral("on-drift-timeout"),
                 QStringLiteral("How long the --on-drift program may run before it is ended (default %1).").arg(DefaultHookLimit),
                 QStringLiteral("DURATION")});
    p.addOption({QStringLiteral("mqtt"), QStringLiteral("The MQTT broker: mqtt://HOST[:PORT], or mqtts://HOST[:PORT] for TLS."),
                 QStringLiteral("URL")});
    p.addOption({QStringLiteral("mqtt-credentials"),
                 QStringLiteral("A file of the broker's user name (first line) and password (second), the owner's alone."),
                 QStringLiteral("FILE")});
    p.addOption({QStringLiteral("mqtt-ca"), QStringLiteral("The CA certificate (PEM) of an mqtts:// broker, instead of the system's."),
                 QStringLiteral("FILE")});
    p.addOption({QStringLiteral("queue"),
                 QStringLiteral("How many events wait while the broker cannot be reached (default %1).").arg(DefaultQueue),
                 QStringLiteral("N")});
    p.addOption({QStringLiteral("computer"),
                 QStringLiteral("This computer's name, when several watch the plant's lines: its status goes to "
                                "rv42/PLANT/status/NAME."),
                 QStringLiteral("NAME")});
    p.addOption({QStringLiteral("ha-discovery"), QStringLiteral("Publish discovery configurations: a device a module, with a drift and a presence sensor.")});
    p.addOption({QStringLiteral("ha-prefix"),
                 QStringLiteral("The discovery prefix (default %1).").arg(plant::payloads::DefaultDiscoveryPrefix),
                 QStringLiteral("PREFIX")});
}

// Every option, file and the store is checked first, then the broker is tried, and only then does
// the first round touch the plant. Up to there a fault ends in BadUsage; after it faults are said
// and the watch goes on, and only an interrupt ends the loop.
Exit runWatchPlant(Context &c)
{
    if (!c.parser.isSet(QStringLiteral("every"))) {
        c.error(QStringLiteral("give how often a round starts: --every DURATION (30s, 5m, 1h, 1d)"));
        return BadUsage;
    }
    const auto every = durationOption(c, QStringLiteral("every"));
    if (!every)
        return BadUsage;
    std::optional<Hook> hook;
    if (c.parser.isSet(QStringLiteral("on-drift"))) {
        // Split as QProcess does it: notify "two words" gives the program notify and one argument.
        // No shell sees it, so pipes and variables are not expanded. A blank command gives an
        // empty list, which is refused before first() is called on it.
        const QStringList words = QProcess::splitCommand(c.parser.value(QStringLiteral("on-drift")));
        if (words.isEmpty()) {
            c.error(QStringLiteral("--on-drift takes a program and its arguments"));
            return BadUsage;
        }
        const auto limit = durationOption(c, QStringLiteral("on-drift-timeout"), DefaultHookLimit);
        if (!limit)
            return BadUsage;
        hook = Hook{words.first(), words.mid(1), *limit};
    } else if (c.parser.isSet(QStringLiteral("on-drift-timeout"))) {
        c.error(QStringLiteral("--on-drift-timeout limits the --on-drift program: give --on-drift too"));
        return BadUsage;
    }
    auto options = roundOptions(c, true);
    if (!options)
        return BadUsage;
    // Read before the MQTT options, because the plant's and the lines' names are checked there as
    // topic levels.
    auto p = loadPlant(c, QStringLiteral("watch-plant"));
    if (!p)
        return BadUsage;
    std::optional<Mqtt> mqtt;
    if (c.parser.isSet(QStringLiteral("mqtt"))) {
        mqtt = mqttOptions(c, *p);
        if (!mqtt)
            return BadUsage;
    } else {
        // Options that would do nothing without a broker are refused, so nobody believes that a
        // forgotten --mqtt is at work.
        for (const char *needsMqtt : {"mqtt-credentials", "mqtt-ca", "queue", "computer", "ha-discovery", "ha-prefix"})
            if (c.parser.isSet(QLatin1String(needsMqtt))) {
                c.error(QStringLiteral("--%1 is for MQTT: give --mqtt URL too").arg(QLatin1String(needsMqtt)));
                return BadUsage;
            }
    }
    std::optional<plant::Store> store;
    if (c.parser.isSet(QStringLiteral("store"))) {
        store = openStore(c, true);
        if (!store)
            return BadUsage;
    }
    // Made even without MQTT, but started and used only behind a test of mqtt. It stands outside
    // the block so that it lives as long as the watch.
    plant::mqtt::Client client;
    QVector<plant::mqtt::Report> firstReports;
    if (mqtt) {
        QString why;
        if (!client.start(mqtt->settings, &why)) {
            c.error(QStringLiteral("MQTT: %1; nothing was sent").arg(why));
            return BadUsage;
        }
        // A broker that refuses the credentials at once, whose certificate is not trusted, or that
        // does not speak as the URL's scheme says, says so before the first round; one that
        // cannot be reached is tried again while the events wait.
        client.waitFirstAnswer(10000);
        // Held back until the note that the watch begins has been printed. If the start fails
        // instead, only the one message that ends the program is said.
        firstReports = client.takeReports();
        // Remembered while the loop goes on, so an untrusted certificate or an unanswered
        // connection among the later reports is told in its place. A broker that merely cannot be
        // reached sets nothing, and the watch begins with its events queued.
        bool refused = false;
        for (const plant::mqtt::Report &r : std::as_const(firstReports)) {
            refused = refused || (r.kind == plant::mqtt::Report::Refused && (r.code == 4 || r.code == 5));
            if (r.kind == plant::mqtt::Report::Untrusted || r.kind == plant::mqtt::Report::NoAnswer) {
                c.error(notAnsweredText(*mqtt, worded(r)) + QStringLiteral("; nothing was sent"));
                // No event has been queued yet, so there is nothing to give time to; the end of
                // the watch passes 5000 instead.
                client.stop(0);
                return BadUsage;
            }
        }
        if (refused) {
            c.error(QStringLiteral("MQTT: %1:%2 refused the user name or password%3; nothing was sent")
                        .arg(mqtt->settings.host)
                        .arg(mqtt->settings.port)
                        .arg(mqtt->credentialsFile.isEmpty() ? QStringLiteral(": give them with --mqtt-credentials FILE")
                                                             : QStringLiteral(" of %1").arg(mqtt->credentialsFile)));
            client.stop(0);
            return BadUsage;
        }
    }
    c.note(QStringLiteral("watching %1 (%2) every %3%4%5")
               .arg(p->path, counted(p->lines.size(), QStringLiteral("line")), c.parser.value(QStringLiteral("every")).trimmed(),
                    store ? QStringLiteral(", snapshots in %1").arg(store->dir()) : QString(),
                    mqtt ? QStringLiteral(", MQTT %1").arg(mqtt->url) : QString()));
    if (mqtt)
        sayReports(c, *mqtt, firstReports);

    // Keeps a pointer into the optional above, so the store must not be replaced or reset while
    // the watch is in use.
    plant::Watch watch(store ? &*store : nullptr);
    // The shared lines' bus time runs on from one round into the next: back-to-back rounds get no
    // fresh allowance each.
    plant::BusLedger ledger;
    // The options hold only a pointer; the ledger stands outside the loop and so outlives every
    // round that uses it.
    options->ledger = &ledger;
    bool first = true;
    while (!interruptRequested) {
        // Set before the round, so the interval runs from start to start: with --every 5m a round
        // of 2 minutes is followed by a wait of 3. After a round that overran, the next begins at
        // once with a fresh interval, and missed rounds are not made up.
        QDeadlineTimer next(*every);
        if (!first) {
            // approve changes the approved files while the watch runs: each round reads them anew.
            plant::Refusal refusal;
            // The new plant replaces the old one only if it can be read and, with MQTT, if its
            // names can still be topics. In the other cases p stays untouched and the round uses
            // it.
            auto again = plant::readPlant(p->path, &refusal);
            if (!again)
                c.error(QStringLiteral("%1: %2; this round uses the file as it was read before").arg(p->path, refusalText(refusal)));
            else if (mqtt && plantTopicsRefused(c, *again))
                c.error(QStringLiteral("%1: this round uses the file as it was read before").arg(p->path));
            else
                p = std::move(again);
        }
        first = false;
        const plant::Round r = plant::runRound(*p, *options, &interruptRequested);
        // Leaves before the store, the watch and the output see the round, so a part of a round
        // never counts as modules missing or changed.
        if (r.interrupted)
            break;
        // The round's lines stand in the same order as the plant's, so one index serves both; p
        // must not change between runRound and this loop.
        for (int l = 0; l < p->lines.size(); ++l)
            if (const auto trouble = lineTrouble(p->lines[l], r.lines[l]))
                c.error(QStringLiteral("line \"%1\" (%2): %3").arg(p->lines[l].name, p->lines[l].port.text, *trouble));
        // Taken once, so that the snapshot and the watch's round carry the same time.
        const QString time = utcNow();
        std::optional<plant::SnapshotResult> snapshot;
        if (store) {
            snapshot = plant::recordRound(*store, *p, r, time);
            // A snapshot that failed is said but does not stop the round: drift, MQTT and the hook
            // still get it.
            switch (snapshot->failure) {
            case plant::SnapshotResult::None: break;
            case plant::SnapshotResult::ObjectNotWritten:
                c.error(snapshot->detail + QStringLiteral("; the index was not written, the watch goes on"));
                break;
            case plant::SnapshotResult::IndexNotWritten: c.error(snapshot->detail + QStringLiteral("; the watch goes on")); break;
            }
        }
        // The watch is given the snapshot only when it was recorded in full. This must come before
        // the printing, the publishing and the hook, which all work from the result and the
        // updated modules.
        const plant::WatchRound w = watch.take(*p, r, snapshot && snapshot->failure == plant::SnapshotResult::None ? &*snapshot : nullptr, time);
        sayRound(c, *p, r, w, snapshot ? &*snapshot : nullptr, watch);
        noteBusShares(c, *p, r);
        // Done before the hook, which may run for its whole time limit; the events are already
        // with the client by then.
        if (mqtt)
            publish(client, *mqtt, *p, watch, w);
        // The hook's time counts towards the interval, and the next round waits for it, so two
        // runs of the program never overlap.
        if (hook && !w.drifting.isEmpty())
            runHook(c, *hook, *p, store ? store->dir() : QString(), watch, w);
        // The deadline covers the hook too, so this may be said after a quick round with a slow
        // program.
        if (next.hasExpired() && !interruptRequested)
            c.note(QStringLiteral("the round took longer than --every %1: the next one starts now")
                       .arg(c.parser.value(QStringLiteral("every")).trimmed()));
        // Short naps instead of one long sleep, so Ctrl-C is answered soon and what the connection
        // meets is told while it is fresh.
        while (!interruptRequested && !next.hasExpired()) {
            if (mqtt)
                sayReports(c, *mqtt, client);
            // Never more than 100 ms and never less than 1: with 40 ms left it sleeps 40, and if
            // the deadline passes just before this line it sleeps 1.
            QThread::msleep(quint32(std::min<qint64>(100, std::max<qint64>(1, next.remainingTime()))));
        }
        // After a round that overran, the waiting loop is not entered at all, so the reports are
        // said here.
        if (mqtt)
            sayReports(c, *mqtt, client);
    }
    // Only an interrupt leads here, either during a round or while waiting for the next.
    c.error(QStringLiteral("interrupted: the watch stops; a round it stopped short is recorded nowhere"));
    if (mqtt) {
        // The client gets some time to finish before the end, and what it met while stopping is
        // said last.
        client.stop(5000);
        sayReports(c, *mqtt, client);
    }
    return Interrupted;
}

} // namespace cli
