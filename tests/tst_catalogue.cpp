// The parameter catalogue against the window: for every entry, the window's own buttons send the
// same request bytes as the catalogue builds, and show the same text for the same reply. The
// window talks to a scripted peer; replies are handed to its round trip directly.

#include "catalogue.h"
#include "consolefixture.h"
#include "ptypair.h"
#include "rtuframing.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRegularExpression>
#include <QtTest>

namespace {

// Maps each catalogue entry to widget names, clicks those widgets and compares the frames and
// texts that result with what the module functions give. controlsFor supplies the widget names,
// sampleWords and sampleTexts the values, clickAndTake the captured request, replyWith and
// windowShows the return path. A read must be clicked before its reply is handed in, since the
// reply is parsed against the request under way. init and cleanup give each window test its own
// pty and window, while the two table-only tests run without either.
constexpr quint8 Station = 1;

// The window's controls of one catalogue entry.
struct Controls
{
    QString selector; // "DACch", "CHx" or none
    // Zero-based, used directly as the index of the selector's list, and ignored when there is no
    // selector.
    int channel = 0;
    // Object names looked up in the form. An empty button name means the window has no such button
    // for the entry.
    QString readButton, readField;
    QString writeButton, writeField;
};

// Reduces the entry's name to a kind and looks that up, so one table row serves every channel. An
// unknown kind gives empty names, which requestsAsTheWindow reports as a missing read button.
Controls controlsFor(const module::Parameter &p)
{
    static const QRegularExpression perChannel(QStringLiteral("^(out|in)(\\d)\\.(.+)$"));
    const auto m = perChannel.match(p.name);
    Controls c;
    QString kind = p.name;
    if (m.hasMatch()) {
        c.selector = m.captured(1) == QLatin1String("out") ? QStringLiteral("DACch") : QStringLiteral("CHx");
        // Names count from 1 and lists from 0: "in8.raw" gives channel 7.
        c.channel = m.captured(2).toInt() - 1;
        // Drops the digit, so "in8.raw" becomes "in.raw", the key of the table below.
        kind = m.captured(1) + QLatin1Char('.') + m.captured(3);
    }
    // Indexed by channel. The last four run downwards: channel 4 (CH5) reads with Command31,
    // channel 7 (CH8) with Command28.
    static const QStringList readingButtons{"Command8", "Command9", "Command10", "Command11",
                                            "Command31", "Command30", "Command29", "Command28"};
    // Empty write names mark a kind as read-only, and requestsAsTheWindow holds that against the
    // entry's writable flag. The row of in.reading is blank because its names depend on the
    // channel and are filled in below.
    static const QHash<QString, QStringList> table{
        // kind: read button, read field, write button, write field
        {"address", {"Command20", "fhGPRSaddr", "Command21", "fhGPRSaddr"}},
        {"baud", {"Command7", "bt", "Command6", "bt"}},
        {"parity", {"Command57", "usart_PS", "Command60", "usart_PS"}},
        {"stop-bits", {"Command65", "usart_stop", "Command64", "usart_stop"}},
        {"id", {"Command58", "random_ID", "", ""}},
        {"out.value", {"Command14", "DAC1", "Command13", "DAC1"}},
        {"out.power-up", {"Command36", "init_data", "Command37", "init_data"}},
        {"out.calibration", {"Command39", "just1", "Command38", "just1"}},
        {"out.source", {"Command19", "DACOUT_Type1", "Command18", "DACOUT_Type1"}},
        {"out.upper", {"Command17", "ADCOUT1_H", "Command16", "ADCOUT1_H"}},
        {"out.lower", {"Command15", "ADCOUT1_L", "Command53", "ADCOUT1_L"}},
        {"calibration", {"Command2", "just1", "Command3", "just1"}},
        {"temperature", {"Command25", "NtcTemp", "", ""}},
        {"sensor-type", {"Command27", "Array_type", "Command26", "Array_type"}},
        {"in.reading", {"", "", "", ""}},
        {"in.mode", {"Command34", "disp_m", "Command35", "disp_m"}},
        {"in.rate", {"Command43", "CV_EN", "Command42", "CV_EN"}},
        {"in.upper", {"Command51", "Conversion_H", "Command50", "Conversion_H"}},
        {"in.lower", {"Command49", "Conversion_L", "Command48", "Conversion_L"}},
        {"in.range", {"Command40", "Analog_type1", "Command41", "Analog_type1"}},
        {"in.raw", {"Command46", "CH_data16BitX2", "", ""}},
    };
    // value() gives an empty list for a missing kind, and row.value() then gives empty strings
    // instead of reading out of bounds.
    const QStringList row = table.value(kind);
    c.readButton = row.value(0);
    c.readField = row.value(1);
    c.writeButton = row.value(2);
    c.writeField = row.value(3);
    if (kind == QLatin1String("in.reading")) {
        c.readButton = readingButtons.value(c.channel);
        c.readField = QStringLiteral("CH%1").arg(c.channel + 1);
    }
    // This name has no channel prefix, so the pattern leaves it without a selector. Setting CHx
    // here makes clickAndTake put that list on its first entry, rather than leave it where an
    // earlier entry had moved it.
    if (kind == QLatin1String("calibration"))
        c.selector = QStringLiteral("CHx");
    return c;
}

// Register values worth showing for each encoding: ordinary ones, the edges and codes the
// window's lists do not have.
QVector<quint16> sampleWords(const module::Parameter &p)
{
    switch (p.encoding) {
    case module::Encoding::ListCode:
    case module::Encoding::BaudCode:
    case module::Encoding::SensorType:
    case module::Encoding::InputRange: {
        QVector<quint16> words;
        // Several names may share one code, as the rate's aliases do, and each code needs only one
        // reply.
        for (const module::Choice &c : p.choices)
            if (!words.contains(c.code))
                words.append(c.code);
        // One past the last listed code, to try a code the list may lack. last() needs at least
        // one choice in the entry.
        words.append(quint16(words.last() + 1));
        words.append(0x0102); // only the low byte counts
        words.append(0x00FF);
        return words;
    }
    case module::Encoding::Calibration:
    case module::Encoding::SignedWord:
        // As signed words: -5, 127, -32768 and 0.
        return {0xFFFB, 0x007F, 0x8000, 0};
    case module::Encoding::Tenths:
    case module::Encoding::Reading:
        // As signed words: -300, 1234, -2048, -5 and 253, so both signs and values below one whole
        // unit (ten steps) are covered.
        return {0xFED4, 0x04D2, 0xF800, 0xFFFB, 253};
    default:
        return {0, 1, 254, 16000, 65535};
    }
}

// Texts to write, by the window's list names where the value is a choice.
QStringList sampleTexts(const module::Parameter &p)
{
    switch (p.encoding) {
    case module::Encoding::ListCode:
    case module::Encoding::BaudCode:
    case module::Encoding::SensorType:
    case module::Encoding::InputRange: {
        QStringList names;
        // Some choices are known for display but refused on writing, so only the writable ones are
        // typed into the window.
        for (const module::Choice &c : p.choices)
            if (c.writable)
                names.append(c.name);
        return names;
    }
    // Both ends of the accepted range; typedValuesChecked has 0 and 255 refused.
    case module::Encoding::StationAddress: return {"1", "5", "254"};
    case module::Encoding::Calibration: return {"-5", "127", "-128", "0"};
    case module::Encoding::SignedWord: return {"-5", "300", "-32768"};
    // The limits count in tenths within a signed word: 3276 becomes 32760 and fits, while 3277
    // would be 32770, beyond 32767.
    case module::Encoding::Tenths: return {"-30", "12", "3276", "-3276"};
    case module::Encoding::OutputCount: return {"0", "16000", "65535"};
    // Entries of other encodings get no texts, so the write loop in requestsAsTheWindow passes
    // over them.
    default: return {};
    }
}

// Tries a list first and takes any other field for a line edit, so the name must belong to one of
// the two. A list with nothing selected gives nullopt, which differs from a line edit's empty
// text.
std::optional<QString> windowShows(frmMain &form, const QString &field)
{
    if (auto *list = form.findChild<QComboBox *>(field))
        return list->currentIndex() < 0 ? std::nullopt : std::optional<QString>(list->itemText(list->currentIndex()));
    return form.findChild<QLineEdit *>(field)->text();
}

// Builds a reply carrying one register: function 3 and word 0x04D2 give "01 03 02 04 d2". With the
// two CRC bytes of an RTU frame that makes the seven bytes the callers pass on.
QByteArray replyWith(quint8 function, quint16 word)
{
    return frameBytes(QStringLiteral("%1 %2 02 %3 %4")
                          .arg(Station, 2, 16, QLatin1Char('0'))
                          .arg(function, 2, 16, QLatin1Char('0'))
                          .arg(word >> 8, 2, 16, QLatin1Char('0'))
                          .arg(word & 0xFF, 2, 16, QLatin1Char('0')));
}

// Spaced hex makes a failed comparison readable as two frames.
QString hex(const QByteArray &b) { return QString::fromLatin1(b.toHex(' ').toUpper()); }

} // namespace

