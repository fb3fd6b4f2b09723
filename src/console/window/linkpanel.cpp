/*
 * Turns the link buttons into register requests and puts the replies into the form. A handler
 * builds the request as hex text, "03" to read one register and "06" to write one, and sets
 * PendingCmd before it sends. The constructor registers one branch per read code, and the branch
 * for that code fills the list or field that the read has emptied. Writes use code 0, for which no
 * branch is registered here, except the reset, whose echo is checked against the key that was
 * sent.
 */
#include "linkpanel.h"

#include "catalogue.h"
#include "messages.h"
#include "module.h"
#include "registers.h"
#include "roundtrip.h"
#include "ui_frmMain.h"

#include <QComboBox>
#include <QEvent>

namespace {

// A function and not a constant, so that the text is looked up at each prompt and follows the
// language installed at that moment.
QString ChooseFirst() { return LinkPanel::tr("请先选择\r\n"); }
// Positions in the list bt, and at the same time the codes written to the module. They hold only
// while the form keeps the order of the list's entries.
constexpr int Bt43000 = 8;
constexpr int Bt9600 = 5;

// Code of each read whose reply fills a list.
constexpr int CodeBaud = 10;
constexpr int CodeStopBits = 50;
constexpr int CodeParity = 51;
constexpr int CodeStation = 9;
constexpr int CodeIdentity = 15;
constexpr int CodeReset = 7;

} // namespace

quint16 LinkPanel::restartKey() { return module::restartKey(); }
quint16 LinkPanel::resetKey() { return module::resetKey(); }

// The branches keep pointers to the form's widgets, and one keeps this object, so both must live
// as long as the round trip may still call them.
LinkPanel::LinkPanel(Ui::frmMain &form, RoundTrip &roundTrip)
    : m_ui(form), m_roundTrip(roundTrip)
{
    Ui::frmMain *ui = &form;
    connect(ui->Command6, &QPushButton::clicked, this, &LinkPanel::Command6_Click);
    connect(ui->Command7, &QPushButton::clicked, this, &LinkPanel::Command7_Click);
    connect(ui->Command60, &QPushButton::clicked, this, &LinkPanel::Command60_Click);
    connect(ui->Command57, &QPushButton::clicked, this, &LinkPanel::Command57_Click);
    connect(ui->Command64, &QPushButton::clicked, this, &LinkPanel::Command64_Click);
    connect(ui->Command65, &QPushButton::clicked, this, &LinkPanel::Command65_Click);
    connect(ui->Command21, &QPushButton::clicked, this, &LinkPanel::Command21_Click);
    connect(ui->Command20, &QPushButton::clicked, this, &LinkPanel::Command20_Click);
    connect(ui->Command58, &QPushButton::clicked, this, &LinkPanel::Command58_Click);
    connect(ui->Command59, &QPushButton::clicked, this, &LinkPanel::Command59_Click);
    connect(ui->Command22, &QPushButton::clicked, this, &LinkPanel::Command22_Click);

    // Every change of the selection, by mouse, keyboard or a reply, passes the guard, and so
    // does the focus leaving the list.
    connect(ui->bt, &QComboBox::currentIndexChanged, this, &LinkPanel::bt_Guard);
    connect(ui->bt, &QComboBox::activated, this, &LinkPanel::bt_Guard);
    ui->bt->installEventFilter(this);

    // Codes 10, 51, 50: byte 4 is the list position; one the list does not have leaves it empty.
    const auto selectFromByte4 = [](QComboBox *list) {
        // The list pointer is captured by value because the branch runs long after this helper has
        // returned.
        return [list](const Reply &r) {
            const auto pos = r.at(4);
            if (pos && *pos < list->count())
                list->setCurrentIndex(*pos);
        };
    };
    // A reply with 8 in byte 4 selects position 8; that change runs bt_Guard at once, and the list
    // ends at position 5.
    roundTrip.registerBranch(CodeBaud, selectFromByte4(ui->bt));
    roundTrip.registerBranch(CodeParity, selectFromByte4(ui->usart_PS));
    roundTrip.registerBranch(CodeStopBits, selectFromByte4(ui->usart_stop));
    roundTrip.registerBranch(CodeStation, [ui](const Reply &r) {
        if (const auto v = r.word(3))
            ui->fhGPRSaddr->setText(QString::number(*v));
    });
    roundTrip.registerBranch(CodeIdentity, [ui](const Reply &r) {
        if (const auto v = r.word(3))
            ui->random_ID->setText(QString::number(*v));
    });
    // The module echoes the reset key when it has reset its link parameters.
    roundTrip.registerBranch(CodeReset, [this](const Reply &r) {
        // The echo of an "06" request carries the register in bytes 2 and 3 and the value in bytes
        // 4 and 5, one further on than in a read's reply. A key of 0x1234 is confirmed by 0x12 and
        // 0x34; with any other bytes, or too few, no message appears.
        const quint16 key = m_resetKeySent;
        const auto hi = r.at(4), lo = r.at(5);
        if (hi && lo && *hi == key >> 8 && *lo == (key & 0xFF))
            messages::prompt(tr("复位成功"));
    });
}

