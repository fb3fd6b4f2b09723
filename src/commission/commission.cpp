#include "commission.h"

#include "boundedread.h"
#include "busscan.h"
#include "catalogue.h"
#include "csv.h"
#include "registers.h"
#include "syncedfile.h"
#include "writeplan.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <cstdio>


namespace commission {

// The column order is shared by rowOf, which reads by position, and lineText. open() compares a
// record's first line with this list, so a change here makes existing records unreadable.
const QStringList Record::Header{QStringLiteral("time"),   QStringLiteral("identity"),  QStringLiteral("address"),
                                 QStringLiteral("baud"),   QStringLiteral("parity"),    QStringLiteral("stop-bits"),
                                 QStringLiteral("config"), QStringLiteral("config-sha256"), QStringLiteral("result"),
                                 QStringLiteral("detail")};

namespace {

// The position is the parity code: 0 none, 1 odd, 2 even. The names serve the record and the
// parity setting alike.
const QStringList ParityNames{QStringLiteral("none"), QStringLiteral("odd"), QStringLiteral("even")};

// A row of the record read back; nothing for a line that is not one, and then `why` says what
// is wrong with it where a field tells more than "not a row".
std::optional<Row> rowOf(const QStringList &f, QString *why)
{
    if (f.size() != Record::Header.size())
        return std::nullopt;
    Row r;
    bool ok1 = false, ok2 = false, ok3 = false, ok4 = false;
    r.time = QDateTime::fromString(f[0], Qt::ISODateWithMs);
    // The record keeps times in UTC: a time whose UTC is past the years ISO 8601 writes with four
    // digits ("9999-12-31T23:30:00-05:00") would be written back as nothing.
    if (r.time.isValid() && !QDateTime::fromString(r.time.toUTC().toString(Qt::ISODateWithMs), Qt::ISODateWithMs).isValid()) {
        *why = QStringLiteral("the time %1 is outside the years 0 to 9999 in UTC").arg(f[0]);
        return std::nullopt;
    }
    // An identity is 16 bits: a larger one taken modulo 65536 would stand for another module.
    const uint identity = f[1].toUInt(&ok1);
    if (ok1 && identity > 0xFFFF) {
        *why = QStringLiteral("the identity %1 is not one a module has (0 to 65535)").arg(f[1]);
        return std::nullopt;
    }
    r.identity = quint16(identity);
    r.address = f[2].toInt(&ok2);
    r.line.baud = f[3].toInt(&ok3);
    r.line.parity = int(ParityNames.indexOf(f[4]));
    r.line.stopBits = f[5].toInt(&ok4);
    r.config = f[6];
    r.configSha256 = f[7];
    const std::optional<Row::Result> result = resultFromText(f[8]);
    r.result = result.value_or(Row::Result::Failed);
    r.detail = f[9];
    if (!r.time.isValid() || !ok1 || !ok2 || !ok3 || !ok4 || r.line.parity < 0 || !result)
        return std::nullopt;
    return r;
}

QString rateText(const master::LineSettings &line)
{
    return QStringLiteral("%1 bit/s").arg(line.baud);
}

} // namespace

QString resultText(Row::Result result)
{
    switch (result) {
    case Row::Result::Ok: return QStringLiteral("ok");
    case Row::Result::Unverified: return QStringLiteral("unverified");
    case Row::Result::Failed: break;
    }
    return QStringLiteral("failed");
}

std::optional<Row::Result> resultFromText(const QString &text)
{
    for (const Row::Result r : {Row::Result::Ok, Row::Result::Failed, Row::Result::Unverified})
        if (text == resultText(r))
            return r;
    return std::nullopt;
}

Row::Result Outcome::rowResult() const
{
    if (ok())
        return Row::Result::Ok;
    return left == Left::Unverified ? Row::Result::Unverified : Row::Result::Failed;
}

// Builds the sentence from the inside out: what went wrong, then the setting and the step in front
// of it, then where the module was left. With address 12, 19200 bit/s and 3000 ms, NoAnswer gives
// "no answer at address 12, 19200 bit/s within 3000 ms of the restart; left restarted, not found
// where it should be".
QString detailText(const Outcome &o)
{
    using Step = Outcome::Step;
    using Failure = Outcome::Failure;
    using Left = Outcome::Left;
    // A count of 0 is still printed, since it tells that a configuration was applied with nothing
    // written; a negative count leaves the phrase out.
    if (o.ok())
        return QStringLiteral("%1link settings written, restarted, answers at address %2, %3")
            .arg(o.configurationWritten >= 0
                     ? QStringLiteral("%1 settings of the configuration written, ").arg(o.configurationWritten)
                     : QString())
            .arg(o.address)
            .arg(rateText(o.line));
    QString what;
    switch (o.failure) {
    case Failure::None:
    case Failure::Request:
        what = o.readBack ? QStringLiteral("written, read-back: ") + master::errorText(o.result) : master::errorText(o.result);
        break;
    // Both texts go in through one arg call, so a percent sign and digit inside the first is not
    // taken for a place marker.
    case Failure::Mismatch: what = QStringLiteral("wrote %1, the module holds %2").arg(o.wrote, o.holds); break;
    case Failure::OtherModule:
        what = QStringLiteral("address %1 answers with identity %2").arg(o.address).arg(o.otherIdentity);
        break;
    case Failure::NoAnswer:
        what = QStringLiteral("no answer at address %1, %2 within %3 ms of the restart")
                   .arg(o.address)
                   .arg(rateText(o.line))
                   .arg(o.restartTimeoutMs);
        break;
    case Failure::StillAtFactory:
        what = QStringLiteral("it still answers at the factory address %1 too").arg(o.factoryAddress);
        break;
    case Failure::Interrupted: what = QStringLiteral("interrupted"); break;
    case Failure::PortFailed: what = QStringLiteral("the port did not open at %1 bit/s").arg(o.portBaud); break;
    }
    // The setting goes in front before the step does, which leaves the step outermost, as in "link
    // settings: baud: ...".
    if (!o.parameter.isEmpty())
        what = o.parameter + QStringLiteral(": ") + what;
    switch (o.step) {
    case Step::Configuration: what = QStringLiteral("configuration: ") + what; break;
    case Step::LinkSettings: what = QStringLiteral("link settings: ") + what; break;
    case Step::Restart: what = QStringLiteral("restart: ") + what; break;
    case Step::None:
    case Step::Verification: break;
    }
    const QString atFactory =
        QStringLiteral("still at the factory address %1, %2").arg(o.factoryAddress).arg(rateText(o.factoryLine));
    QString where;
    switch (o.left) {
    case Left::Commissioned:
    case Left::AtFactory: where = atFactory; break;
    case Left::AtFactoryLinkInPart:
        where = atFactory + QStringLiteral(", with link settings written in part (they take effect when it restarts)");
        break;
    case Left::UntilRestart:
        where = QStringLiteral("at the factory address %1, %2 until it restarts, then at address %3, %4")
                    .arg(o.factoryAddress)
                    .arg(rateText(o.factoryLine))
                    .arg(o.address)
                    .arg(rateText(o.line));
        break;
    case Left::NotFound: where = QStringLiteral("restarted, not found where it should be"); break;
    case Left::Unverified:
        where = QStringLiteral("restarted, unverified at address %1, %2").arg(o.address).arg(rateText(o.line));
        break;
    }
    return what + QStringLiteral("; left ") + where;
}

QString recordFaultText(const RecordFault &f)
{
    using K = RecordFault::Kind;
    switch (f.kind) {
    case K::None: break;
    case K::NoName: return QStringLiteral("the record needs a file name");
    case K::Unreadable: return QStringLiteral("cannot read the record %1: %2").arg(f.path, f.why);
    case K::NotARecord:
        return QStringLiteral("%1 is not a commissioning record (its first line is not \"%2\")")
            .arg(f.path, Record::Header.join(QLatin1Char(',')));
    case K::RowCutShort:
        return QStringLiteral("%1, line %2: a row cut short (no line end, not a whole row): the rows before it are "
                              "whole; remove that line, or complete it, and start again")
            .arg(f.path, QString::number(f.line));
    case K::NotARow:
        return f.why.isEmpty()
                   ? QStringLiteral("%1, line %2: not a row of the record").arg(f.path, QString::number(f.line))
                   : QStringLiteral("%1, line %2: %3").arg(f.path, QString::number(f.line), f.why);
    case K::Unwritable: return QStringLiteral("cannot write the record %1: %2").arg(f.path, f.why);
    case K::RowNotTaken: return QStringLiteral("cannot write the record %1: %2 (the row is not in it)").arg(f.path, f.why);
    case K::RowLeftInPart:
        return QStringLiteral("cannot write the record %1: %2, and the part of the row written could not be taken "
                              "back (%3): its last line is a row cut short")
            .arg(f.path, f.why, f.undo);
    }
    return {};
}

QString Record::lineText(const Row &r)
{
    return config::csvLine({r.time.toUTC().toString(Qt::ISODateWithMs), QString::number(r.identity),
                            QString::number(r.address), QString::number(r.line.baud),
                            ParityNames.value(r.line.parity), QString::number(r.line.stopBits), r.config,
                            r.configSha256, resultText(r.result), r.detail});
}

std::optional<QVector<Row>> Record::read(const QByteArray &bytes, const QString &path, QString *error)
{
    RecordFault fault;
    auto rows = read(bytes, path, &fault);
    if (!rows)
        *error = recordFaultText(fault);
    return rows;
}

std::optional<QVector<Row>> Record::read(const QByteArray &bytes, const QString &path, RecordFault *fault)
{
    const auto refuse = [&](RecordFault::Kind kind, int line = 0, const QString &why = {}) {
        *fault = {};
        fault->kind = kind;
        fault->path = path;
        fault->line = line;
        fault->why = why;
        return std::nullopt;
    };
    const QVector<config::CsvRow> lines = config::csvRows(QString::fromUtf8(bytes));
    qsizetype first = 0;
    while (first < lines.size() && lines[first].text.trimmed().isEmpty())
        ++first;
    // A quote left open in the header would take the rows after it into it.
    bool closed = false;
    if (first == lines.size() || config::csvFields(lines[first].text.trimmed(), &closed) != Header || !closed)
        return refuse(RecordFault::Kind::NotARecord);
    QVector<Row> rows;
    for (qsizetype i = first + 1; i < lines.size(); ++i) {
        // A row as it was written: a field's spaces and line breaks are its own.
        const config::CsvRow &line = lines[i];
        if (line.text.trimmed().isEmpty())
            continue;
        bool closed = false;
        QString why;
        std::optional<Row> row = rowOf(config::csvFields(line.text, &closed), &why);
        if (!closed)
            row.reset();
        // The job's rows always carry a detail: a last line that ends at the result is a row
        // cut short there.
        if (!line.ended && row && row->detail.isEmpty())
            row.reset();
        if (!row && !line.ended)
            return refuse(RecordFault::Kind::RowCutShort, int(line.line));
        if (!row)
            return refuse(RecordFault::Kind::NotARow, int(line.line), why);
        rows.append(*row);
    }
    return rows;
}

bool Record::open(const QString &path, QString *error)
{
    RecordFault fault;
    const bool opened = open(path, &fault);
    if (!opened)
        *error = recordFaultText(fault);
    return opened;
}

bool Record::open(const QString &path, RecordFault *fault)
{
    *fault = {};
    fault->path = path;
    const auto refuse = [fault](RecordFault::Kind kind, const QString &why = {}, int line = 0) {
        fault->kind = kind;
        fault->why = why;
        fault->line = line;
        return false;
    };
    m_rows.clear();
    m_file.close();
    m_needsLineEnd = false;
    if (path.trimmed().isEmpty())
        return refuse(RecordFault::Kind::NoName);
    m_file.setFileName(path);
    // Read first: an existing record is continued, and must be one.
    const bool created = !m_file.exists();
    // A device or a pipe tells no size: it is read, as a record that it must be.
    const bool fresh = created || (QFileInfo(path).isFile() && m_file.size() == 0);
    if (!fresh) {
        config::ReadFailure failure;
        const auto bytes = config::readWhole(path, config::FileKind::Commissioning, &failure);
        if (!bytes)
            return refuse(RecordFault::Kind::Unreadable, failure.reason);
        auto rows = read(*bytes, path, fault);
        if (!rows)
            return false;
        m_rows = *rows;
        m_needsLineEnd = !bytes->endsWith('\n');
    }
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return refuse(RecordFault::Kind::Unwritable, m_file.errorString());
    if (fresh) {
        QString why;
        if (!config::writeAll(m_file, config::csvLine(Header).toUtf8() + "\r\n", &why) || !config::syncToDisk(m_file, &why)) {
            m_file.close();
            if (created)
                QFile::remove(path);
            return refuse(RecordFault::Kind::Unwritable, why);
        }
    }
    return true;
}

bool Record::append(const Row &row, QString *error)
{
    RecordFault fault;
    const bool appended = append(row, &fault);
    if (!appended)
        *error = recordFaultText(fault);
    return appended;
}

bool Record::append(const Row &row, RecordFault *fault)
{
    *fault = {};
    if (!m_file.isOpen()) {
        m_rows.append(row);
        return true;
    }
    QByteArray line = lineText(row).toUtf8() + "\r\n";
    if (m_needsLineEnd)
        line.prepend("\r\n");
    QString why, undo;
    if (!config::appendSynced(m_file, line, &why, &undo)) {
        // What went in of the row was taken back: the next run finds whole rows only.
        *fault = {undo.isEmpty() ? RecordFault::Kind::RowNotTaken : RecordFault::Kind::RowLeftInPart, m_file.fileName(), 0,
                  why, undo};
        return false;
    }
    m_needsLineEnd = false;
    m_rows.append(row);
    return true;
}

const Row *Record::done(quint16 identity) const
{
    for (const Row &r : m_rows)
        if (r.ok() && r.identity == identity)
            return &r;
    return nullptr;
}

bool Record::given(int address) const
{
    for (const Row &r : m_rows)
        if (r.ok() && r.address == address)
            return true;
    return false;
}

Refusal check(const Settings &s)
{
    using K = Refusal::Kind;
    Refusal r;
    if (s.withCalibration && !s.configuration)
        r.kind = K::CalibrationWithoutConfig;
    else if (s.addresses.isEmpty())
        r.kind = K::NoAddresses;
    for (int a : s.addresses)
        if (r.ok() && (a < 1 || a > 247)) {
            r.kind = K::AddressOutOfRange;
            r.address = a;
        }
    if (!r.ok())
        return r;
    if (module::codeOfBaud(s.line.baud) < 0) {
        r.kind = K::RateNotTaken;
        r.baud = s.line.baud;
        return r;
    }
    if (s.line.parity < 0 || s.line.parity > 2 || (s.line.stopBits != 1 && s.line.stopBits != 2)) {
        r.kind = K::LineNotTaken;
        return r;
    }
    const bool sameLine = s.line.baud == s.factoryLine.baud && s.line.parity == s.factoryLine.parity
                          && s.line.stopBits == s.factoryLine.stopBits;
    if (sameLine && s.addresses.contains(s.factoryAddress)) {
        r.kind = K::FactoryAddressGivenOut;
        r.address = s.factoryAddress;
    } else if (port::isNetwork(s.port) && !sameLine) {
        r.kind = K::NetworkLineFixed;
    }
    return r;
}

QString refusalText(const Refusal &r)
{
    using K = Refusal::Kind;
    switch (r.kind) {
    case K::None: break;
    case K::NoAddresses: return QStringLiteral("no address to give out");
    case K::AddressOutOfRange: return QStringLiteral("address %1 is not one a module takes (1 to 247)").arg(r.address);
    case K::RateNotTaken: return QStringLiteral("the module does not take %1 bit/s").arg(r.baud);
    case K::LineNotTaken: return QStringLiteral("the module takes parity none, odd or even and 1 or 2 stop bits");
    case K::FactoryAddressGivenOut:
        return QStringLiteral("address %1 at the factory's line is where new modules answer: it cannot be given out")
            .arg(r.address);
    case K::NetworkLineFixed:
        return QStringLiteral("the line's rate is set in the device server or gateway: a module behind it cannot be "
                              "moved to another rate, parity or stop bits from here");
    case K::ConfigUnreadable: return QStringLiteral("cannot read %1: %2").arg(r.path, r.why);
    case K::ConfigInvalid: return QStringLiteral("%1: %2").arg(r.path, r.why);
    case K::CalibrationWithoutConfig: return QStringLiteral("calibration trims are written only with a configuration");
    case K::RecordUnusable: return recordFaultText(r.record);
    }
    return {};
}

std::optional<Configuration> readConfiguration(const QString &path, Refusal *refusal, bool standardInput)
{
    *refusal = {};
    refusal->path = path;
    QFile file(path);
    config::ReadFailure failure;
    std::optional<QByteArray> read;
    if (standardInput && path == QLatin1String("-") ? !file.open(stdin, QIODevice::ReadOnly)
                                                     : !file.open(QIODevice::ReadOnly))
        failure.reason = file.errorString();
    else
        read = config::readWhole(file, config::FileKind::Configuration, &failure);
    if (!read) {
        refusal->kind = Refusal::Kind::ConfigUnreadable;
        refusal->why = failure.reason;
        if (failure.tooLarge)
            refusal->limit = failure.limit;
        return std::nullopt;
    }
    // The bytes checked are the bytes hashed: the file is read once.
    const QByteArray &bytes = *read;
    QString why;
    std::optional<config::Backup> backup = config::readBackup(bytes, &why);
    if (!backup) {
        refusal->kind = Refusal::Kind::ConfigInvalid;
        refusal->why = why;
        return std::nullopt;
    }
    return Configuration{std::move(*backup), QFileInfo(path).fileName(),
                         QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())};
}

