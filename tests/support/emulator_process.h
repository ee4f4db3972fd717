#pragma once
// Starts a private firebase-emulator for one test (loopback, free port) and
// talks to its emulator-only endpoints over real HTTP.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>
#include <nlohmann/json.hpp>

namespace vantrel::test {

class EmulatorProcess {
public:
    // Extra command-line arguments, e.g. {"--project", "p1", "--trust-key", path}.
    explicit EmulatorProcess(QStringList extraArgs = {});
    ~EmulatorProcess(); // stops the emulator (SIGTERM, then waits)

    EmulatorProcess(const EmulatorProcess&) = delete;
    EmulatorProcess& operator=(const EmulatorProcess&) = delete;

    // Starts VANTREL_EMULATOR_PATH with --port 0 and waits for its ready line.
    bool start(int timeoutMs = 10000);

    QString host() const;
    quint16 port() const;
    QString baseUrl() const; // "http://127.0.0.1:54321"
    QString hostPort() const; // "127.0.0.1:54321", the form of FIRESTORE_EMULATOR_HOST

    // Emulator-only aids (blocking).
    nlohmann::ordered_json requestLog(); // the "requests" array
    void clearRequestLog();
    void injectFault(const nlohmann::ordered_json& fault);
    void clearFaults();

    // One blocking request to the emulator: method, path (with query), body.
    // Gives the HTTP status (0 when no reply) and fills `replyBody`.
    int request(const QByteArray& method, const QString& pathAndQuery, const QByteArray& body,
        QByteArray* replyBody = nullptr, const QByteArray& contentType = "application/json",
        const QByteArray& authorization = "Bearer owner");

private:
    QStringList extraArgs_;
    std::unique_ptr<QProcess> process_;
    QString host_;
    quint16 port_ = 0;
};

} // namespace vantrel::test
