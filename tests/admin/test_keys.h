#pragma once
// RSA keys made at test time, and service-account key files for the emulator.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace vantrel::test {

// `key` as PKCS #8 PEM; frees the key.
inline QString privateKeyPem(EVP_PKEY* key)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    QString pem = QString::fromLatin1(data, int(len));
    BIO_free(bio);
    EVP_PKEY_free(key);
    return pem;
}

// A fresh 2048-bit RSA private key as PKCS #8 PEM.
inline QString generatePrivateKeyPem()
{
    return privateKeyPem(EVP_RSA_gen(2048));
}

// Text armoured like a PKCS #8 private key around `body`, which is no key
// (for the refusal of broken key files). The armour is put together here, so
// that no text that looks like a key stands in the sources.
inline std::string armouredJunk(const std::string& body, bool closed = true)
{
    const std::string label = std::string("PRIVATE") + " KEY-----\n";
    return "-----BEGIN " + label + body + (closed ? "-----END " + label : std::string());
}

// One key shared by the tests of a program (key generation is slow).
inline const QString& testPrivateKeyPem()
{
    static const QString pem = generatePrivateKeyPem();
    return pem;
}

inline nlohmann::ordered_json serviceAccountJson(
    const QString& projectId, const QString& clientEmail, const QString& privateKeyPem, const QString& tokenUri)
{
    nlohmann::ordered_json key = nlohmann::ordered_json::object();
    key["type"] = "service_account";
    key["project_id"] = projectId.toStdString();
    key["private_key_id"] = "test-key-1";
    key["private_key"] = privateKeyPem.toStdString();
    key["client_email"] = clientEmail.toStdString();
    key["client_id"] = "123456789012345678901";
    key["auth_uri"] = "https://accounts.google.com/o/oauth2/auth";
    key["token_uri"] = tokenUri.toStdString();
    return key;
}

// Writes the key file into `dir`; gives its path.
inline QString writeServiceAccountFile(
    const QString& dir, const nlohmann::ordered_json& key, const QString& name = QStringLiteral("service-account.json"))
{
    const QString path = QDir(dir).filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(QByteArray::fromStdString(key.dump(2)));
    file.close();
    return path;
}

} // namespace vantrel::test
