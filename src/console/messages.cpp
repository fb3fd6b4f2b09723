#include "messages.h"

#include <QApplication>
#include <QFileDialog>

namespace messages {

static Sink &sink()
{
    static Sink s;
    return s;
}

void setSink(Sink s) { sink() = std::move(s); }

void show(const QString &text, QMessageBox::Icon icon, const QString &title)
{
    const Message m{text, icon, title.isEmpty() ? AppTitle : title};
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

QString pickSaveFile(const QString &caption, const QString &suggestedName, const QString &filter)
{
    if (picker())
        return picker()(caption, suggestedName, filter);
    return QFileDialog::getSaveFileName(QApplication::activeWindow(), caption, suggestedName, filter);
}

} // namespace messages
