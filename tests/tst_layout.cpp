// Layout of the console window as frmMain.ui builds it: every control by name, with its
// kind, frame, caption, list items, tooltip, place, and whether it belongs to a hidden panel.
//
// RV42_LAYOUT_SHOT=<dir> also saves <dir>/frmMain.png (the window as the user sees it) and
// <dir>/frmMain_wide.png (widened so that the hidden panels beyond the right edge show).

#include "ui_frmMain.h"

#include <QtTest>
#include <QtWidgets>

namespace {

// Window places are given in twips, 15 to the pixel.
QRect tw(int left, int top, int width, int height)
{
    // Rounding to the nearest pixel works on each value separately, so a width does not depend on
    // where the left edge fell. For example tw(5280, 840, 1335, 495) gives x 352, y 56, width 89
    // and height 33.
    auto px = [](int v) { return qRound(v / 15.0); };
    return QRect(px(left), px(top), px(width), px(height));
}

// One expected control. The strings are literals held by plain pointer, so a row owns nothing but
// its item list. Parent, caption and tooltip are decoded as UTF-8 when they are compared.
struct Control
{
    // Serves as the object name to look up and as the tag of the test row, so it has to be unique
    // in the table.
    const char *name;
    // Compared with the exact class name from the meta-object, so a control replaced by a subclass
    // of the same kind fails.
    const char *cls;
    const char *parent;  // objectName of the frame, or frmMain
    const char *text;    // caption, title, text, or the placeholder of an editable list
    // In list order, duplicates included. Has to stay empty for a control that is not a QComboBox,
    // which controls() checks.
    QStringList items;
    const char *tip;
    // True as well for a control that is not marked itself but sits in a marked frame.
    bool hidden;         // part of a panel hidden at load
    QRect place;         // in the parent, when the window tables give it; else null
};

// Used whole for CHx. DACOUT_Type1 puts one more entry in front of it and so expects nine items.
const QStringList chs{"CH1", "CH2", "CH3", "CH4", "CH5", "CH6", "CH7", "CH8"};
// Means "no items" both for controls that have no list and for a list that is empty when the form
// is built, such as ComboPort.
const QStringList none;
// Short names keep the table rows readable. The spelling must match what the meta-object reports,
// because controls() compares these strings with className().
const char *const B = "QPushButton", *const C = "QComboBox", *const E = "QLineEdit",
                  *const G = "QGroupBox", *const L = "QLabel", *const X = "QCheckBox";
const char *const M = "frmMain";

// The single source of expectations. controls(), noOtherControls() and
// hiddenPanelsLeaveWindowClean() all walk it, so a control added to the form needs a row here or
// noOtherControls() fails.
const QList<Control> &table()
{
    // Built on the first call, by which time chs and none above are constructed. The list stays
    // the same for the whole run, so an index handed out by controls_data() still names the same
    // row in controls().
    static const QList<Control> list{
        {"Label5", L, M, "RV42 调试软件", none, "", false, tw(225, 120, 6360, 615)},
        // port frame
        {"Frame1", G, M, "通迅口", none, "", false, tw(240, 840, 3810, 1095)},
        {"ComboPort", C, "Frame1", "", none, "", false, tw(120, 240, 975, 300)},
        {"Combt", C, "Frame1", "", {"300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "43000", "56000", "57600", "115200"}, "不支持43000", false, tw(1200, 240, 1215, 330)},
        {"StopBit", C, "Frame1", "", {"1", "2"}, "PC端停止位不支持1.5位", false, tw(2520, 240, 1215, 330)},
        {"Parity", C, "Frame1", "", {"None", "Odd", "Even"}, "校验", false, tw(2520, 600, 1215, 330)},
        {"cmdClosePort", B, "Frame1", "关闭", none, "", false, tw(480, 600, 555, 345)},
        {"cmdOpenPort", B, "Frame1", "打开", none, "", false, tw(1440, 585, 585, 345)},
        {"Command1", B, "Frame1", "自动查找", none, "请先关闭串口", true, tw(4200, 225, 1335, 735)},
        {"Frame15", G, M, "站地址", none, "", false, tw(4200, 1080, 975, 810)},
        {"Slaveaddr", E, "Frame15", "0", none, "需要配置的设备的站地址，广播请用0", false, {}},
        {"Command22", B, M, "复位通信参数", none, "在模块上电2秒内发送指令可进行波特率，校验，停止位，站地址复位成9600，8 N 1 1", false, tw(5280, 840, 1335, 495)},
        {"Command59", B, M, "重启模块", none, "", false, tw(5280, 1440, 1335, 495)},
        // link parameters and identity
        {"Frame7", G, M, "波特率", none, "", false, tw(240, 2280, 3135, 855)},
        {"bt", C, "Frame7", "", {"不支持", "不支持", "1200", "2400", "4800", "9600", "19200", "38400", "43000", "56000", "57600", "115200"}, "PC不支持43000", false, {}},
        {"Command6", B, "Frame7", "设置", none, "", false, {}},
        {"Command7", B, "Frame7", "读取", none, "", false, {}},
        {"Frame23", G, M, "校验", none, "", false, tw(240, 3240, 3135, 795)},
        {"usart_PS", C, "Frame23", "", {"NONE", "ODD", "EVEN"}, "", false, {}},
        {"Command60", B, "Frame23", "设置", none, "", false, {}},
        {"Command57", B, "Frame23", "读取", none, "", false, {}},
        {"Frame24", G, M, "停止位", none, "", false, tw(240, 4200, 3135, 855)},
        {"usart_stop", C, "Frame24", "", {"1.0", "1.5", "2.0"}, "PC端不支持1.5，可使用2.0停止位测试", false, {}},
        {"Command64", B, "Frame24", "设置", none, "", false, {}},
        {"Command65", B, "Frame24", "读取", none, "", false, {}},
        {"Frame5", G, M, "站地址设置", none, "", false, tw(240, 5160, 3135, 855)},
        {"fhGPRSaddr", E, "Frame5", "", none, "1-254", false, {}},
        {"Command21", B, "Frame5", "设置", none, "", false, {}},
        {"Command20", B, "Frame5", "读取", none, "", false, {}},
        {"Frame11", G, M, "ID", none, "", false, tw(3600, 5160, 2895, 810)},
        {"random_ID", E, "Frame11", "", none, "随机ID，会重复", false, {}},
        {"Command58", B, "Frame11", "读取", none, "", false, {}},
        // analog outputs (Label1 .. V_OR_I lie in a band, checked by outputSelectorBand)
        {"Label1", L, M, "通道选择", none, "", false, {}},
        {"DACch", C, M, "", {"CH1", "CH2"}, "", false, {}},
        {"AD_OR_MA", X, M, "DA值", none, "", false, {}},
        {"V_OR_I", X, M, "电压", none, "", false, {}},
        {"Frame21", G, M, "模拟量输出设置", none, "", false, tw(3600, 3120, 2895, 855)},
        {"DAC1", E, "Frame21", "", none, "AD值：0~16000/电压电流值可带小数点", false, {}},
        {"Command13", B, "Frame21", "设置", none, "", false, {}},
        {"Command14", B, "Frame21", "读取", none, "", false, {}},
        {"Frame18", G, M, "上电值设置", none, "", false, tw(3600, 4080, 2910, 855)},
        {"init_data", E, "Frame18", "", none, "0-4000或0~20MA/0~10V", false, {}},
        {"Command37", B, "Frame18", "设置", none, "", false, {}},
        {"Command36", B, "Frame18", "读取", none, "", false, {}},
        {"Frame20", G, M, "满量程校准", none, "(-12.8-12.7)", false, tw(240, 6120, 3135, 900)},
        {"just1", E, "Frame20", "0", none, "设置范围为(-128~127)", false, {}},
        {"Command38", B, "Frame20", "设置", none, "", false, {}},
        {"Command39", B, "Frame20", "读取", none, "", false, {}},
        {"Command23", B, M, "CLR", none, "", false, tw(5280, 7080, 825, 330)},
        {"txtMonitor", "QPlainTextEdit", M, "", none, "", false, tw(240, 7200, 6255, 1605)},
        // hidden: output source and limits
        {"Command18", B, M, "设置输入源", none, "", true, {}},
        {"DACOUT_Type1", C, M, "", QStringList{"设定值"} + chs, "", true, {}},
        {"Command19", B, M, "读取", none, "", true, {}},
        {"Command16", B, M, "DAC上限设置", none, "", true, {}},
        {"ADCOUT1_H", E, M, "", none, "-3276.8~3276.7", true, {}},
        {"Command17", B, M, "读取", none, "", true, {}},
        {"Command53", B, M, "DAC下限设置", none, "", true, {}},
        {"ADCOUT1_L", E, M, "", none, "-3276.8~3276.7", true, {}},
        {"Command15", B, M, "读取", none, "", true, {}},
        {"Frame2", G, M, "满量程校准", none, "(-12.8-12.7)", true, {}},
        {"Command3", B, "Frame2", "设置", none, "", true, {}},
        {"Command2", B, "Frame2", "读取", none, "", true, {}},
        // hidden: input channels
        {"Frame10", G, M, "通道选择", none, "", true, {}},
        {"CHx", C, "Frame10", "", chs, "先选择后操作", true, {}},
        {"Frame3", G, M, "实时物理量", none, "", true, {}},
        {"CH1", E, "Frame3", "", none, "", true, {}},
        {"CH2", E, "Frame3", "", none, "", true, {}},
        {"CH3", E, "Frame3", "", none, "", true, {}},
        {"CH4", E, "Frame3", "", none, "", true, {}},
        {"CH5", E, "Frame3", "", none, "", true, {}},
        {"CH6", E, "Frame3", "", none, "", true, {}},
        {"CH7", E, "Frame3", "", none, "", true, {}},
        {"CH8", E, "Frame3", "", none, "", true, {}},
        {"Command8", B, "Frame3", "读取CH1", none, "", true, {}},
        {"Command9", B, "Frame3", "读取CH2", none, "", true, {}},
        {"Command10", B, "Frame3", "读取CH3", none, "", true, {}},
        {"Command11", B, "Frame3", "读取CH4", none, "", true, {}},
        {"Command31", B, "Frame3", "读取CH5", none, "", true, {}},
        {"Command30", B, "Frame3", "读取CH6", none, "", true, {}},
        {"Command29", B, "Frame3", "读取CH7", none, "", true, {}},
        {"Command28", B, "Frame3", "读取CH8", none, "", true, {}},
        {"Command12", B, "Frame3", "读取所有", none, "", true, {}},
        {"Frame6", G, M, "模块温度", none, "", true, {}},
        {"NtcTemp", E, "Frame6", "", none, "", true, {}},
        {"Command25", B, "Frame6", "读取", none, "", true, {}},
        {"Frame8", G, M, "传感器输入类型", none, "", true, {}},
        {"Array_type", C, "Frame8", "请选择", {"PT100", "PT1000", "K", "J", "R", "S", "T", "E", "B", "N"}, "", true, {}},
        {"Command26", B, "Frame8", "设置", none, "", true, {}},
        {"Command27", B, "Frame8", "读取", none, "", true, {}},
        {"Frame9", G, M, "显示模式", none, "", true, {}},
        {"disp_m", C, "Frame9", "请选择", {"AD值", "物理量"}, "", true, {}},
        {"Command35", B, "Frame9", "设置", none, "", true, {}},
        {"Command34", B, "Frame9", "读取", none, "", true, {}},
        {"Command33", B, "Frame9", "set all CH", none, "", true, {}},
        {"Frame12", G, M, "转换速率与使能", none, "", true, {}},
        {"CV_EN", C, "Frame12", "请选择", {"关闭", "8SPS", "16SPS", "32SPS", "64SPS", "128SPS", "250SPS", "475SPS", "860SPS"}, "", true, {}},
        {"Command42", B, "Frame12", "设置", none, "", true, {}},
        {"Command43", B, "Frame12", "读取", none, "", true, {}},
        {"Command32", B, "Frame12", "set all CH", none, "", true, {}},
        {"Frame13", G, M, "传感器输入使能", none, "", true, {}},
        {"Sensor_EN", C, "Frame13", "请选择", {"关闭", "开启"}, "", true, {}},
        {"Command45", B, "Frame13", "设置", none, "", true, {}},
        {"Command44", B, "Frame13", "读取", none, "", true, {}},
        {"Frame16", G, M, "物理量设置", none, "", true, {}},
        {"Conversion_H", E, "Frame16", "", none, "-3276.8~32767", true, {}},
        {"Conversion_L", E, "Frame16", "", none, "-3276.8~32767", true, {}},
        {"Command50", B, "Frame16", "上限设置", none, "", true, {}},
        {"Command51", B, "Frame16", "上限读取", none, "", true, {}},
        {"Command48", B, "Frame16", "下限设置", none, "", true, {}},
        {"Command49", B, "Frame16", "下限读取", none, "", true, {}},
        // hidden: analog input range and raw readings
        {"Frame4", G, M, "模拟量输入类型设置", none, "", true, {}},
        {"Command41", B, "Frame4", "设置", none, "", true, {}},
        {"Analog_type1", C, "Frame4", "请选择", {"0~5V", "1~5V", "0~10V", "2~10V", "0~20mA", "4~20mA"}, "", true, {}},
        {"Command40", B, "Frame4", "读取", none, "", true, {}},
        {"Command24", B, "Frame4", "set all CH", none, "", true, {}},
        {"Frame14", G, M, "实时AD值（16Bit)协议1", none, "", true, {}},
        {"CH_data16Bit", E, "Frame14", "", none, "", true, {}},
        {"Command47", B, "Frame14", "读取", none, "", true, {}},
        {"Frame17", G, M, "实时AD值（16Bit)协议2", none, "", true, {}},
        {"CH_data16BitX2", E, "Frame17", "", none, "", true, {}},
        {"Command46", B, "Frame17", "读取", none, "", true, {}},
        {"Frame19", G, M, "实时AD值（16Bit)QIRELL协议", none, "", true, {}},
        {"CH_data16BitQI", E, "Frame19", "", none, "", true, {}},
        {"Command52", B, "Frame19", "读取", none, "", true, {}},
        {"MAV", L, M, "0", none, "不显示时请先读取输入类型", true, {}},
    };
    // Returned by reference, so callers may keep a reference to a row, as controls() does.
    return list;
}

// The window is 6750 twips wide; hidden panels start at 9120 twips.
constexpr int hiddenLeft = 9120 / 15;

// Tells whether the widget or one of its ancestors carries the hiddenPanel property. Marking a
// frame is therefore enough for everything inside it.
bool inHiddenPanel(const QWidget *w)
{
    // Starts at the widget itself and climbs to the top-level form. A widget without the property
    // yields an invalid QVariant, which reads as false, so the climb goes on.
    for (; w; w = w->parentWidget())
        if (w->property("hiddenPanel").toBool())
            return true;
    return false;
}

// Maps each kind of control to the one string the table holds for it. captionsFit() measures the
// same string, so a new kind of control needs a branch here before it can have a row.
QString shownText(const QWidget *w)
{
    // Covers push buttons and check boxes alike, since both derive from QAbstractButton.
    if (auto b = qobject_cast<const QAbstractButton *>(w))
        return b->text();
    if (auto l = qobject_cast<const QLabel *>(w))
        return l->text();
    if (auto g = qobject_cast<const QGroupBox *>(w))
        return g->title();
    if (auto e = qobject_cast<const QLineEdit *>(w))
        return e->text();
    // An editable list with nothing chosen shows its placeholder, so that is what the table lists
    // for it. For a plain list the current text is empty while no item is selected, hence the
    // empty caption in those rows.
    if (auto c = qobject_cast<const QComboBox *>(w))
        return c->isEditable() ? c->placeholderText() : c->currentText();
    if (auto p = qobject_cast<const QPlainTextEdit *>(w))
        return p->toPlainText();
    // No row expects this string, so a control of a kind not handled above fails its caption check
    // instead of passing as empty.
    return QStringLiteral("<no text>");
}

// Every widget the form names (not the toolkit's own inner parts).
QList<QWidget *> namedWidgets(QWidget *form)
{
    // Hidden panels and their contents are included, because the search goes by ownership and not
    // by visibility.
    QList<QWidget *> out;
    // The search is recursive, so controls inside frames are found as well as direct children of
    // the form.
    for (QWidget *w : form->findChildren<QWidget *>()) {
        // Compound widgets create children of their own, which are either unnamed or carry the qt_
        // prefix, such as the viewport of a scroll area. Without this filter noOtherControls()
        // would report them as extra controls.
        const QString n = w->objectName();
        if (!n.isEmpty() && !n.startsWith(QLatin1String("qt_")))
            out << w;
    }
    return out;
}

} // namespace

// Each test function, and each data row of one, runs between its own init() and cleanup(). A test
// may therefore hide, show or resize parts of the form without affecting the next.
class tst_layout : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void controls_data();
    void controls();
    void noOtherControls();
    void window();
    void outputSelectorBand();
    void listsStartUnselected();
    void fonts_data();
    void fonts();
    void hiddenPanelsLeaveWindowClean();
    void noSiblingsOverlap();
    void captionsFit();
    void captionColours_data();
    void captionColours();
    void screenshot();

private:
    // Owned by the fixture: created in init(), deleted in cleanup(), null in between.
    QWidget *form = nullptr;
    // Its pointers refer to children of form, so they are valid only from init() to cleanup().
    Ui::frmMain ui;
};

void tst_layout::init()
{
    // Built by setupUi() alone, without the console's own window class. Nothing is hidden or
    // filled in at this point beyond what the form itself says.
    form = new QWidget;
    ui.setupUi(form);
}

void tst_layout::cleanup()
{
    // Deleting the form deletes every child that setupUi() put under it, so ui needs no clearing
    // of its own.
    delete form;
    form = nullptr;
}

void tst_layout::controls_data()
{
    // The index travels instead of the row, because Control is not registered as a type that a
    // test column could carry.
    QTest::addColumn<int>("row");
    // Tagged with the control's name, so a failure tells at once which control is wrong.
    for (int i = 0; i < table().size(); ++i)
        QTest::newRow(table()[i].name) << i;
}

// Checks one table row against the built form: identity first, then texts and items, then place.
// The checks on place differ by what the row knows: an exact rectangle, a hidden control without
// one, or a control put freely in a frame.
void tst_layout::controls()
{
    QFETCH(int, row);
    const Control &c = table()[row];
    auto *w = form->findChild<QWidget *>(c.name);
    // QVERIFY2 leaves the function on failure, so the lines below may use the pointer.
    QVERIFY2(w, "control missing");
    QCOMPARE(w->metaObject()->className(), c.cls);
    QCOMPARE(w->parentWidget()->objectName(), QString::fromUtf8(c.parent));
    QCOMPARE(shownText(w), QString::fromUtf8(c.text));
    QCOMPARE(w->toolTip(), QString::fromUtf8(c.tip));
    // Compared item by item in order, because position matters: bt has the same text at index 0
    // and index 1, and both must be there for 1200 to stand at index 2.
    if (auto combo = qobject_cast<QComboBox *>(w)) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        QCOMPARE(items, c.items);
    } else {
        // Catches a mistake in the table itself: items given for a control that cannot hold any
        // would otherwise go unnoticed.
        QVERIFY(c.items.isEmpty());
    }
    // Every text field of the table is expected to be centred in both directions, so the table has
    // no column for it.
    if (auto edit = qobject_cast<QLineEdit *>(w))
        QCOMPARE(edit->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);

