#include "mqtt.h"

#include <QFile>
#include <QFileInfo>

namespace plant::mqtt {

namespace {

constexpr qint64 MaxCredentialsBytes = 4096;

} // namespace

std::optional<Credentials> readCredentials(const QString &path, CredentialsFault *fault)
{
    *fault = {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fault->kind = CredentialsFault::Unreadable;
        fault->detail = file.errorString();
        return std::nullopt;
    }
#ifdef Q_OS_UNIX
    const QFileDevice::Permissions open = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QFileDevice::Permissions p = QFileInfo(path).permissions();
    if (p & open) {
        fault->kind = CredentialsFault::TooOpen;
        const auto bits = [&p](QFileDevice::Permission r, QFileDevice::Permission w, QFileDevice::Permission x) {
            return (p & r ? 4 : 0) | (p & w ? 2 : 0) | (p & x ? 1 : 0);
        };
        fault->mode = bits(QFileDevice::ReadOwner, QFileDevice::WriteOwner, QFileDevice::ExeOwner) * 64
                    + bits(QFileDevice::ReadGroup, QFileDevice::WriteGroup, QFileDevice::ExeGroup) * 8
                    + bits(QFileDevice::ReadOther, QFileDevice::WriteOther, QFileDevice::ExeOther);
        return std::nullopt;
    }
#endif
    const QByteArray bytes = file.read(MaxCredentialsBytes + 1);
    if (bytes.size() > MaxCredentialsBytes) {
        fault->kind = CredentialsFault::TooLarge;
        return std::nullopt;
    }
    QList<QByteArray> lines = bytes.split('\n');
    for (QByteArray &l : lines)
        if (l.endsWith('\r'))
            l.chop(1);
    Credentials c;
    c.user = QString::fromUtf8(lines.value(0));
    c.password = QString::fromUtf8(lines.value(1));
    if (c.user.isEmpty()) {
        fault->kind = CredentialsFault::NoUser;
        return std::nullopt;
    }
    return c;
}

} // namespace plant::mqtt
