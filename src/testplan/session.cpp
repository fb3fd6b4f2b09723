/*
 * Carries a test run from request to stored reports, holding the request, plan, refusal and meter
 * between calls. prepare() ends with a plan or a refusal, openMeter() leaves an open meter for
 * run() to use up, and keep() turns the finished record into files. run() dereferences the plan,
 * so it needs a session whose ok() is true.
 */
#include "session.h"

#include <QFileInfo>

namespace testplan {

Session::Session(Session &&) noexcept = default;
Session &Session::operator=(Session &&) noexcept = default;
Session::~Session() = default;

Session Session::prepare(const SessionRequest &request)
{
    Session s;
    s.m_request = request;
    // Moves the session out with its refusal set, so each use must be returned at once: `s` is
    // moved-from afterwards.
    const auto refuse = [&s](Refusal::Kind kind, const QString &subject, const QString &why = {}) {
        s.m_refusal = {kind, subject, why};
        return std::move(s);
    };
    QString why;
    s.m_plan = loadPlan(request.planPath, &why);
    if (!s.m_plan)
        return refuse(Refusal::Kind::Plan, request.planPath, why);
    const QString folder = request.recordFolder;
    if (folder.trimmed().isEmpty())
        return refuse(Refusal::Kind::NoRecordFolder, folder);
    // A path that does not exist yet passes here; only an existing one can be refused.
    if (const QFileInfo f(folder); f.exists() && (!f.isDir() || !f.isWritable()))
        return refuse(Refusal::Kind::RecordFolderNotWritable, folder);
    const QString dut = request.expectedIdentity.trimmed();
    bool dutOk = true;
    // toUInt() gives 0 for text it cannot read, so "abc" is caught by dutOk and "70000" by the
    // range. The call stands first because it sets dutOk.
    if (!dut.isEmpty() && (dut.toUInt(&dutOk) > 0xFFFF || !dutOk))
        return refuse(Refusal::Kind::Identity, dut);
    s.m_request.expectedIdentity = dut;
    if (request.gatewayBroadcast)
        return refuse(Refusal::Kind::GatewayBroadcast, QString::number(request.station));
    // The meter's text is checked here; the meter itself is made on the run's thread.
    if (request.meter && !makeMeter(*request.meter, nullptr, &why))
        return refuse(Refusal::Kind::Meter, *request.meter, why);
    if (!request.meter && s.m_plan->usesMeter())
        return refuse(Refusal::Kind::MeterNeeded, {});
    return s;
}

void Session::setPort(const QString &name, const QString &device)
{
    m_portName = name;
    m_device = device;
}

bool Session::openMeter(Operator &op, QString *why)
{
    m_meterIdentity.clear();
    if (!m_request.meter)
        return true;
    m_meter = makeMeter(*m_request.meter, &op, why);
    if (m_meter && m_meter->open(&m_meterIdentity, why))
        return true;
    // Drops a meter that was made but did not open, so that run() is not handed it.
    m_meter.reset();
    return false;
}

RunResult Session::run(master::RtuMaster &master, Operator &op, const std::atomic<bool> *stop, const Observer &observer)
{
    RunSettings s;
    s.station = m_request.station;
    s.operatorName = m_request.operatorName;
    s.stationName = m_request.stationName;
    s.software = m_request.software;
    s.expectedIdentity = m_request.expectedIdentity;
    s.continueOnFailure = m_request.continueOnFailure;
    s.portName = m_portName;
    s.device = m_device;
    s.meterIdentity = m_meterIdentity;
    RunResult done = testplan::run(*m_plan, s, master, m_meter.get(), op, stop, observer);
    // The meter serves one run: another run with it needs openMeter() again.
    if (m_meter) {
        m_meter->close();
        m_meter.reset();
    }
    return done;
}

Session::Kept Session::keep(const Record &record, Language language) const
{
    Kept kept;
    kept.record = keepRecord(m_request.recordFolder, record, &kept.recordError);
    // Reports are made from the kept file, so none is tried without it. After a failure `reports`
    // can still name those written before it.
    if (kept.record && writeReports(*kept.record, true, true, language, &kept.reports, &kept.reportError))
        kept.reportError.clear();
    return kept;
}

QString Session::Kept::certificate() const
{
    for (const QString &path : reports)
        if (path.endsWith(QLatin1String(".html")))
            return path;
    return {};
}

} // namespace testplan