Refusal openRecord(Record &record, const QString &path)
{
    Refusal r;
    if (path.isEmpty()) {
        record.openNone();
    } else if (!record.open(path, &r.record)) {
        r.kind = Refusal::Kind::RecordUnusable;
        r.path = path;
    }
    return r;
}

Refusal prepare(Settings &settings, const Files &files, Record *record)
{
    settings.configuration.reset();
    settings.configurationName.clear();
    settings.configurationSha256.clear();
    if (!files.configuration.isEmpty()) {
        Refusal refused;
        std::optional<Configuration> c = readConfiguration(files.configuration, &refused, files.standardInput);
        if (!c)
            return refused;
        settings.configuration = std::move(c->backup);
        settings.configurationName = c->name;
        settings.configurationSha256 = c->sha256;
    }
    if (Refusal refused = check(settings); !refused.ok())
        return refused;
    return record ? openRecord(*record, files.record) : Refusal{};
}

namespace {

class Job
{
public:
    Job(const Settings &s, Record &record, const std::atomic<bool> *stop, const Observer &observer,
        const master::RtuMaster::Trace &trace, const SioTrace &transportTrace)
        : m_s(s), m_record(record), m_stop(stop), m_observer(observer), m_trace(trace), m_transportTrace(transportTrace)
    {
        m_master.setRetries(s.retries);
        m_master.setResponseTimeoutMs(s.responseTimeoutMs);
        // The master gets the same stop flag as the loops below, so a stop can also end a request
        // that is under way.
        m_master.setInterrupt(stop);
        if (trace)
            m_master.setTrace(trace);
        if (transportTrace)
            m_master.setTransportTrace(transportTrace);
    }

