// The window's English translation: complete and up to date with the code, no text kept out of
// it, the window built in English shows English, and Chinese stays the default.

#include "consolefixture.h"
#include "ptypair.h"
#include "expertview.h"
#include "language.h"
#include "messages.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTimer>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

const QRegularExpression Chinese(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
// What an English text never holds: Chinese characters and the Chinese punctuation and
// full-width forms (，（）「」：) that come with them.
const QRegularExpression ChineseWriting(
    QStringLiteral("[\\x{2e80}-\\x{9fff}\\x{f900}-\\x{faff}\\x{fe30}-\\x{fe4f}\\x{ff00}-\\x{ffef}]"));

struct TsMessage
{
    QString context, source, translation;
    bool finished = false;
};

struct TsFile
{
    int messages = 0;
    QStringList unfinished; // sources without a finished translation
    QList<TsMessage> all;
};

TsFile readTs(const QString &path)
{
    TsFile out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    QXmlStreamReader xml(&file);
    QString context, source;
    while (xml.readNextStartElement() || !xml.atEnd()) {
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("source")) {
            source = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        } else if (xml.name() == QLatin1String("translation")) {
            ++out.messages;
            const QString type = xml.attributes().value(QLatin1String("type")).toString();
            const QString text = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            const bool finished = type.isEmpty() && !text.trimmed().isEmpty();
            if (!finished)
                out.unfinished.append(source);
            out.all.append({context, source, text, finished});
        }
    }
    return out;
}

// The places that arg() and tr()'s plural fill: %1 … %99, %n, and their localised %L forms.
QStringList placeholders(const QString &text)
{
    static const QRegularExpression place(QStringLiteral("%L?(\\d{1,2}|n)"));
    QStringList out;
    for (auto m = place.globalMatch(text); m.hasNext();)
        out.append(m.next().captured(0));
    out.removeDuplicates();
    out.sort();
    return out;
}

QStringList translatedSources() { return QString::fromUtf8(RV42_TRANSLATED_SOURCES).split(QLatin1Char('|')); }

// Every text a user reads in `root`'s visible controls that is still Chinese.
QStringList chineseShown(QWidget &root)
{
    QStringList out;
    const auto check = [&](const QObject *o, const QString &what, const QString &text) {
        if (text.contains(ChineseWriting))
            out.append(QStringLiteral("%1 %2: %3").arg(o->objectName(), what, text));
    };
    for (QWidget *w : root.findChildren<QWidget *>()) {
        if (!w->isVisibleTo(&root))
            continue;
        // The language's own controls read the same in both languages.
        if (w->objectName() == QLatin1String("lblLanguage") || w->objectName() == QLatin1String("comboLanguage")
            || (w->parentWidget() && w->parentWidget()->objectName() == QLatin1String("comboLanguage")))
            continue;
        check(w, QStringLiteral("tooltip"), w->toolTip());
        if (auto *b = qobject_cast<QAbstractButton *>(w))
            check(w, QStringLiteral("text"), b->text());
        if (auto *l = qobject_cast<QLabel *>(w))
            check(w, QStringLiteral("text"), l->text());
        if (auto *e = qobject_cast<QLineEdit *>(w))
            check(w, QStringLiteral("placeholder"), e->placeholderText());
        if (auto *g = qobject_cast<QGroupBox *>(w))
            check(w, QStringLiteral("title"), g->title());
        if (auto *c = qobject_cast<QComboBox *>(w))
            for (int i = 0; i < c->count(); ++i)
                check(w, QStringLiteral("item"), c->itemText(i));
        if (auto *t = qobject_cast<QTabWidget *>(w))
            for (int i = 0; i < t->count(); ++i)
                check(w, QStringLiteral("tab"), t->tabText(i));
    }
    return out;
}

