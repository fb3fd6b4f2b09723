/*
 * Scans the open line for modules and lists them in a table from which one can be chosen.
 * startScan borrows the line and starts a job that first scans, then asks each module found
 * whether it has input channels. The job does not touch widgets: it posts steps, rows and the lost
 * flag to the window's thread, where step, addRow and workFinished show them. The rows and the
 * table grow together, so a table row's number is also its index in m_rows, on which chooseRow
 * relies.
 */
#include "modulelistpage.h"

#include "cautocomm.h"
#include "catalogue.h"
#include "messages.h"
#include "pagehost.h"
#include "pagewidgets.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include <cmath>

ModuleListPage::ModuleListPage(PageHost &host, QWidget *parent) : LinePage(host, parent)
{
    setObjectName(QStringLiteral("moduleListPage"));
    auto *layout = new QGridLayout(this);
    auto *range = new QHBoxLayout;
    m_rangeLabel = new QLabel(this);
    range->addWidget(m_rangeLabel);
    m_from = new QSpinBox(this);
    m_from->setObjectName(QStringLiteral("spinScanFrom"));
    m_from->setRange(1, 247);
    m_from->setValue(1);
    m_to = new QSpinBox(this);
    m_to->setObjectName(QStringLiteral("spinScanTo"));
    m_to->setRange(1, 247);
    m_to->setValue(247);
    range->addWidget(m_from);
    range->addWidget(new QLabel(QStringLiteral("–"), this));
    range->addWidget(m_to);
    m_allRates = new QCheckBox(this);
    m_allRates->setObjectName(QStringLiteral("chkAllRates"));
    m_sweep = new QCheckBox(this);
    m_sweep->setObjectName(QStringLiteral("chkSweep"));
    range->addWidget(m_allRates);
    range->addWidget(m_sweep);
    range->addStretch();
    layout->addLayout(range, 0, 0, 1, 3);

    m_scan = new QPushButton(this);
    m_scan->setObjectName(QStringLiteral("cmdScanModules"));
    m_stop = new QPushButton(this);
    m_stop->setObjectName(QStringLiteral("cmdStopScan"));
    // Starts disabled; borrowLine and giveLineBack switch it from then on.
    m_stop->setEnabled(false);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("scanProgress"));
    // Progress is counted in thousandths, as step() sets it.
    m_progress->setRange(0, 1000);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    layout->addWidget(m_scan, 1, 0);
    layout->addWidget(m_stop, 1, 1);
    layout->addWidget(m_progress, 1, 2);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("lblScanStatus"));
    layout->addWidget(m_status, 2, 0, 1, 3);

    m_table = resultTable(this, "tblModules", 5);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(m_table, 3, 0, 1, 3);
    m_choose = new QPushButton(this);
    m_choose->setObjectName(QStringLiteral("cmdChooseModule"));
    layout->addWidget(m_choose, 4, 0);
    layout->setRowStretch(3, 1);
    layout->setColumnStretch(2, 1);

    connect(m_scan, &QPushButton::clicked, this, &ModuleListPage::startScan);
    connectStop(m_stop);
    connect(m_choose, &QPushButton::clicked, this, [this] { chooseRow(m_table->currentRow()); });
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { chooseRow(row); });
    retranslate();
}

ModuleListPage::~ModuleListPage() { endWork(); }

void ModuleListPage::retranslate()
{
    m_rangeLabel->setText(tr("地址"));
    m_allRates->setText(tr("所有波特率"));
    // The rates box's tooltip depends on the open line, so lineChanged writes it again in the new
    // language.
    lineChanged();
    m_sweep->setText(tr("逐个地址"));
    m_sweep->setToolTip(tr("逐个询问每个地址，用于线上还有不回应广播的设备"));
    m_scan->setText(tr("扫描"));
    m_stop->setText(tr("停止"));
    m_table->setHorizontalHeaderLabels({tr("地址"), tr("波特率"), tr("标识号"), tr("输入通道"), tr("应答时间(ms)")});
    m_choose->setText(tr("选用"));
    m_choose->setToolTip(tr("以此模块的地址和波特率通讯"));
}

void ModuleListPage::lineChanged()
{
    const auto line = host().openLine();
    m_allRates->setEnabled(!line || !line->port.network());
    // The gateway is asked about first, so that a port answering yes to both questions gets the
    // gateway's text.
    if (line && line->port.gateway())
        m_allRates->setToolTip(tr("Modbus TCP 网关的串口波特率在网关中设置，只扫描地址"));
    else if (line && line->port.network())
        m_allRates->setToolTip(tr("串口服务器的波特率在服务器中设置，只扫描地址"));
    else
        m_allRates->setToolTip(tr("在列表中的每个波特率上查找，而不只是串口打开时的波特率"));
}