    Summary run()
    {
        if (Refusal refused = check(m_s); !refused.ok()) {
            m_summary.refused = std::move(refused);
            return m_summary;
        }
        if (!scanTaken())
            return m_summary;
        while (!ended()) {
            if (m_s.count > 0 && m_summary.commissioned >= m_s.count)
                break;
            if (!anyAddressLeft()) {
                m_summary.ranOut = true;
                break;
            }
            const std::optional<quint16> identity = waitForModule();
            if (!identity)
                break;
            // Chosen now, when the module is there: an address held for a module that did not
            // show up at it has had the most time to show whether it is free.
            const std::optional<int> address = nextAddress();
            if (!address) {
                if (!ended())
                    m_summary.ranOut = true;
                break;
            }
            commission(*identity, *address);
        }
        m_master.close();
        // A stop ends the run wherever it came, also where the request it cut short was answered.
        if (m_stop && m_stop->load())
            m_summary.interrupted = true;
        return m_summary;
    }

private:
    // Reads the stop flag directly as well, since it can be set between two requests, when no
    // result has reported it yet.
    bool ended() const
    {
        return m_summary.interrupted || m_summary.lost || m_summary.recordFailed || (m_stop && m_stop->load());
    }

    void emitEvent(const Event &e)
    {
        if (m_observer)
            m_observer(e);
    }

