#pragma once
// Every message box of the console goes through here, so that tests can record the boxes
// instead of showing them (a modal box would stop a test).

#include <QMessageBox>
#include <QString>

#include <functional>
#include <optional>

namespace messages {

// The title of a box that gives none of its own.
inline const QString AppTitle = QString::fromUtf8(QT_TRANSLATE_NOOP("messages", "RV58调试软件"));

struct Message
{
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
};

using Sink = std::function<void(const Message &)>;

// Replaces the real boxes by `sink`; an empty sink puts the real boxes back.
void setSink(Sink sink);

// An OK-only box. An empty title becomes AppTitle.
void show(const QString &text, QMessageBox::Icon icon, const QString &title = QString());

// The prompt box with which a command refuses missing or bad input: OK only, no icon,
// the application's title.
void prompt(const QString &text);

// The dialog that asks where to save a file: the chosen path, or an empty text when the user
// cancels. It starts in fileDialogFolder() with the suggested name, and a chosen path's folder
// becomes the next start. Tests install a picker that answers without a dialog (it is handed
// the suggested path); an empty picker puts the real dialog back. `confirmOverwrite` false is for
// a file that is continued, not replaced, when it exists (the dialog then asks nothing).
using SaveFilePicker = std::function<QString(const QString &caption, const QString &suggestedName, const QString &filter)>;
void setSaveFilePicker(SaveFilePicker picker);
QString pickSaveFile(const QString &caption, const QString &suggestedName, const QString &filter,
                     bool confirmOverwrite = true);
// The dialog that asks which file to open, as pickSaveFile: the chosen path or an empty text.
using OpenFilePicker = std::function<QString(const QString &caption, const QString &folder, const QString &filter)>;
void setOpenFilePicker(OpenFilePicker picker);
QString pickOpenFile(const QString &caption, const QString &filter);
// Where a file dialog starts: the folder used last (setting Config/LastFolder) while it exists,
// else the user's documents folder, else the home folder.
QString fileDialogFolder();
// The dialog that asks for a folder, as pickOpenFile: the chosen folder or an empty text.
using FolderPicker = std::function<QString(const QString &caption, const QString &folder)>;
void setFolderPicker(FolderPicker picker);
QString pickFolder(const QString &caption);

// An instruction the operator confirms: true for OK ("继续"), false for Cancel ("停止"). Tests
// install an answerer; an empty one puts the real box back.
using Confirmer = std::function<bool(const QString &title, const QString &text)>;
void setConfirmer(Confirmer confirmer);
bool confirm(const QString &title, const QString &text);
// A number the operator types (what a meter shows); nothing when cancelled. As confirm.
using NumberAsker = std::function<std::optional<double>(const QString &title, const QString &label)>;
void setNumberAsker(NumberAsker asker);
std::optional<double> askNumber(const QString &title, const QString &label);
// Opens a file with the program the system has for it (a certificate in the browser). As confirm.
using FileOpener = std::function<void(const QString &path)>;
void setFileOpener(FileOpener opener);
void openFile(const QString &path);

} // namespace messages