bool LinkPanel::eventFilter(QObject *watched, QEvent *event)
{
    // The guard only looks on: the event still goes to the list, which would miss the loss of
    // focus if this returned true.
    if (watched == m_ui.bt && event->type() == QEvent::FocusOut)
        bt_Guard();
    return QObject::eventFilter(watched, event);
}

void LinkPanel::bt_Guard()
{
    // Setting the index raises currentIndexChanged and enters the guard a second time, now with
    // position 5, so the nesting ends there.
    if (m_ui.bt->currentIndex() == Bt43000)
        m_ui.bt->setCurrentIndex(Bt9600);
}

void LinkPanel::writeListCode(QComboBox *list, const QString &reg)
{
    // An empty selection is index -1, which must not reach hexByte as a code.
    if (list->currentIndex() < 0) {
        messages::prompt(ChooseFirst());
        return;
    }
    // Set only after the check, so a refused write leaves the pending code as it was.
    m_roundTrip.PendingCmd = 0;
    m_roundTrip.sendCommand(QStringLiteral("06 ") + reg + QStringLiteral(" 00 ") + module::hexByte(list->currentIndex()));
}

void LinkPanel::readListCode(QComboBox *list, int code, const QString &reg)
{
    // The code must stand before the request goes out, since it decides which branch takes the
    // reply. Clearing bt also runs the guard, which ignores -1.
    m_roundTrip.PendingCmd = code;
    list->setCurrentIndex(-1);
    m_roundTrip.sendCommand(QStringLiteral("03 ") + reg + QStringLiteral(" 00 01"));
}

void LinkPanel::Command6_Click() { writeListCode(m_ui.bt, module::reg(module::regs::BaudCode)); }
void LinkPanel::Command7_Click() { readListCode(m_ui.bt, CodeBaud, module::reg(module::regs::BaudCode)); }
void LinkPanel::Command60_Click() { writeListCode(m_ui.usart_PS, module::reg(module::regs::ParityCode)); }
void LinkPanel::Command57_Click() { readListCode(m_ui.usart_PS, CodeParity, module::reg(module::regs::ParityCode)); }
void LinkPanel::Command64_Click() { writeListCode(m_ui.usart_stop, module::reg(module::regs::StopBitsCode)); }
void LinkPanel::Command65_Click() { readListCode(m_ui.usart_stop, CodeStopBits, module::reg(module::regs::StopBitsCode)); }

void LinkPanel::Command21_Click()
{
    m_roundTrip.PendingCmd = 0;
    // The check yields either a refusal to show or the value already as request text, which is why
    // it is appended without wordHex.
    const auto value = module::stationAddressValue(m_ui.fhGPRSaddr->text());
    if (!value.ok()) {
        messages::prompt(value.refusal);
        return;
    }
    m_roundTrip.sendCommand(QStringLiteral("06 ") + module::reg(module::regs::StationAddress) + QLatin1Char(' ') + *value.value);
}

void LinkPanel::Command20_Click()
{
    // The blank replaces the old address until a reply arrives, so a number in the field after a
    // read is the module's answer.
    m_ui.fhGPRSaddr->setText(QStringLiteral(" "));
    m_roundTrip.PendingCmd = CodeStation;
    m_roundTrip.sendCommand(QStringLiteral("03 ") + module::reg(module::regs::StationAddress) + QStringLiteral(" 00 01"));
}

void LinkPanel::Command58_Click()
{
    m_ui.random_ID->setText(QStringLiteral(" "));
    m_roundTrip.PendingCmd = CodeIdentity;
    m_roundTrip.sendCommand(QStringLiteral("03 ") + module::reg(module::regs::Identity) + QStringLiteral(" 00 01"));
}

void LinkPanel::Command59_Click()
{
    m_roundTrip.PendingCmd = 0;
    // The key is fetched from the settings for this very request, so a changed setting takes
    // effect without a restart of the program.
    m_roundTrip.sendCommand(QStringLiteral("06 ") + module::reg(module::regs::Restart) + QLatin1Char(' ') + module::wordHex(restartKey()));
}

void LinkPanel::Command22_Click()
{
    m_roundTrip.PendingCmd = CodeReset;
    // Kept before sending: the setting may change before the echo comes, and the branch must
    // compare with the key that really went out.
    m_resetKeySent = resetKey();
    m_roundTrip.sendCommand(QStringLiteral("06 ") + module::reg(module::regs::LinkReset) + QLatin1Char(' ') + module::wordHex(m_resetKeySent));
}