    // Unlike ended(), this copies the stop into the summary, where it remains for the rest of the
    // run.
    bool stopped()
    {
        if (m_stop && m_stop->load())
            m_summary.interrupted = true;
        return m_summary.interrupted;
    }

    void openFailed(const port::Failure &failure, qint32 baud)
    {
        m_summary.lost = true;
        m_summary.openFailed = true;
        m_summary.openFailure = failure;
        m_summary.openBaud = baud;
    }

    // Opens the port at `line`, unless it is open at it already.
    bool openAt(const master::LineSettings &line)
    {
        if (m_master.isOpen() && m_master.line().baud == line.baud && m_master.line().parity == line.parity
            && m_master.line().stopBits == line.stopBits)
            return true;
        m_master.close();
        if (m_master.open(port::of(m_s.port), line).ok())
            return true;
        openFailed(m_master.failure(), line.baud);
        return false;
    }

    void noteLoss(const master::Result &r)
    {
        if (r.error == master::Error::PortGone) {
            m_summary.lost = true;
            m_summary.lostBy = r;
        }
        if (r.error == master::Error::Interrupted)
            m_summary.interrupted = true;
    }

    // The addresses of the range in use on the line (at the given rate), and those the record gave.
    bool scanTaken()
    {
        for (int a : m_s.addresses)
            if (m_record.given(a))
                m_taken.insert(a);
        emitEvent({Event::Scanning});
        scan::Settings ss;
        ss.rates = {m_s.line.baud};
        ss.addresses = m_s.addresses;
        ss.line = m_s.line;
        ss.timeoutMs = m_s.responseTimeoutMs;
        const scan::Port port = port::of(m_s.port);
        scan::Trace trace;
        if (m_trace)
            trace = [this](int, master::RtuMaster::Direction d, const QByteArray &bytes) { m_trace(d, bytes); };
        scan::TransportTrace transportTrace;
        if (m_transportTrace)
            transportTrace = [this](int, SioTraceKind kind, const QByteArray &bytes, const QString &note) {
                m_transportTrace(kind, bytes, note);
            };
        const scan::PortReport report = scan::scanPorts({port}, ss, m_stop, {}, trace, transportTrace).value(0);
        if (report.openFailed) {
            const scan::RateReport rate = report.rates.value(0);
            openFailed(rate.openFailure, m_s.line.baud);
            return false;
        }
        if (report.lost)
            m_summary.lost = true;
        if (report.interrupted || stopped())
            m_summary.interrupted = true;
        if (ended())
            return false;
        for (const scan::Module &m : report.modules)
            if (m_s.addresses.contains(m.address))
                m_taken.insert(m.address);
        Event e{Event::Taken};
        for (int a : m_s.addresses)
            if (m_taken.contains(a))
                e.addresses.append(a);
        emitEvent(e);
        return true;
    }

