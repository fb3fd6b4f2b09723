#include "hotplug.h"

#include <QSocketNotifier>

#include <cstdio>

namespace sim {

namespace {

// A command is a few words; a longer line is not one, and is not kept whole.
constexpr qsizetype kMaxLine = 256;

} // namespace

Hotplug::Hotplug(Simulator &line, const ModuleOptions &fresh, quint16 firstIdentity,
                 std::function<void(RegisterBank &)> prepare)
    : m_line(line), m_fresh(fresh), m_prepare(std::move(prepare)), m_next(firstIdentity)
{
    m_fresh.link = LinkSettings{};
    for (int i = 0; i < m_line.moduleCount(); ++i)
        m_used.insert(m_line.bank(i).options().identity);
}

Hotplug::Answer Hotplug::command(const QString &line)
{
    const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return {};
    if (words.size() == 1 && words[0] == QLatin1String("plug")) {
        while (m_next <= 0xFFFF && m_used.contains(quint16(m_next)))
            ++m_next;
        if (m_next > 0xFFFF)
            return {false, QStringLiteral("plug: every identity up to 65535 has been used")};
        ModuleOptions options = m_fresh;
        options.identity = quint16(m_next++);
        m_used.insert(options.identity);
        RegisterBank &bank = m_line.addModule(options);
        if (m_prepare)
            m_prepare(bank);
        return {true, QStringLiteral("plugged %1").arg(options.identity)};
    }
    if (words.size() == 2 && words[0] == QLatin1String("unplug")) {
        const QString &text = words[1];
        bool ok = false;
        const uint identity = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toUInt(&ok, 16)
                                                                                         : text.toUInt(&ok, 10);
        if (!ok || identity > 0xFFFF)
            return {false, QStringLiteral("unplug takes a module's identity, 0 to 65535, not \"%1\"").arg(text)};
        if (!m_line.removeModule(quint16(identity)))
            return {false, QStringLiteral("unplug: no module %1 on the line").arg(identity)};
        return {true, QStringLiteral("unplugged %1").arg(identity)};
    }
    return {false, QStringLiteral("\"%1\" is not a command: plug, or unplug IDENTITY").arg(line.trimmed())};
}

void Hotplug::run(const QString &line)
{
    const Answer answer = command(line);
    if (answer.text.isEmpty())
        return;
    if (answer.ok) {
        std::printf("%s\n", qPrintable(answer.text));
        std::fflush(stdout); // the other end waits for it, on a pipe that would hold it back
    } else {
        std::fprintf(stderr, "rv42-sim: %s\n", qPrintable(answer.text));
    }
}

// Cuts the input into lines; a line too long for a command is refused once and skipped to
// its end, so that the buffer stays small whatever comes.
void Hotplug::take(const QByteArray &bytes)
{
    for (char c : bytes) {
        if (c != '\n') {
            if (m_partial.size() < kMaxLine)
                m_partial.append(c);
            else
                m_overlong = true;
            continue;
        }
        if (m_overlong)
            std::fprintf(stderr, "rv42-sim: a line longer than %d characters is not a command\n", int(kMaxLine));
        else
            run(QString::fromLocal8Bit(m_partial));
        m_partial.clear();
        m_overlong = false;
    }
}

} // namespace sim