class tst_catalogue : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void namesAndRegisters();
    void requestsAsTheWindow();
    void shownAsTheWindow();
    void outputUnitsAsTheWindow_data();
    void outputUnitsAsTheWindow();
    void typedValuesChecked_data();
    void typedValuesChecked();

private:
    // Clicks `button` with the window set up for `c`; the frame the window sent.
    QByteArray clickAndTake(const Controls &c, const QString &button);

    // Declared before the fixture so that it is destroyed after it, the same order as in cleanup.
    std::unique_ptr<PtyPair> peer;
    // Null in the tests for which init returns early.
    std::unique_ptr<ConsoleFixture> fixture;
};

// Runs before every test function and every data row, so no selection or pending request carries
// over from one to the next.
void tst_catalogue::init()
{
    // These hold the catalogue against the module's tables alone; the others against the window.
    const QByteArray function = QTest::currentTestFunction();
    if (function == "namesAndRegisters" || function == "typedValuesChecked")
        return;
    RV42_SKIP_WITHOUT_PTY();
    peer = std::make_unique<PtyPair>();
    fixture = std::make_unique<ConsoleFixture>(ConsoleFixture::quietModule(), false);
    // The peer must exist by now, since the window's COM1 is mapped to the slave end of its pty.
    qputenv("RV42_PORTS", ("COM1=" + peer->slavePath()).toLocal8Bit());
    fixture->load();
    QVERIFY(fixture->open());
    // The expected frames are built for Station; another address here would change the first byte
    // and the CRC of every request.
    fixture->ui().Slaveaddr->setText(QString::number(Station));
}

