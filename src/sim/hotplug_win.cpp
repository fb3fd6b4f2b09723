#include "hotplug.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <iostream>
#include <string>
#include <thread>

namespace sim {

namespace {

// The one Hotplug reading standard input, for the lines the reader thread posts: set and
// cleared on the main thread, where those lines are carried out.
Hotplug *g_reading = nullptr;

} // namespace

Hotplug::~Hotplug()
{
    if (g_reading == this)
        g_reading = nullptr;
}

void Hotplug::readStandardInput()
{
    // Windows has no notifier for a console or pipe: a thread reads the lines and hands each
    // to the main thread. It blocks in the read to the end of the program.
    g_reading = this;
    std::thread([] {
        std::string line;
        while (std::getline(std::cin, line)) {
            QByteArray bytes(line.data(), qsizetype(line.size()));
            bytes.append('\n');
            QCoreApplication *app = QCoreApplication::instance();
            if (!app)
                return;
            QMetaObject::invokeMethod(
                app, [bytes] {
                    if (g_reading)
                        g_reading->take(bytes);
                },
                Qt::QueuedConnection);
        }
    }).detach();
}

} // namespace sim
