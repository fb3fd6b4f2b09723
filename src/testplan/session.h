#pragma once
// A test run as every front end makes one, around the job: the checks before anything is opened
// or sent, the meter opened on the thread that runs the plan, the run's settings filled, the run,
// and the record kept with its reports. rv42ctl test and the page 测试 both go through it and
// only ask, show and word.
//
//   testplan::SessionRequest request;
//   request.planPath = path; request.recordFolder = folder; request.meter = "manual";
//   testplan::Session session = testplan::Session::prepare(request);
//   if (!session.ok()) ... session.refusal(): a kind with its details, worded by the front end
//   ... the port opened: session.setPort(name, device);
//   // on the run's thread:
//   if (!session.openMeter(op, &why)) ...
//   const testplan::RunResult done = session.run(master, op, &stop, observer);
//   const testplan::Session::Kept kept = session.keep(done.record, testplan::Language::Chinese);

#include "job.h"
#include "report.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace testplan {

// What a front end asks for: the files and the operator's fields as given.
struct SessionRequest
{
    QString planPath;
    QString recordFolder;
    QString expectedIdentity;     // typed or scanned; empty: any module
    std::optional<QString> meter; // scpi://HOST[:PORT], serial:PORT[,RATE] or manual; none: no meter
    quint8 station = 1;
    bool gatewayBroadcast = false; // the station is unit 0 of a Modbus TCP gateway: no reply comes
    QString operatorName;
    QString stationName; // the test station, for the record
    QString software;    // "rv42ctl 1.1.0"
    bool continueOnFailure = false;
};

// Why a run is refused before anything is opened or sent, as a kind with its details.
struct Refusal
{
    enum class Kind {
        None,
        Plan,                    // the plan cannot be read or is no plan: `why`, the reader's words
        NoRecordFolder,          // no record folder is given
        RecordFolderNotWritable, // `subject` exists and is not a folder this user can write into
        Identity,                // `subject` is not an identity (0 to 65535)
        GatewayBroadcast,        // the station is a gateway's unit 0, which answers nothing
        Meter,                   // `subject` names no meter: `why`, the reader's words
        MeterNeeded,             // the plan reads a meter and none is given
    };
    Kind kind = Kind::None;
    QString subject; // the plan's path, the folder, the identity or the meter as given
    QString why;

    bool ok() const { return kind == Kind::None; }
};

class Session
{
public:
    // Reads the plan and checks the request, in this order: the plan, the record folder, the
    // expected identity, the station, the meter's text and the plan's need for one. Nothing is
    // opened or sent.
    static Session prepare(const SessionRequest &request);

    Session(Session &&) noexcept;
    Session &operator=(Session &&) noexcept;
    ~Session();

    bool ok() const { return m_refusal.ok(); }
    const Refusal &refusal() const { return m_refusal; }
    // The plan as read; none when the plan was refused.
    const std::optional<Plan> &plan() const { return m_plan; }
    const SessionRequest &request() const { return m_request; }

    // The port as it was opened, for the record.
    void setPort(const QString &name, const QString &device);

    // On the thread that runs the plan: makes the meter asked for, with `op` for one read by
    // hand, and opens it. True without a meter; false, with its words in `why`, when it does not
    // open. meterIdentity() is its answer to *IDN?.
    bool openMeter(Operator &op, QString *why);
    const QString &meterIdentity() const { return m_meterIdentity; }

    // Runs the plan through `master` (open) with the settings of the request and the meter
    // opened, and closes the meter at the end.
    RunResult run(master::RtuMaster &master, Operator &op, const std::atomic<bool> *stop, const Observer &observer = {});

    // The record kept in the folder, then its JUnit XML and certificate (in `language`) made
    // from the record file, as rv42ctl report makes them.
    struct Kept
    {
        std::optional<QString> record; // the record file; none: `recordError` says why
        QString recordError;
        QStringList reports;           // the files written
        QString reportError;           // empty when every report was written
        QString certificate() const;   // the certificate among the reports; empty for none
    };
    Kept keep(const Record &record, Language language) const;

private:
    Session() = default;

    SessionRequest m_request;
    Refusal m_refusal;
    std::optional<Plan> m_plan;
    QString m_portName;
    QString m_device;
    std::unique_ptr<Meter> m_meter;
    QString m_meterIdentity;
};

} // namespace testplan