    // No module at the address: silence, or a gateway's word that its station did not answer.
    static bool silent(const master::Result &r)
    {
        // Every other exception code is treated as an answer, so a held address that replies with
        // one is marked as in use.
        return r.error == master::Error::Timeout || (r.error == master::Error::Exception && r.exceptionCode == 0x0B);
    }

    // Held addresses count as left here, because nextAddress() may still find them silent and
    // free.
    bool anyAddressLeft() const
    {
        for (int a : m_s.addresses)
            if (!m_taken.contains(a))
                return true;
        return false;
    }

    // The first address of the range neither in use nor given. One held for a module that was
    // restarted to it but not found there is asked first, and given out only when it is silent.
    std::optional<int> nextAddress()
    {
        for (int a : m_s.addresses) {
            if (m_taken.contains(a))
                continue;
            // Asking moves the port to the new line, which is why commission() opens the factory
            // line again before it writes.
            if (m_held.contains(a)) {
                if (!openAt(m_s.line))
                    return std::nullopt;
                const master::Result r = m_master.readRegisters(quint8(a), 0x03, module::regs::Identity, 1);
                noteLoss(r);
                if (ended())
                    return std::nullopt;
                if (!silent(r)) { // an answer, even a garbled one: in use
                    m_taken.insert(a);
                    continue;
                }
                // Silent now, so the hold ends and the address goes to the next module.
                m_held.remove(a);
            }
            return a;
        }
        return std::nullopt;
    }