// The window goes first, while the pty its port is open on still exists. Resetting a null pointer
// does nothing, which covers the tests that made neither.
void tst_catalogue::cleanup()
{
    fixture.reset();
    peer.reset();
}

// Selects the channel, clicks and gathers what reaches the peer. If the window sends nothing in
// time, the short or empty result fails the caller's comparison.
QByteArray tst_catalogue::clickAndTake(const Controls &c, const QString &button)
{
    frmMain &form = fixture->form();
    if (!c.selector.isEmpty())
        form.findChild<QComboBox *>(c.selector)->setCurrentIndex(c.channel);
    fixture->click(button.toLatin1());
    QByteArray sent;
    QDeadlineTimer deadline(3000);
    // Both kinds of request used here are eight bytes: station, function, two of address, two of
    // count or value, two of CRC.
    while (sent.size() < 8 && !deadline.hasExpired()) {
        // qWait runs the event loop, without which the window could not send.
        QTest::qWait(1);
        sent += peer->readAvailable();
    }
    // A short extra wait catches surplus bytes, so they spoil this comparison and do not turn up
    // in the next one.
    QTest::qWait(2);
    return sent + peer->readAvailable();
}

// The names the command line documents, each once, and the registers of the window's tables.
void tst_catalogue::namesAndRegisters()
{
    const auto &all = module::catalogue();
    // Five module settings, six entries for each of two outputs, the input calibration,
    // temperature and sensor type, and seven entries for each of eight inputs: 76 in all.
    QCOMPARE(all.size(), 5 + 2 * 6 + 1 + 2 + 8 * 7);
    QSet<QString> names;
    for (const module::Parameter &p : all) {
        QVERIFY2(!names.contains(p.name), qPrintable(p.name));
        names.insert(p.name);
        // Compares addresses, so the lookup must return the catalogue's own entry and not a copy.
        QCOMPARE(module::findParameter(p.name), &p);
    }
    QCOMPARE(module::findParameter("in8.raw")->address, quint16(0x0007));
    QCOMPARE(module::findParameter("in8.raw")->readFunction, quint8(0x04));
    QCOMPARE(module::findParameter("out2.lower")->address, quint16(0x0231));
    QCOMPARE(module::findParameter("in3.rate")->address, quint16(0x025A));
    QVERIFY(!module::findParameter("in9.rate"));
    // Names are matched with their case, unlike the choice texts in typedValuesChecked.
    QVERIFY(!module::findParameter("out1.Value"));
}

