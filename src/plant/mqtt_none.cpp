// The MQTT client of a build without libmosquitto: it starts nothing, and says so.
#include "mqtt.h"

namespace plant::mqtt {

Client::Client() = default;
Client::~Client() = default;

bool Client::start(const Settings &, QString *why)
{
    *why = QStringLiteral("this build has no MQTT client (libmosquitto was not found when it was built)");
    return false;
}

bool Client::waitFirstAnswer(int) { return false; }
void Client::setRetained(const QString &, const QByteArray &) {}
void Client::sendEvent(const QString &, QJsonObject, bool) {}
QVector<Report> Client::takeReports() { return {}; }
bool Client::connected() const { return false; }
qint64 Client::lastSeq() const { return 0; }
int Client::waiting() const { return 0; }
void Client::stop(int) {}
bool Report::nameMismatch() const { return false; }
bool Report::unknownIssuer() const { return false; }

} // namespace plant::mqtt