    // Asks the factory address twice a second until a module answers that is neither the one
    // just handled (still connected) nor one commissioned before; that one is named once, and so
    // are replies that collide there (two modules at the factory address).
    std::optional<quint16> waitForModule()
    {
        Event waiting{Event::Waiting};
        waiting.address = m_s.factoryAddress;
        waiting.line = m_s.factoryLine;
        emitEvent(waiting);
        // An int, so that -1 stays apart from every 16-bit identity.
        int named = -1; // the module commissioned before that was named, while it stays
        bool crowded = false; // the collision was named, while it lasts
        for (;;) {
            if (stopped() || !openAt(m_s.factoryLine))
                return std::nullopt;
            // Started before the request, so the time it takes is part of the interval: with
            // pollMs at 500 and a reply after 120 ms, about 380 ms are left to wait.
            QElapsedTimer tick;
            tick.start();
            const master::Result r = m_master.readRegisters(quint8(m_s.factoryAddress), 0x03, module::regs::Identity, 1);
            noteLoss(r);
            if (ended())
                return std::nullopt;
            if (r.error == master::Error::BadReply) {
                // Every try came back garbled: more than one module answers at the factory address.
                if (!crowded) {
                    Event e{Event::Crowded};
                    e.address = m_s.factoryAddress;
                    e.line = m_s.factoryLine;
                    emitEvent(e);
                    crowded = true;
                }
            } else {
                crowded = false;
            }
            if (r.ok() && !r.registers().isEmpty()) {
                const quint16 identity = r.registers().first();
                // Tested ahead of the record because a failed module has no successful row to stop
                // it. Without this it would be returned at the next poll and tried again and again
                // while connected.
                if (m_handled && *m_handled == identity) {
                    // The module just handled is still there (a failed one, not yet taken off).
                } else if (const Row *row = m_record.done(identity)) {
                    // The event is sent once per stay, not at every poll. Its row pointer is good
                    // only while the observer runs.
                    if (named != int(identity)) {
                        Event e{Event::AlreadyDone};
                        e.identity = identity;
                        e.row = row;
                        emitEvent(e);
                        named = int(identity);
                    }
                } else {
                    return identity;
                }
            } else if (silent(r)) {
                // Only silence clears these. A failed module taken off long enough for one silent
                // poll is tried afresh when it comes back, while one of another identity needs no
                // such gap.
                m_handled.reset(); // the factory address is silent: whatever was there has gone
                named = -1;
            }
            // Sleeps in short slices so that a stop is noticed within about 20 ms and not after a
            // whole interval.
            while (tick.elapsed() < m_s.pollMs && !stopped())
                QThread::msleep(20);
        }
    }

    // What the steps that stopped say of the failure: the setting that failed and how.
    static void takeFailure(Outcome &o, const QVector<config::WriteStep> &steps, const master::Result &stopped)
    {
        // The result that stopped the sequence stands unless a step is marked as failed; then the
        // first such step decides.
        o.failure = Outcome::Failure::Request;
        o.result = stopped;
        for (const config::WriteStep &s : steps) {
            if (s.status != config::WriteStep::Failed)
                continue;
            o.parameter = s.parameter->name;
            // A held value on a failed step means the module answered with something other than
            // what was written, so both values are shown. Without one, the step's own request
            // failed, and readBack tells whether that was the reading after the write.
            if (s.held) {
                o.failure = Outcome::Failure::Mismatch;
                o.wrote = module::displayText(*s.parameter, s.target);
                o.holds = module::displayText(*s.parameter, *s.held);
            } else {
                o.result = s.result;
                o.readBack = s.readBack;
            }
            return;
        }
    }