// Every read and every writable value: the window's button sends what the catalogue builds.
void tst_catalogue::requestsAsTheWindow()
{
    frmMain &form = fixture->form();
    for (const module::Parameter &p : module::catalogue()) {
        const Controls c = controlsFor(p);
        QVERIFY2(!c.readButton.isEmpty(), qPrintable(p.name));
        QCOMPARE(hex(clickAndTake(c, c.readButton)), hex(master::requestFrame(Station, module::readRequest(p))));
        // Keeps the flag and the window in step both ways: a writable entry has a write button, a
        // read-only one has none.
        QCOMPARE(p.writable, !c.writeButton.isEmpty());
        for (const QString &text : sampleTexts(p)) {
            // "开启" is the enable panel's name of rate 1, written through its own list below.
            if (text == QStringLiteral("开启"))
                continue;
            const module::Encoded e = module::encodeValue(p, text);
            QVERIFY2(e.ok(), qPrintable(p.name + " " + text));
            enter(form, c.writeField, text);
            const QByteArray sent = clickAndTake(c, c.writeButton);
            // Compared by hand so that the failure message can name the entry and the text, which
            // a loop over the whole catalogue needs.
            QVERIFY2(hex(sent) == hex(master::requestFrame(Station, module::writeRequest(p, *e.word))),
                     qPrintable(p.name + "=" + text + ": window sent " + hex(sent)));
        }
    }
    // The enable panel writes the rate register through its own list.
    const module::Parameter &rate = *module::findParameter("in4.rate");
    for (const QString &text : {QStringLiteral("开启"), QStringLiteral("关闭")}) {
        enter(form, "Sensor_EN", text);
        // Only the selector and channel (CHx at index 3) are used from here; the button is the
        // panel's own, Command45.
        Controls c = controlsFor(rate);
        QCOMPARE(hex(clickAndTake(c, "Command45")),
                 hex(master::requestFrame(Station, module::writeRequest(rate, *module::encodeValue(rate, text).word))));
    }
    // A refused value or a failed request would have raised a message box.
    QVERIFY(fixture->boxes.isEmpty());
}

// Every entry, every sample reply: the window's field shows the catalogue's text (nothing where
// its list has no entry for the code).
void tst_catalogue::shownAsTheWindow()
{
    frmMain &form = fixture->form();
    for (const module::Parameter &p : module::catalogue()) {
        const Controls c = controlsFor(p);
        for (quint16 word : sampleWords(p)) {
            // The click puts the read under way, so that the window knows which field the reply
            // belongs to. The bytes sent are of no interest here.
            clickAndTake(c, c.readButton);
            form.oComm->Receive(replyWith(p.readFunction, word).constData(), 7);
            form.ParseReply();
            auto expected = module::shownValue(p, word);
            // For a code its list lacks the window's sensor type list falls back to its first
            // entry; the catalogue calls such a code unknown rather than show a wrong type.
            if (p.encoding == module::Encoding::SensorType && !expected)
                expected = QStringLiteral("PT100");
            const auto actual = windowShows(form, c.readField);
            // Compares optionals, so an empty selection in the window matches only a code the
            // catalogue has no text for.
            QVERIFY2(actual == expected,
                     qPrintable(QStringLiteral("%1 = %2: window \"%3\", catalogue \"%4\"")
                                    .arg(p.name)
                                    .arg(word)
                                    .arg(actual.value_or("(nothing)"), expected.value_or("(nothing)"))));
        }
    }
}

void tst_catalogue::outputUnitsAsTheWindow_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("milliamps");
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint16>("word");
    // The two kinds scale differently: an output value has 1600 counts per volt and 800 per
    // milliamp, a power-up value 400 and 200. So 4 mA is 3200 as an output, but 20 mA is only 4000
    // at power-up.
    QTest::newRow("output volts") << "out1.value" << false << "10" << quint16(16000);
    QTest::newRow("output milliamps") << "out2.value" << true << "4" << quint16(3200);
    QTest::newRow("power-up volts") << "out1.power-up" << false << "2.5" << quint16(1000);
    QTest::newRow("power-up milliamps") << "out2.power-up" << true << "20" << quint16(4000);
}