// The controls of `root` now visible whose text is wider than the control at its own font.
QStringList overflowing(QWidget &root)
{
    QStringList out;
    const auto check = [&](QWidget *w, const QString &text, int room) {
        const QFontMetrics fm(w->font());
        int widest = 0;
        for (const QString &line : text.split(QLatin1Char('\n')))
            widest = std::max(widest, fm.horizontalAdvance(line));
        if (widest > room)
            out.append(QStringLiteral("%1 \"%2\": %3 px in %4").arg(w->objectName(), text).arg(widest).arg(room));
    };
    for (QWidget *w : root.findChildren<QWidget *>()) {
        if (!w->isVisibleTo(&root) || w->width() <= 0)
            continue;
        QStyle *style = w->style();
        if (auto *b = qobject_cast<QPushButton *>(w)) {
            check(w, b->text(), w->width() - 2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, w) / 2 - 2);
        } else if (qobject_cast<QCheckBox *>(w) || qobject_cast<QRadioButton *>(w)) {
            const int box = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, w)
                            + style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, w);
            check(w, static_cast<QAbstractButton *>(w)->text(), w->width() - box);
        } else if (auto *l = qobject_cast<QLabel *>(w)) {
            if (!l->wordWrap() && l->pixmap().isNull())
                check(w, l->text(), w->width() - 2 * l->margin());
        } else if (auto *g = qobject_cast<QGroupBox *>(w)) {
            check(w, g->title(), w->width() - 12);
        } else if (auto *c = qobject_cast<QComboBox *>(w)) {
            const int arrow = style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, w);
            for (int i = 0; i < c->count(); ++i)
                check(w, c->itemText(i), w->width() - arrow - 6);
        } else if (auto *e = qobject_cast<QLineEdit *>(w)) {
            // What an empty field shows is cut at its end when it is wider than the field's text
            // area (the frame and Qt's 2 px each side, and the field's own margins).
            if (!e->placeholderText().isEmpty() && (!e->parentWidget() || !qobject_cast<QComboBox *>(e->parentWidget()))) {
                const int frame = e->hasFrame() ? style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, w) : 0;
                const QMargins m = e->textMargins();
                check(w, e->placeholderText(), w->width() - 2 * frame - 4 - m.left() - m.right());
            }
        }
    }
    return out;
}

} // namespace

class tst_translation : public QObject
{
    Q_OBJECT
private slots:
    void completeAndUpToDate();
    void englishKeepsThePlaceholders();
    void noTextOutsideTranslation();
    void englishWindow();
    void chineseByDefault();
    void switchAtRunTime();
    void textsFit_data();
    void textsFit();
    void choices_data();
    void choices();
    void numberBox_data();
    void numberBox();
    void screenshot();
};

// The committed translation has every text of the code, each translated; a text added to the
// code without English, or one that the code no longer has, fails here.
void tst_translation::completeAndUpToDate()
{
    const TsFile committed = readTs(QStringLiteral(RV42_TS_FILE));
    QVERIFY(committed.messages > 300);
    QVERIFY2(committed.unfinished.isEmpty(), qPrintable(committed.unfinished.join(QLatin1Char('\n'))));

#ifdef Q_OS_WIN
    QSKIP("lupdate is a program of the build machine; the Linux build runs it");
#endif
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("en.ts"));
    QVERIFY(QFile::copy(QStringLiteral(RV42_TS_FILE), copy));
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
    QProcess lupdate;
    lupdate.start(QStringLiteral(RV42_LUPDATE), QStringList{QStringLiteral("-locations"), QStringLiteral("none"),
                                                              QStringLiteral("-no-obsolete")}
                                                   + translatedSources() + QStringList{QStringLiteral("-ts"), copy});
    QVERIFY(lupdate.waitForFinished(60000));
    QCOMPARE(lupdate.exitCode(), 0);
    // lupdate warns of a tr() it cannot read (a text built at run time, a context it cannot tell).
    const QString warnings = QString::fromUtf8(lupdate.readAllStandardError());
    QVERIFY2(!warnings.contains(QLatin1String("warning"), Qt::CaseInsensitive), qPrintable(warnings));
    const TsFile current = readTs(copy);
    QVERIFY2(current.unfinished.isEmpty(),
             qPrintable(QStringLiteral("texts without English:\n") + current.unfinished.join(QLatin1Char('\n'))));
    QCOMPARE(current.messages, committed.messages);
}

