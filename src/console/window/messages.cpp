/*
 * Shows the message boxes, questions and file dialogs of the console, each behind a replaceable
 * function. A file-local accessor holds that function, a setter replaces it, and the public call
 * uses it when it is set and otherwise opens the real Qt dialog. The file and folder dialogs also
 * share the setting Config/LastFolder: each reads its start from there and writes it back after a
 * choice. The stored functions have no lock and the dialogs are widgets, so calls belong on the
 * GUI thread.
 */
#include "messages.h"

#include <QApplication>
#include <QDesktopServices>
#include <QInputDialog>
#include <QPushButton>
#include <QUrl>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace messages {

// The static inside the function is built at its first use, so a setter works however early it is
// called. The returned reference serves both for reading and for replacing.
static Sink &sink()
{
    static Sink s;
    return s;
}

void setSink(Sink s) { sink() = std::move(s); }

void show(const QString &text, QMessageBox::Icon icon, const QString &title)
{
    // The module library's refusals ("请先输入数值" and the like) are fixed texts that it cannot
    // translate itself; they are translated here, where they are shown.
    const QString shown = QCoreApplication::translate("module", text.toUtf8().constData());
    // The default title is kept as its Chinese source text and translated at each box, so it
    // follows a change of language. A title from the caller is used as given and must already be
    // translated.
    const Message m{shown, icon, title.isEmpty() ? QCoreApplication::translate("messages", AppTitle.toUtf8().constData()) : title};
    // The sink receives the final text and title, the same that the box would show, so what a test
    // records depends on the installed language.
    if (sink()) {
        sink()(m);
        return;
    }
    QMessageBox box(m.icon, m.title, m.text, QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

void prompt(const QString &text)
{
    // The description of an error still pending in the console would follow the prompt; the
    // console keeps none, so the prompt stands alone.
    show(text, QMessageBox::NoIcon);
}

static SaveFilePicker &picker()
{
    static SaveFilePicker p;
    return p;
}

void setSaveFilePicker(SaveFilePicker p) { picker() = std::move(p); }

QString fileDialogFolder()
{
    // A default QSettings finds its store by the application's organisation and name, which must
    // be set before this runs. A remembered folder that has gone is passed over but stays in the
    // setting, and counts again once it is back.
    const QString last = QSettings().value(QStringLiteral("Config/LastFolder")).toString();
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

QString pickSaveFile(const QString &caption, const QString &suggestedName, const QString &filter, bool confirmOverwrite)
{
    // The dialog starts where the user saved last, not in the folder the program started from.
    const QString suggested = QDir(fileDialogFolder()).filePath(suggestedName);
    // Only the real dialog knows this option; an installed picker is not told whether overwriting
    // is to be confirmed.
    const QFileDialog::Options options = confirmOverwrite ? QFileDialog::Options() : QFileDialog::DontConfirmOverwrite;
    const QString path = picker() ? picker()(caption, suggested, filter)
                                  : QFileDialog::getSaveFileName(QApplication::activeWindow(), caption, suggested,
                                                                 filter, nullptr, options);
    // A cancelled dialog gives an empty path and must not touch the setting. For /a/b/c.csv the
    // folder /a/b is stored.
    if (!path.isEmpty())
        QSettings().setValue(QStringLiteral("Config/LastFolder"), QFileInfo(path).absolutePath());
    return path;
}

static OpenFilePicker &openPicker()
{
    static OpenFilePicker p;
    return p;
}

void setOpenFilePicker(OpenFilePicker p) { openPicker() = std::move(p); }

QString pickOpenFile(const QString &caption, const QString &filter)
{
    const QString folder = fileDialogFolder();
    const QString path = openPicker() ? openPicker()(caption, folder, filter)
                                      : QFileDialog::getOpenFileName(QApplication::activeWindow(), caption, folder, filter);
    // Opening writes the same setting as saving, so the next dialog of either kind starts in this
    // file's folder.
    if (!path.isEmpty())
        QSettings().setValue(QStringLiteral("Config/LastFolder"), QFileInfo(path).absolutePath());
    return path;
}

static FolderPicker &folderPicker()
{
    static FolderPicker p;
    return p;
}

void setFolderPicker(FolderPicker p) { folderPicker() = std::move(p); }

QString pickFolder(const QString &caption)
{
    const QString folder = fileDialogFolder();
    const QString path = folderPicker() ? folderPicker()(caption, folder)
                                        : QFileDialog::getExistingDirectory(QApplication::activeWindow(), caption, folder);
    // The chosen folder is stored itself: taking absolutePath() as for a file would turn /a/b into
    // /a.
    if (!path.isEmpty())
        QSettings().setValue(QStringLiteral("Config/LastFolder"), path);
    return path;
}

static Confirmer &confirmer()
{
    static Confirmer c;
    return c;
}

void setConfirmer(Confirmer c) { confirmer() = std::move(c); }

bool confirm(const QString &title, const QString &text)
{
    if (confirmer())
        return confirmer()(title, text);
    // NoButton keeps the standard buttons out, leaving just the two added below.
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, QApplication::activeWindow());
    QPushButton *goOn = box.addButton(QCoreApplication::translate("messages", "继续"), QMessageBox::AcceptRole);
    box.addButton(QCoreApplication::translate("messages", "停止"), QMessageBox::RejectRole);
    box.setDefaultButton(goOn);
    box.exec();
    // Closing the box by Escape or its frame does not click goOn either, so it counts as a
    // refusal.
    return box.clickedButton() == goOn;
}

static NumberAsker &numberAsker()
{
    static NumberAsker a;
    return a;
}

void setNumberAsker(NumberAsker a) { numberAsker() = std::move(a); }

std::optional<double> askNumber(const QString &title, const QString &label)
{
    if (numberAsker())
        return numberAsker()(title, label);
    QInputDialog box(QApplication::activeWindow());
    box.setWindowTitle(title);
    box.setLabelText(label);
    box.setInputMode(QInputDialog::DoubleInput);
    // These bounds and the six decimals limit what can be typed: 0.000001 is the smallest step.
    box.setDoubleRange(-1e9, 1e9);
    box.setDoubleDecimals(6);
    box.setDoubleValue(0);
    // Qt's own "OK" and "Cancel" are English without Qt's translations, which a system need not
    // have; the box's buttons speak the window's language through its own translation.
    box.setOkButtonText(QCoreApplication::translate("messages", "确定"));
    box.setCancelButtonText(QCoreApplication::translate("messages", "取消"));
    // A cancelled box returns nothing and not 0, because 0 is the starting value and a valid
    // answer.
    if (box.exec() != QDialog::Accepted)
        return std::nullopt;
    return box.doubleValue();
}

static FileOpener &fileOpener()
{
    static FileOpener o;
    return o;
}

void setFileOpener(FileOpener o) { fileOpener() = std::move(o); }

void openFile(const QString &path)
{
    if (fileOpener()) {
        fileOpener()(path);
        return;
    }
    // fromLocalFile makes a proper file URL from the path; parsed as a URL, the drive letter of
    // C:/a.html would be taken for a scheme.
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

} // namespace messages