void ModuleListPage::startScan()
{
    if (working())
        return;
    const auto line = host().openLineOrPrompt();
    if (!line)
        return;
    // Checked before the line is borrowed, so this return has nothing to give back; equal ends are
    // fine and scan one address.
    if (m_from->value() > m_to->value()) {
        messages::prompt(tr("地址范围有误（起始地址大于结束地址）"));
        return;
    }
    if (!borrowLine(*line))
        return;
    m_lost = false;
    m_rows.clear();
    m_table->setRowCount(0);

    scan::Settings s;
    // The box may still be ticked from an earlier serial port when a network port is open, so the
    // port is tested here too, and only its one rate is used.
    s.rates = m_allRates->isChecked() && !line->port.network() ? cAutoComm::RateList() : QVector<qint32>{line->line.baud};
    // Both ends count: 5 to 7 gives 5, 6 and 7.
    for (int a = m_from->value(); a <= m_to->value(); ++a)
        s.addresses.append(a);
    s.line = line->line;
    s.sweep = m_sweep->isChecked();
    const scan::Port port = line->port;
    // The estimate stays on the window's thread: step() feeds it and workFinished drops it.
    m_estimate = std::make_unique<scan::Estimate>(QVector<scan::Port>{port}, s);
    m_progress->setValue(0);
    m_status->setText(tr("正在扫描……"));

    const LineSpec lineSpec = *line;
    work().start([this, port, s, lineSpec](LineWork &w) {
        const auto reports = scan::scanPorts(
            {port}, s, w.stopFlag(),
            [this, &w](const scan::Step &st) {
                // The copy is used later on another thread, when what the two pointers refer to
                // may be gone, so they are cleared.
                scan::Step copy = st;
                copy.module = nullptr;
                copy.rate = nullptr;
                w.post([this, copy] { step(copy); });
            },
            [&w](int, master::RtuMaster::Direction d, const QByteArray &bytes) {
                if (d == master::RtuMaster::Direction::Noise || d == master::RtuMaster::Direction::Echo)
                    return;
                const bool sent = d == master::RtuMaster::Direction::Sent;
                w.post([&w, sent, bytes] { emit w.frame(sent, bytes); });
            });
        const scan::PortReport &report = reports.value(0);
        // Whether each module has input channels: an output module has no input registers.
        master::RtuMaster m;
        m.setRetries(1);
        // The rate the master is open at, 0 while it is not. Modules at 9600, 9600 and 19200 open
        // it twice; after a failed opening it is 0, so the next module tries again.
        qint32 openAt = 0;
        for (const scan::Module &found : report.modules) {
            Row row{found, std::nullopt};
            // After a stop or a lost port the modules are still listed, with their input channels
            // unknown.
            if (!w.stopping() && !report.lost) {
                if (openAt != found.baud) {
                    m.close();
                    LineSpec at = lineSpec;
                    at.line.baud = found.baud;
                    openAt = w.open(m, at).ok() ? found.baud : 0;
                }
                if (openAt) {
                    // A good reply means input channels, exception 02 (illegal data address) means
                    // none; any other failure leaves the answer unknown, shown as a question mark.
                    const auto r = m.readRegisters(quint8(found.address), 0x03, module::regs::Reading, 1);
                    if (r.ok())
                        row.inputs = true;
                    else if (r.error == master::Error::Exception && r.exceptionCode == 0x02)
                        row.inputs = false;
                }
            }
            w.post([this, row] { addRow(row); });
        }
        const bool lost = report.lost;
        // Posted last, so it is set before finished() brings workFinished, which reads it.
        w.post([this, lost] { m_lost = lost; });
    });
}

void ModuleListPage::step(const scan::Step &s)
{
    if (!m_estimate)
        return;
    m_estimate->step(s);
    // A share of 0.25 puts the bar at 250, and 4600 ms left reads as 5 seconds.
    m_progress->setValue(int(std::lround(1000 * m_estimate->doneShare())));
    m_status->setText(tr("正在扫描 %1 波特率 %2，剩余约 %3 秒")
                          .arg(line().port.text, QString::number(s.baud),
                               QString::number(std::lround(m_estimate->leftMs() / 1000.0))));
}

void ModuleListPage::addRow(const Row &row)
{
    m_rows.append(row);
    const int r = m_table->rowCount();
    m_table->insertRow(r);
    const auto cell = [this, r](int column, const QString &text) {
        auto *item = new QTableWidgetItem(text);
        m_table->setItem(r, column, item);
    };
    cell(0, QString::number(row.module.address));
    cell(1, line().port.network() ? tr("（服务器）") : QString::number(row.module.baud));
    // Without an identity the column shows the module's problem text.
    cell(2, row.module.identity ? QString::number(*row.module.identity) : row.module.problem);
    cell(3, !row.inputs ? QStringLiteral("?") : *row.inputs ? tr("有") : tr("无"));
    cell(4, QString::number(row.module.replyMs, 'f', 1));
}

void ModuleListPage::workFinished()
{
    // Read first, since the next start() clears the flag.
    const bool stopped = work().stopping();
    m_estimate.reset();
    giveLineBack();
    // Only a scan that ran to its end fills the bar; otherwise it stays where it stopped.
    m_progress->setValue(stopped || m_lost ? m_progress->value() : 1000);
    const QString found = tr("找到 %n 个模块", nullptr, int(m_rows.size()));
    m_status->setText(m_lost ? tr("串口已断开，扫描未完成；%1").arg(found)
                      : stopped ? tr("已停止；%1").arg(found)
                                : found);
    if (!m_rows.isEmpty() && m_table->currentRow() < 0)
        m_table->selectRow(0);
}

void ModuleListPage::chooseRow(int row)
{
    if (working() || row < 0 || row >= m_rows.size())
        return;
    const scan::Module &m = m_rows[row].module;
    host().setStation(m.address);
    // The port reopened at the module's rate: taken and given back at once.
    const auto line = host().openLine();
    // A network port is left alone, as is one already at the module's rate; where takePort
    // refuses, the station set above stays and the rate is not changed.
    if (line && !line->port.network() && line->line.baud != m.baud && host().takePort(work()))
        host().returnPort(m.baud);
}