// Every English text fills the same places as its Chinese source (no place of its own, none
// left out) and has no Chinese in it. The language box's own words (中文) are no translation:
// they are the same in both languages and are not in the file.
void tst_translation::englishKeepsThePlaceholders()
{
    const TsFile ts = readTs(QStringLiteral(RV42_TS_FILE));
    QVERIFY(ts.messages > 300);
    QStringList wrong;
    for (const TsMessage &m : ts.all) {
        if (!m.finished)
            continue;
        const QString where = QStringLiteral("%1: \"%2\" -> \"%3\"").arg(m.context, m.source, m.translation);
        if (placeholders(m.translation) != placeholders(m.source))
            wrong.append(QStringLiteral("places %1, not %2 in %3")
                             .arg(placeholders(m.translation).join(QLatin1Char(' ')),
                                  placeholders(m.source).join(QLatin1Char(' ')), where));
        if (m.translation.contains(ChineseWriting))
            wrong.append(QStringLiteral("Chinese in %1").arg(where));
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
}

// A Chinese text in a QStringLiteral never reaches the translation: every one of them goes
// through tr(), QCoreApplication::translate or QT_TRANSLATE_NOOP.
void tst_translation::noTextOutsideTranslation()
{
    // The font family, and the language chooser's own words, which read the same in both.
    const QStringList NotTexts{QStringLiteral("宋体"), QStringLiteral("语言 / Language"), QStringLiteral("中文"),
                               QStringLiteral("System / 系统")};
    const QRegularExpression literal(QStringLiteral("QStringLiteral\\(\"([^\"]*)\"\\)"));
    QStringList found;
    for (const QString &path : translatedSources()) {
        if (path.endsWith(QLatin1String(".ui")))
            continue;
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        for (int i = 0; i < lines.size(); ++i) {
            const QString code = lines[i].trimmed();
            if (code.startsWith(QLatin1String("//")))
                continue;
            for (auto m = literal.globalMatch(code); m.hasNext();) {
                const QString text = m.next().captured(1);
                if (text.contains(Chinese) && !NotTexts.contains(text))
                    found.append(QStringLiteral("%1:%2: %3").arg(path).arg(i + 1).arg(text));
            }
        }
    }
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
}

// Built in English, the window shows no Chinese in a visible control of either view, nor in a
// prompt box or the monitor's labels.
void tst_translation::englishWindow()
{
    RV42_SKIP_WITHOUT_PTY();
    QVERIFY(language::apply(language::Choice::English));
    {
        ConsoleFixture f;
        frmMain &form = f.load();
        form.show();
        QVERIFY2(chineseShown(form).isEmpty(), qPrintable(chineseShown(form).join(QLatin1Char('\n'))));
        QVERIFY(!form.windowTitle().contains(Chinese));
        QCOMPARE(f.ui().cmdOpenPort->text(), QString("Open"));
        // The port's 关闭 and the choice 关闭 are two texts (the port's in the button's 37 px).
        QCOMPARE(f.ui().cmdClosePort->text(), QString("Shut"));
        QCOMPARE(f.ui().Sensor_EN->itemText(0), QString("Off"));
        QCOMPARE(f.ui().Sensor_EN->itemText(1), QString("On"));
        QCOMPARE(f.ui().CV_EN->itemText(0), QString("Off"));

        f.click("Command58"); // a read with the port closed: a box
        QVERIFY(!f.boxes.isEmpty());
        for (const auto &box : f.boxes)
            QVERIFY2(!box.text.contains(Chinese) && !box.title.contains(Chinese), qPrintable(box.text + box.title));

        QVERIFY(f.open());
        f.ui().Slaveaddr->setText("1");
        f.click("Command58");
        QTRY_VERIFY_WITH_TIMEOUT(f.monitorLines().contains("Received: "), 5000);
        QVERIFY(f.monitorLines().contains("Sent: "));

        form.setExpertView(true);
        // English as --lang en chose it, the setting still Chinese: the box shows English.
        QCOMPARE(language::configured(), language::Choice::Chinese);
        QCOMPARE(expertOf(form)->languageBox()->currentData().toString(), QString("en"));
        QTabWidget *pages = expertOf(form)->pages();
        for (int i = 0; i < pages->count(); ++i) {
            pages->setCurrentIndex(i);
            const QStringList expert = chineseShown(form);
            QVERIFY2(expert.isEmpty(), qPrintable(expert.join(QLatin1Char('\n'))));
        }
        // Another choice applied elsewhere (at the start of another window) shows in the box too.
        QVERIFY(language::apply(language::Choice::Chinese));
        QTRY_COMPARE(expertOf(form)->languageBox()->currentData().toString(), QString("zh"));
    }
    QVERIFY(language::apply(language::Choice::Chinese));
}

// With no setting, the window is Chinese whatever the system's language, and English can be
// taken back.
void tst_translation::chineseByDefault()
{
    ConsoleFixture f; // its own settings store
    QCOMPARE(language::configured(), language::Choice::Chinese);
    QVERIFY(language::apply(language::configured()));
    QVERIFY(!language::englishShown());
    frmMain &form = f.load();
    QVERIFY(form.windowTitle().startsWith("RV42 调试软件 "));
    QCOMPARE(f.ui().cmdOpenPort->text(), QString("打开"));
}

// "语言 / Language" in the expert view changes the open window at once and is remembered;
// what was typed stays.
void tst_translation::switchAtRunTime()
{
    ConsoleFixture f;
    frmMain &form = f.load();
    form.show();
    form.setExpertView(true);
    f.ui().Slaveaddr->setText("7");
    QComboBox *choice = expertOf(form)->languageBox();
    QVERIFY(choice && choice->isVisibleTo(&form));
    const auto choose = [&](const QString &name) {
        choice->setCurrentIndex(choice->findData(name));
        emit choice->activated(choice->currentIndex());
        QCoreApplication::processEvents(); // the windows hear of it as the event loop turns
    };
    choose("en");
    QVERIFY(language::englishShown());
    QCOMPARE(QSettings().value("Config/Language").toString(), QString("en"));
    QTabWidget *pages = expertOf(form)->pages();
    for (int i = 0; i < pages->count(); ++i) {
        pages->setCurrentIndex(i);
        const QStringList shown = chineseShown(form);
        QVERIFY2(shown.isEmpty(), qPrintable(shown.join(QLatin1Char('\n'))));
    }
    QCOMPARE(pages->tabText(1), QString("Live chart"));
    QCOMPARE(f.ui().Slaveaddr->text(), QString("7"));
    QVERIFY(!form.windowTitle().contains(Chinese));

    choose("zh");
    QVERIFY(!language::englishShown());
    QCOMPARE(QSettings().value("Config/Language").toString(), QString("zh"));
    QCOMPARE(f.ui().cmdOpenPort->text(), QString("打开"));
    QCOMPARE(pages->tabText(1), QString("实时曲线"));
    QVERIFY(form.windowTitle().startsWith("RV42 调试软件 "));
    QCOMPARE(f.ui().Slaveaddr->text(), QString("7"));
}

void tst_translation::textsFit_data()
{
    QTest::addColumn<bool>("english");
    QTest::addColumn<bool>("expert");
    QTest::newRow("Chinese, standard") << false << false;
    QTest::newRow("Chinese, expert") << false << true;
    QTest::newRow("English, standard") << true << false;
    QTest::newRow("English, expert") << true << true;
}

// Every text fits its control, in both languages and both views (each page of the expert view).
void tst_translation::textsFit()
{
#ifdef Q_OS_WIN
    // A caption's width is its font's: the window is laid out for SimSun, which Windows has and a
    // Wine prefix lacks, so the widths measured there say nothing about Windows.
    QSKIP("measured against the fonts of Linux and of Windows itself, not of a Wine prefix");
#endif
    QFETCH(bool, english);
    QFETCH(bool, expert);
    QVERIFY(language::apply(english ? language::Choice::English : language::Choice::Chinese));
    ConsoleFixture f;
    frmMain &form = f.load();
    form.show();
    form.setExpertView(expert);
    QStringList found;
    if (expert) {
        QTabWidget *pages = expertOf(form)->pages();
        for (int i = 0; i < pages->count(); ++i) {
            pages->setCurrentIndex(i);
            QCoreApplication::processEvents();
            found += overflowing(form);
        }
    } else {
        found = overflowing(form);
    }
    found.removeDuplicates();
    QVERIFY(language::apply(language::Choice::Chinese));
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
}

void tst_translation::choices_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("name");
    QTest::newRow("zh") << "zh" << true << "zh";
    QTest::newRow("en, any case") << " EN " << true << "en";
    QTest::newRow("system") << "system" << true << "system";
    QTest::newRow("empty") << "" << false << "";
    QTest::newRow("other") << "de" << false << "";
}