    QCOMPARE(inHiddenPanel(w), c.hidden);
    const QRect g = w->geometry();
    // A row written with {} has a null rectangle and skips this check. For the others each of x,
    // y, width and height may be off by one pixel, which leaves room for rounding.
    if (!c.place.isNull()) {
        QVERIFY2(qAbs(g.x() - c.place.x()) <= 1 && qAbs(g.y() - c.place.y()) <= 1
                     && qAbs(g.width() - c.place.width()) <= 1
                     && qAbs(g.height() - c.place.height()) <= 1,
                 qPrintable(QStringLiteral("at %1,%2 %3x%4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height())));
    } else if (c.hidden) {
        // The position is converted to form coordinates, because a control in a frame knows only
        // its place within that frame. Command1 does not come here: it is hidden but has a place,
        // 280 pixels into a frame 254 pixels wide, so the frame's edge cuts it off.
        QVERIFY2(w->mapTo(form, QPoint(0, 0)).x() >= hiddenLeft, "hidden control inside the window");
    }
    if (c.place.isNull() && w->parentWidget() != form) {
        // Placed freely inside its frame: wholly inside it, below the caption line.
        const QWidget *frame = w->parentWidget();
        // Both rectangles are in the frame's own coordinates, so the frame's rectangle starts at
        // 0,0 and not at its place in the window.
        QVERIFY2(QRect(QPoint(0, 0), frame->size()).contains(g), "sticks out of its frame");
        // The height of the frame's font stands for the caption line. Command24 is exempt from
        // this rule. Wrapping its name in QByteArray makes the comparison one of text, not of
        // pointers.
        QVERIFY2(g.top() >= frame->fontMetrics().height() || c.name == QByteArray("Command24"),
                 "covers the frame's caption");
    }
}

// The reverse of controls(): that test finds controls missing from the form, this one also finds
// those missing from the table. A name used twice in the form fails too, because it appears twice
// in one list and once in the other.
void tst_layout::noOtherControls()
{
    QStringList expected, found;
    for (const Control &c : table())
        expected << QString::fromUtf8(c.name);
    for (QWidget *w : namedWidgets(form))
        found << w->objectName();
    // The form yields names in the order of its widget tree and the table in its own order, so
    // both are sorted before they are compared.
    expected.sort();
    found.sort();
    QCOMPARE(found, expected);
}

// Checks what the table has no column for. The last check matters because CLR spans y 472 to 493
// and the monitor starts at y 480: the centre of CLR lies in both, so the stacking order decides
// which of the two gets the click.
void tst_layout::window()
{
    QCOMPARE(form->objectName(), QStringLiteral("frmMain"));
    // The width is 6750 twips / 15 = 450 pixels. Equal minimum and maximum sizes keep the user
    // from resizing the window and bringing the hidden panels into view.
    QCOMPARE(form->size(), QSize(450, 594));
    QCOMPARE(form->minimumSize(), QSize(450, 594));
    QCOMPARE(form->maximumSize(), QSize(450, 594));
    QCOMPARE(form->windowTitle(), QStringLiteral("RV42 调试软件"));
    // Only the horizontal part of the alignment is fixed here; the mask leaves the vertical part
    // open.
    QCOMPARE(ui.Label5->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    QCOMPARE(ui.MAV->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    QCOMPARE(ui.txtMonitor->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QVERIFY(!ui.AD_OR_MA->isChecked());
    QVERIFY(!ui.V_OR_I->isChecked());
    // CLR sits on the monitor's top edge and must stay clickable above it.
    QCOMPARE(form->childAt(ui.Command23->geometry().center()), ui.Command23);
}

void tst_layout::outputSelectorBand()
{
    // Channel selector and unit check boxes: left 3600..5880, top 2400..2760 twips, above
    // the output frame.
    for (QWidget *w : {static_cast<QWidget *>(ui.Label1), static_cast<QWidget *>(ui.DACch),
                       static_cast<QWidget *>(ui.AD_OR_MA), static_cast<QWidget *>(ui.V_OR_I)}) {
        // The limits are the twips above divided by 15: 3600 to 5880 gives 240 to 392, and 2400 to
        // 2760 gives 160 to 184. They bind only the top left corner of each control.
        const QRect g = w->geometry();
        QVERIFY2(g.left() >= 240 && g.left() <= 392 && g.top() >= 160 && g.top() <= 184,
                 qPrintable(w->objectName()));
        // The far edges have limits of their own: the window's width of 450 and the top of
        // Frame21, at 3120 / 15 = 208.
        QVERIFY2(g.right() < 450 && g.bottom() < ui.Frame21->y(), qPrintable(w->objectName()));
    }
}

// A QComboBox normally selects its first item once it is filled, so the form has to ask for
// "nothing selected" explicitly. Commands that write a list value rely on this state to prompt for
// a choice.
void tst_layout::listsStartUnselected()
{
    // The same five lists that have a placeholder in the table. A placeholder row for a list that
    // is not editable would not match, since shownText() then returns the current text.
    const QStringList editable{"Array_type", "disp_m", "CV_EN", "Sensor_EN", "Analog_type1"};
    for (QComboBox *c : form->findChildren<QComboBox *>()) {
        // Index -1 means no selection. An empty list such as ComboPort has it anyway; for the
        // others it comes from the form.
        QVERIFY2(c->currentIndex() == -1, qPrintable(c->objectName()));
        QCOMPARE(c->isEditable(), editable.contains(c->objectName()));
    }
}

void tst_layout::fonts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("points");
    QTest::addColumn<bool>("bold");
    // 14.25, 27.75, 21.75 and 10.5 points round to whole points in the form file.
    QTest::newRow("window") << "frmMain" << 14 << false;
    // 27.75 points become 28. In the same way 14.25 becomes 14 for the window and 21.75 becomes 22
    // for the reading.
    QTest::newRow("title") << "Label5" << 28 << true;
    QTest::newRow("port frame") << "Frame1" << 9 << false;
    QTest::newRow("port list") << "ComboPort" << 9 << false;
    QTest::newRow("close") << "cmdClosePort" << 9 << false;
    QTest::newRow("open") << "cmdOpenPort" << 9 << false;
    QTest::newRow("monitor") << "txtMonitor" << 9 << false;
    QTest::newRow("reading") << "MAV" << 22 << false;
    // 10.5 points are expected as 10 here, not as 11.
    QTest::newRow("output frame") << "Frame21" << 10 << false;
}

void tst_layout::fonts()
{
    QFETCH(QString, name);
    QFETCH(int, points);
    QFETCH(bool, bold);
    // findChild() looks at descendants only, so the form has to be recognised by its own name.
    QWidget *w = name == form->objectName() ? form : form->findChild<QWidget *>(name);
    QVERIFY(w);
    // family() returns the name that was asked for, not the font the system put in its place, so
    // the check holds on a machine without this font.
    QCOMPARE(w->font().family(), QStringLiteral("宋体"));
    QCOMPARE(w->font().pointSize(), points);
    QCOMPARE(w->font().bold(), bold);
}

// Checks the link between the hiddenPanel marks and the table's hidden column in a real window:
// what remains visible must be exactly the rows not marked hidden.
void tst_layout::hiddenPanelsLeaveWindowClean()
{
    // What the console does at load: hide every panel marked hiddenPanel.
    for (QWidget *w : form->findChildren<QWidget *>())
        if (w->property("hiddenPanel").toBool())
            w->hide();
    // isVisible() is true only when the widget and all its ancestors are shown, so the form has to
    // be on screen before the loop below means anything.
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    const QRect window(QPoint(0, 0), form->size());
    for (const Control &c : table()) {
        auto *w = form->findChild<QWidget *>(c.name);
        QVERIFY(w);
        // Controls inside a hidden frame are invisible through their parent, without a hide() of
        // their own.
        QCOMPARE(w->isVisible(), !c.hidden);
        if (!c.hidden)
            QVERIFY2(window.contains(QRect(w->mapTo(form, QPoint(0, 0)), w->size())),
                     qPrintable(QString::fromUtf8(c.name) + " outside the window"));
    }
}

// Compares every pair of named widgets with the same parent, hidden panels included, so those must
// not overlap each other either.
void tst_layout::noSiblingsOverlap()
{
    const QList<QWidget *> all = namedWidgets(form);
    for (QWidget *a : all) {
        for (QWidget *b : all) {
            // Ordering by address drops a widget's comparison with itself and the mirrored half of
            // the pairs. Widgets with different parents are left out because their geometries use
            // different origins.
            if (a >= b || a->parentWidget() != b->parentWidget())
                continue;
            // CLR overlaps the monitor on purpose. Two sets are compared because it depends on the
            // addresses which of the two widgets is a and which is b.
            const bool monitorAndClr = QSet<QString>{a->objectName(), b->objectName()}
                                       == QSet<QString>{"txtMonitor", "Command23"};
            // Widgets that merely touch are allowed: QRect counts its last pixel as inside, so
            // neighbours at 0..9 and 10..19 do not intersect.
            if (!monitorAndClr)
                QVERIFY2(!a->geometry().intersects(b->geometry()),
                         qPrintable(a->objectName() + " overlaps " + b->objectName()));
        }
    }
}

void tst_layout::captionsFit()
{
    // Room the style needs around a caption: button bevel, check-box indicator, list arrow.
    for (QWidget *w : namedWidgets(form)) {
        // Measured with each widget's own font, because the sizes on the form range from 9 to 28
        // points.
        QFontMetrics fm(w->font());
        // Stays 0 for text fields and the monitor, which have no caption to fit, so they pass the
        // width check. For a list it grows to the widest item plus 24 pixels; an empty list also
        // stays at 0.
        int need = 0;
        if (qobject_cast<QPushButton *>(w))
            need = fm.horizontalAdvance(shownText(w)) + 6;
        else if (qobject_cast<QCheckBox *>(w) || qobject_cast<QLabel *>(w))
            need = qobject_cast<QCheckBox *>(w) ? w->sizeHint().width()
                                                : fm.horizontalAdvance(shownText(w));
        else if (qobject_cast<QGroupBox *>(w))
            need = fm.horizontalAdvance(shownText(w)) + 16;
        else if (auto c = qobject_cast<QComboBox *>(w))
            for (int i = 0; i < c->count(); ++i)
                need = qMax(need, fm.horizontalAdvance(c->itemText(i)) + 24);
        // The message gives both widths, so a failure shows by how many pixels the control has to
        // grow.
        QVERIFY2(need <= w->width(),
                 qPrintable(QStringLiteral("%1 needs %2 px, has %3").arg(w->objectName()).arg(need).arg(w->width())));
        // A label needs room for its glyphs; a control for a whole line of its font.
        const int high = qobject_cast<QLabel *>(w) ? fm.tightBoundingRect(shownText(w)).height()
                                                   : fm.height();
        // Frames and the monitor are left out, as they hold far more than one line.
        if (!qobject_cast<QGroupBox *>(w) && !qobject_cast<QPlainTextEdit *>(w))
            QVERIFY2(high <= w->height(), qPrintable(w->objectName() + " too low for its font"));
    }
}

void tst_layout::captionColours_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QColor>("colour"); // invalid: the system highlight colour
    // Pure blue, for the captions that the form colours with a fixed value.
    const QColor blue(0, 0, 255);
    QTest::newRow("title") << "Label5" << blue;
    QTest::newRow("channel label") << "Label1" << blue;
    QTest::newRow("output frame") << "Frame21" << blue;
    QTest::newRow("power-up frame") << "Frame18" << blue;
    // An invalid colour stands for the highlight colour, which depends on the platform's palette
    // and so cannot be written down as a constant.
    QTest::newRow("hidden calibration") << "Frame2" << QColor();
    QTest::newRow("input range") << "Frame4" << QColor();
    QTest::newRow("raw reading 1") << "Frame14" << QColor();
    QTest::newRow("raw reading 2") << "Frame17" << QColor();
    QTest::newRow("raw reading QIRELL") << "Frame19" << QColor();
}

// Renders the widget and searches the picture, because a colour set in the palette or style sheet
// does not prove that the style really draws the caption with it.
void tst_layout::captionColours()
{
    QFETCH(QString, name);
    QFETCH(QColor, colour);
    auto *w = form->findChild<QWidget *>(name);
    QVERIFY(w);
    // Resolved from the widget's own palette, so the expected colour matches what the running
    // platform uses.
    if (!colour.isValid())
        colour = w->palette().color(QPalette::Highlight);
    // The caption is drawn at the top; look there for a pixel in the caption's colour.
    const QImage img = w->grab().toImage();
    // The font height plus 4 pixels covers the caption line. Capping it at the image height keeps
    // pixelColor() within the picture for low widgets such as Label1.
    const int rows = qMin(img.height(), w->fontMetrics().height() + 4);
    bool seen = false;
    // Both loops stop at the first match; a single pixel is enough.
    for (int y = 0; y < rows && !seen; ++y)
        for (int x = 0; x < img.width() && !seen; ++x) {
            const QColor p = img.pixelColor(x, y);
            // Each channel may differ by up to 39, since smoothed glyph edges blend with the
            // background. For blue, (39, 39, 216) still counts and (40, 40, 215) does not.
            seen = qAbs(p.red() - colour.red()) < 40 && qAbs(p.green() - colour.green()) < 40
                   && qAbs(p.blue() - colour.blue()) < 40;
        }
    QVERIFY2(seen, "caption not drawn in its colour");
}

void tst_layout::screenshot()
{
    const QString dir = qEnvironmentVariable("RV42_LAYOUT_SHOT");
    // QSKIP leaves the function, so an ordinary run writes no files and reports the test as
    // skipped.
    if (dir.isEmpty())
        QSKIP("set RV42_LAYOUT_SHOT to a folder to save pictures of the window");
    // The form has not been through the console's load step, so the marked panels are still shown
    // and have to be hidden for a true picture of the window.
    for (QWidget *w : form->findChildren<QWidget *>())
        if (w->property("hiddenPanel").toBool())
            w->hide();
    // save() returns false when the file cannot be written and does not create the folder, so a
    // missing folder fails the test.
    QVERIFY(form->grab().save(dir + "/frmMain.png"));
    // Command1 stays hidden because it belongs to Frame1 inside the window, not to the panels
    // beyond the right edge.
    for (QWidget *w : form->findChildren<QWidget *>())
        if (w->property("hiddenPanel").toBool() && w->objectName() != QLatin1String("Command1"))
            w->show();
    // The form's maximum width is 450, and resize() would be held to it, so the limit has to go
    // first.
    form->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    form->resize(1240, 594);
    QVERIFY(form->grab().save(dir + "/frmMain_wide.png"));
}

// Supplies main() with a QApplication, which must exist before init() creates the first widget.
// The moc output is included below because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(tst_layout)
#include "tst_layout.moc"
