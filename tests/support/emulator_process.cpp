#include "emulator_process.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <stdexcept>

namespace vantrel::test {

EmulatorProcess::EmulatorProcess(QStringList extraArgs) : extraArgs_(std::move(extraArgs))
{ }

EmulatorProcess::~EmulatorProcess()
{
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(5000)) {
            process_->kill();
            process_->waitForFinished(2000);
        }
    }
}

bool EmulatorProcess::start(int timeoutMs)
{
#ifndef VANTREL_EMULATOR_PATH
    Q_UNUSED(timeoutMs);
    return false;
#else
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args{"--port", "0"};
    args += extraArgs_;
    process_->start(QStringLiteral(VANTREL_EMULATOR_PATH), args);
    if (!process_->waitForStarted(timeoutMs)) return false;
    QElapsedTimer timer;
    timer.start();
    QByteArray pending;
    while (timer.elapsed() < timeoutMs) {
        if (!process_->canReadLine() && !process_->waitForReadyRead(100)) {
            if (process_->state() == QProcess::NotRunning) return false;
            continue;
        }
        while (process_->canReadLine()) {
            const QByteArray line = process_->readLine().trimmed();
            if (!line.startsWith("ready ")) continue;
            const QUrl url(QString::fromUtf8(line.mid(6)));
            if (!url.isValid() || url.port() <= 0) return false;
            host_ = url.host();
            port_ = static_cast<quint16>(url.port());
            return true;
        }
    }
    return false;
#endif
}

QString EmulatorProcess::host() const
{
    return host_;
}
quint16 EmulatorProcess::port() const
{
    return port_;
}
QString EmulatorProcess::baseUrl() const
{
    return QStringLiteral("http://%1:%2").arg(host_).arg(port_);
}
QString EmulatorProcess::hostPort() const
{
    return QStringLiteral("%1:%2").arg(host_).arg(port_);
}

int EmulatorProcess::request(const QByteArray& method, const QString& pathAndQuery, const QByteArray& body,
    QByteArray* replyBody, const QByteArray& contentType, const QByteArray& authorization)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(baseUrl() + pathAndQuery));
    if (!contentType.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    if (!authorization.isEmpty()) request.setRawHeader("Authorization", authorization);
    request.setTransferTimeout(30000);
    QNetworkReply* reply = manager.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (replyBody) *replyBody = reply->readAll();
    reply->deleteLater();
    return status;
}

nlohmann::ordered_json EmulatorProcess::requestLog()
{
    QByteArray body;
    const int status = request("GET", QStringLiteral("/emulator/v1/requests"), {}, &body, {});
    if (status != 200)
        throw std::runtime_error("reading the emulator's request log failed with status " + std::to_string(status));
    auto reply = nlohmann::ordered_json::parse(body.toStdString());
    return reply.value("requests", nlohmann::ordered_json::array());
}

void EmulatorProcess::clearRequestLog()
{
    request("DELETE", QStringLiteral("/emulator/v1/requests"), {}, nullptr, {});
}

void EmulatorProcess::injectFault(const nlohmann::ordered_json& fault)
{
    QByteArray reply;
    const int status
        = request("POST", QStringLiteral("/emulator/v1/faults"), QByteArray::fromStdString(fault.dump()), &reply);
    if (status != 200) throw std::runtime_error("the emulator refused the fault: " + reply.toStdString());
}

void EmulatorProcess::clearFaults()
{
    request("DELETE", QStringLiteral("/emulator/v1/faults"), {}, nullptr, {});
}

} // namespace vantrel::test