    // Takes one module through configuration, link settings, restart and verification. The link
    // settings wait until the configuration is in, because they move the module to another address
    // and line at its restart. Every way out passes through finish(), so each module taken up gets
    // a row.
    void commission(quint16 identity, int address)
    {
        // Set before anything can fail, so that waitForModule() passes this module over whatever
        // the outcome.
        m_handled = identity;
        Row row;
        row.identity = identity;
        row.address = address;
        row.line = m_s.line;
        row.config = m_s.configurationName;
        row.configSha256 = m_s.configurationSha256;
        Event writing{Event::Writing};
        writing.identity = identity;
        writing.address = address;
        writing.line = m_s.line;
        emitEvent(writing);

        Outcome o;
        o.address = address;
        o.line = m_s.line;
        o.factoryAddress = m_s.factoryAddress;
        o.factoryLine = m_s.factoryLine;
        o.restartTimeoutMs = m_s.restartTimeoutMs;
        const quint8 factory = quint8(m_s.factoryAddress);
        if (!openAt(m_s.factoryLine)) { // a held address was asked at the line's rate
            // Names the step that would have come next, since nothing has been written yet.
            o.step = m_s.configuration ? Outcome::Step::Configuration : Outcome::Step::LinkSettings;
            o.failure = Outcome::Failure::PortFailed;
            o.portBaud = m_s.factoryLine.baud;
            o.left = Outcome::Left::AtFactory;
            finish(row, o);
            return;
        }

        // The configuration, without its link settings: the command's own go last.
        if (m_s.configuration) {
            QVector<config::WriteStep> steps = config::stepsFromBackup(*m_s.configuration, m_s.withCalibration, true);
            // The settings are read before the first write, and writing starts only when reading
            // gave back no result. A result from either call means the sequence stopped there.
            std::optional<master::Result> stopped = config::readBefore(m_master, factory, steps);
            if (!stopped)
                stopped = config::writeSteps(m_master, factory, steps);
            if (stopped) {
                noteLoss(*stopped);
                o.step = Outcome::Step::Configuration;
                // The link settings have not been touched, so the module still answers where it
                // was found.
                o.left = Outcome::Left::AtFactory;
                takeFailure(o, steps, *stopped);
                finish(row, o);
                return;
            }
            // Set to 0 only when there is a configuration, which is how detailText() knows to
            // mention it. Steps that end in any status other than Written add nothing.
            o.configurationWritten = 0;
            for (const config::WriteStep &s : std::as_const(steps))
                o.configurationWritten += s.status == config::WriteStep::Written;
        }

        QVector<config::WriteStep> link;
        // Neither the parameter nor the encoded word is tested here. The four names below must be
        // in the parameter table and the values must be ones it can encode; check() has already
        // refused unsuitable ones.
        const auto linkStep = [&link](const char *name, const QString &text) {
            const module::Parameter *p = module::findParameter(QString::fromLatin1(name));
            link.append(config::WriteStep::of(p, *module::encodeValue(*p, text).word));
        };
        linkStep("stop-bits", QString::number(m_s.line.stopBits));
        linkStep("parity", ParityNames.value(m_s.line.parity));
        linkStep("baud", QString::number(m_s.line.baud));
        linkStep("address", QString::number(address));
        // This call settles the order of writing, not the order in which the steps were added
        // above.
        config::orderForWriting(link);
        std::optional<master::Result> stopped = config::readBefore(m_master, factory, link);
        if (!stopped)
            stopped = config::writeSteps(m_master, factory, link);
        if (stopped) {
            noteLoss(*stopped);
            // One written setting is enough to leave a mixture in the module that takes effect at
            // its next restart, so that case gets its own wording.
            bool any = false;
            for (const config::WriteStep &s : std::as_const(link))
                any = any || s.status == config::WriteStep::Written;
            o.step = Outcome::Step::LinkSettings;
            o.left = any ? Outcome::Left::AtFactoryLinkInPart : Outcome::Left::AtFactory;
            takeFailure(o, link, *stopped);
            finish(row, o);
            return;
        }

        emitEvent({Event::Restarting});
        const master::Result restart = m_master.writeRegister(factory, module::regs::Restart, m_s.restartKey, 0);
        noteLoss(restart);
        // A module may restart before its reply is out: only an answer that refuses the key, or
        // the port gone, is a failure here; whether it restarted shows at its new address.
        if (restart.error == master::Error::Exception || ended()) {
            o.step = Outcome::Step::Restart;
            o.failure = Outcome::Failure::Request;
            o.result = restart;
            // All the link settings are in the module but not yet in force, so the detail names
            // both places: the factory address for now, the new one after a restart.
            o.left = Outcome::Left::UntilRestart;
            finish(row, o);
            return;
        }

        emitEvent({Event::Verifying});
        verify(identity, o);
        // Earlier failures leave the module at the factory address, so the next module can have
        // this address. After a restart it may come up there late, and nextAddress() has to ask
        // first.
        if (!o.ok() && (o.left == Outcome::Left::NotFound || o.left == Outcome::Left::Unverified))
            m_held.insert(address); // it may yet answer there
        finish(row, o);
        if (o.ok())
            m_taken.insert(address);
    }

    // Silent covers a whole look without a usable answer, garbled replies and exceptions included;
    // Other is a proper reply with another identity.
    enum class Look { Found, Other, Silent, Stopped, Lost };

    // Asks `address` for the module's identity until it answers or `ms` have passed; `stoppable`
    // ends the look at a stop.
    Look lookFor(quint16 identity, int address, int ms, bool stoppable, quint16 *other)
    {
        QElapsedTimer clock;
        clock.start();
        // Asks at least once even when ms is 0. The clock is read between requests only, so the
        // last one may run past the limit.
        do {
            if (stoppable && stopped())
                return Look::Stopped;
            const master::Result r = m_master.readRegisters(quint8(address), 0x03, module::regs::Identity, 1);
            if (r.error == master::Error::Interrupted) {
                m_summary.interrupted = true;
                return Look::Stopped;
            }
            if (r.error == master::Error::PortGone) {
                noteLoss(r);
                return Look::Lost;
            }
            if (r.ok()) {
                // value(0) reads an empty reply as 0 where first() would reach past the end.
                if (r.registers().value(0) == identity)
                    return Look::Found;
                *other = r.registers().value(0);
                return Look::Other;
            }
            // A timeout has already taken its time. Other failures can come back at once, and the
            // pause keeps them from filling the line with requests.
            if (r.error != master::Error::Timeout)
                QThread::msleep(50);
        } while (clock.elapsed() < ms);
        return Look::Silent;
    }