// With --unit the catalogue writes and shows output values at the window's scaling.
void tst_catalogue::outputUnitsAsTheWindow()
{
    QFETCH(QString, name);
    QFETCH(bool, milliamps);
    QFETCH(QString, text);
    QFETCH(quint16, word);
    frmMain &form = fixture->form();
    form.ui->AD_OR_MA->setChecked(true);
    // Checked goes with milliamps, unchecked with volts; the unit passed to the catalogue must
    // follow the same choice.
    form.ui->V_OR_I->setChecked(milliamps);
    const module::Unit unit = milliamps ? module::Unit::Milliamps : module::Unit::Volts;
    const module::Parameter &p = *module::findParameter(name);
    const Controls c = controlsFor(p);
    const module::Encoded e = module::encodeValue(p, text, unit);
    // Holds the catalogue to the row's fixed number first, so the window and the catalogue cannot
    // pass by sharing a wrong scale.
    QCOMPARE(e.word, std::optional<quint16>(word));
    enter(form, c.writeField, text);
    QCOMPARE(hex(clickAndTake(c, c.writeButton)), hex(master::requestFrame(Station, module::writeRequest(p, word))));
    // Reads the same word back, which tests the scaling in the other direction.
    clickAndTake(c, c.readButton);
    form.oComm->Receive(replyWith(0x03, word).constData(), 7);
    form.ParseReply();
    QCOMPARE(windowShows(form, c.readField), module::shownValue(p, word, unit));
}

void tst_catalogue::typedValuesChecked_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("word"); // -1: refused
    // The Refusal value as an int. Accepted rows carry 0, which is not compared.
    QTest::addColumn<int>("refusal");
    QTest::newRow("alias, any case") << "in1.mode" << "Physical" << 1 << 0;
    QTest::newRow("rate alias") << "in2.rate" << "off" << 0 << 0;
    QTest::newRow("enable alias") << "in2.rate" << "on" << 1 << 0;
    QTest::newRow("range with a hyphen") << "in3.range" << "4-20mA" << 0x42 << 0;
    QTest::newRow("source alias") << "out1.source" << "in8" << 8 << 0;
    QTest::newRow("stop bits 2") << "stop-bits" << "2" << 2 << 0;
    QTest::newRow("parity lower case") << "parity" << "even" << 2 << 0;
    QTest::newRow("43000 is never written") << "baud" << "43000" << -1 << int(module::Refusal::NotAChoice);
    QTest::newRow("no rate for 不支持") << "baud" << "不支持" << -1 << int(module::Refusal::NotAChoice);
    QTest::newRow("unknown sensor") << "sensor-type" << "PT50" << -1 << int(module::Refusal::NotAChoice);
    // 12.3 would fit the register as 123 tenths, yet a limit is accepted only as a whole number.
    QTest::newRow("limit with tenths") << "in1.upper" << "12.3" << -1 << int(module::Refusal::NotWhole);
    // The first whole number whose tenths, 32770, overflow a signed word.
    QTest::newRow("limit too high") << "out1.upper" << "3277" << -1 << int(module::Refusal::OutOfRange);
    QTest::newRow("calibration beyond") << "out1.calibration" << "128" << -1 << int(module::Refusal::OutOfRange);
    QTest::newRow("count beyond") << "out1.value" << "65536" << -1 << int(module::Refusal::OutOfRange);
    QTest::newRow("negative count") << "out2.power-up" << "-1" << -1 << int(module::Refusal::OutOfRange);
    QTest::newRow("address 0") << "address" << "0" << -1 << int(module::Refusal::OutOfRange);
    QTest::newRow("address 255") << "address" << "255" << -1 << int(module::Refusal::OutOfRange);
    QTest::newRow("not a number") << "calibration" << "abc" << -1 << int(module::Refusal::NotANumber);
    QTest::newRow("empty") << "in1.lower" << "" << -1 << int(module::Refusal::NotANumber);
    QTest::newRow("reading") << "in1.reading" << "5" << -1 << int(module::Refusal::NotWritable);
    QTest::newRow("identity") << "id" << "5" << -1 << int(module::Refusal::NotWritable);
}

void tst_catalogue::typedValuesChecked()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(int, word);
    QFETCH(int, refusal);
    const module::Encoded e = module::encodeValue(*module::findParameter(name), text);
    // The column is an int so that -1 can mark a refusal without taking a value from the 0 to
    // 65535 of a real word.
    if (word < 0) {
        QVERIFY(!e.ok());
        QCOMPARE(int(e.refusal.kind), refusal);
    } else {
        QCOMPARE(e.word, std::optional<quint16>(quint16(word)));
        // The check on raw words must agree with the encoder: whatever a text encodes to has to be
        // accepted as a word as well.
        QVERIFY(module::acceptsWord(*module::findParameter(name), quint16(word)));
    }
}

QTEST_MAIN(tst_catalogue)
#include "tst_catalogue.moc"