// The setting and --lang take the same three words; anything else is refused (the setting then
// means Chinese).
void tst_translation::choices()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, name);
    ConsoleFixture f(ConsoleFixture::quietModule(), false); // its own settings store
    const auto choice = language::parse(text);
    QCOMPARE(choice.has_value(), valid);
    if (choice)
        QCOMPARE(language::name(*choice), name);
    QSettings().setValue(QStringLiteral("Config/Language"), text);
    QCOMPARE(language::configured(), choice.value_or(language::Choice::Chinese));
}

void tst_translation::numberBox_data()
{
    QTest::addColumn<bool>("english");
    QTest::addColumn<QStringList>("buttons");
    QTest::newRow("Chinese") << false << QStringList{"确定", "取消"};
    QTest::newRow("English") << true << QStringList{"OK", "Cancel"};
}

// The box in which the operator types a meter's reading has its buttons in the window's
// language, whether or not the system has Qt's own translations; OK gives the number typed.
void tst_translation::numberBox()
{
    QFETCH(bool, english);
    QFETCH(QStringList, buttons);
    QVERIFY(language::apply(english ? language::Choice::English : language::Choice::Chinese));
    QStringList shown;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QInputDialog *>(w);
            if (!box || !box->isVisible())
                continue;
            answer.stop();
            QPushButton *ok = nullptr;
            for (QAbstractButton *b : box->findChild<QDialogButtonBox *>()->buttons()) {
                shown.append(b->text().remove(QLatin1Char('&')));
                if (box->findChild<QDialogButtonBox *>()->buttonRole(b) == QDialogButtonBox::AcceptRole)
                    ok = qobject_cast<QPushButton *>(b);
            }
            box->setDoubleValue(5.25);
            if (ok)
                ok->click();
            else
                box->reject();
        }
    });
    answer.start(20);
    const std::optional<double> value = messages::askNumber(QStringLiteral("t"), QStringLiteral("l"));
    QVERIFY(language::apply(language::Choice::Chinese));
    shown.sort();
    buttons.sort();
    QCOMPARE(shown, buttons);
    QCOMPARE(value, std::optional<double>(5.25));
}

// RV42_EXPERT_SHOT=<dir> saves <dir>/console-en.png, the README's picture of the English window.
void tst_translation::screenshot()
{
    const QString dir = qEnvironmentVariable("RV42_EXPERT_SHOT");
    if (dir.isEmpty())
        QSKIP("RV42_EXPERT_SHOT names no folder");
    QVERIFY(language::apply(language::Choice::English));
    ConsoleFixture f;
    frmMain &form = f.load();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::qWait(200);
    const bool saved = form.grab().save(dir + "/console-en.png");
    QVERIFY(language::apply(language::Choice::Chinese));
    QVERIFY(saved);
}

QTEST_MAIN(tst_translation)
#include "tst_translation.moc"