    // Whether the restarted module answers at its new address with its identity while the
    // factory address is silent; on a failure `o` says what was found and where it was left.
    void verify(quint16 identity, Outcome &o)
    {
        const auto fail = [&o](Outcome::Failure failure, Outcome::Left left) {
            o.step = Outcome::Step::Verification;
            o.failure = failure;
            o.left = left;
        };
        // A port that does not open says nothing about the module, so it is left as unverified,
        // not as lost.
        if (!openAt(m_s.line)) {
            fail(Outcome::Failure::PortFailed, Outcome::Left::Unverified);
            o.portBaud = m_s.line.baud;
            return;
        }
        // lookFor() repeats the question itself, so retries would only make each round longer:
        // with 2 retries at 1000 ms, one question to a silent address could last about 3 seconds.
        const int retries = m_master.retries();
        m_master.setRetries(0);
        quint16 other = 0;
        Look look = lookFor(identity, o.address, m_s.restartTimeoutMs, true, &other);
        if (look == Look::Stopped) {
            // Stopped while it restarts: it is looked for briefly all the same, so that a module
            // that took its new address is not left as one that failed.
            m_master.setInterrupt(nullptr);
            look = lookFor(identity, o.address, m_s.lookAfterStopMs, false, &other);
            m_master.setInterrupt(m_stop);
            // The look after a stop has its own time limit, so silence in it does not prove that
            // the module failed; it is reported as interrupted.
            if (look == Look::Silent)
                look = Look::Stopped;
        }
        // Restored before any return below, and in time for the question at the factory address,
        // which is asked once and not in a loop.
        m_master.setRetries(retries);
        switch (look) {
        case Look::Found: break;
        case Look::Other:
            o.otherIdentity = other;
            fail(Outcome::Failure::OtherModule, Outcome::Left::NotFound);
            return;
        case Look::Silent: fail(Outcome::Failure::NoAnswer, Outcome::Left::NotFound); return;
        case Look::Stopped: fail(Outcome::Failure::Interrupted, Outcome::Left::Unverified); return;
        case Look::Lost:
            // lookFor() hands back only its verdict, so the error that detailText() prints for a
            // failed request is filled in here.
            o.result.error = master::Error::PortGone;
            fail(Outcome::Failure::Request, Outcome::Left::Unverified);
            return;
        }
        // Gone from the factory address: it answers there no more. Asked once more after a
        // stop, since it answers at its new address.
        m_master.setInterrupt(nullptr);
        const bool opened = openAt(m_s.factoryLine);
        const master::Result old = opened ? m_master.readRegisters(quint8(m_s.factoryAddress), 0x03, module::regs::Identity, 1)
                                          : master::Result{};
        m_master.setInterrupt(m_stop);
        if (!opened) {
            fail(Outcome::Failure::PortFailed, Outcome::Left::Unverified);
            o.portBaud = m_s.factoryLine.baud;
            return;
        }
        // A port lost at this point ends the run, but the module still counts as commissioned,
        // since it was found at its new address.
        noteLoss(old);
        // Only the same identity counts against the module. A different one is simply the next
        // module already connected, and silence is what a finished module leaves behind.
        if (old.ok() && old.registers().value(0) == identity)
            fail(Outcome::Failure::StillAtFactory, Outcome::Left::NotFound);
    }

    void finish(Row &row, const Outcome &outcome)
    {
        row.time = QDateTime::currentDateTimeUtc();
        row.result = outcome.rowResult();
        row.detail = detailText(outcome);
        switch (row.result) {
        case Row::Result::Ok: ++m_summary.commissioned; break;
        case Row::Result::Failed: ++m_summary.failed; break;
        case Row::Result::Unverified: ++m_summary.unverified; break;
        }
        RecordFault fault;
        if (!m_record.append(row, &fault)) {
            m_summary.recordFailed = true;
            m_summary.recordFault = fault;
            Event e{Event::RecordFailed};
            e.identity = row.identity;
            e.fault = fault;
            emitEvent(e);
        }
        Event e{Event::Finished};
        e.identity = row.identity;
        e.address = row.address;
        e.line = row.line;
        e.row = &row;
        e.outcome = outcome;
        emitEvent(e);
    }

    const Settings &m_s;
    Record &m_record;
    const std::atomic<bool> *m_stop;
    const Observer &m_observer;
    const master::RtuMaster::Trace &m_trace;
    const SioTrace &m_transportTrace;
    master::RtuMaster m_master;
    Summary m_summary;
    // Grows during the run and never shrinks: scanned, recorded and newly given addresses all end
    // up here.
    QSet<int> m_taken;
    QSet<int> m_held; // given to a module restarted to it but not found there: free once silent
    std::optional<quint16> m_handled; // the module connected last, until the factory address falls silent
};

} // namespace

// The job lasts only for this call, which keeps its references to the arguments valid, and its
// port is closed again before the summary comes back.
Summary run(const Settings &settings, Record &record, const std::atomic<bool> *stop, const Observer &observer,
            const master::RtuMaster::Trace &trace, const SioTrace &transportTrace)
{
    return Job(settings, record, stop, observer, trace, transportTrace).run();
}

} // namespace commission
