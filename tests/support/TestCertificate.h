// A throwaway certificate for a test's HTTPS server on 127.0.0.1: a fresh
// P-256 key and a self-signed certificate for the address, made when the
// test runs. The certificate is its own authority: a client that is told
// to trust it (a CA file) accepts the server, any other client refuses it.
#pragma once

#include <filesystem>
#include <memory>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace testing_support {

class TestCertificate {
public:
    TestCertificate();
    ~TestCertificate();
    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;

    X509* Certificate() const { return m_certificate; }
    EVP_PKEY* Key() const { return m_key; }
    // Writes the certificate (PEM) to path: the CA file a client trusts.
    void WritePem(const std::filesystem::path& path) const;

private:
    X509* m_certificate = nullptr;
    EVP_PKEY* m_key = nullptr;
};

} // namespace testing_support
