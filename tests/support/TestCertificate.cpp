#include "support/TestCertificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace testing_support {

namespace {

void Require(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + what);
}

// Issuer and subject context are both the certificate itself, as it is self-signed; the "hash"
// subject key identifier is computed from the public key, so the key must be set before this is
// called. X509_add_ext keeps its own copy, so the local extension is freed either way.
void AddExtension(X509* certificate, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    Require(extension != nullptr, value);
    const int added = X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
    Require(added == 1, value);
}

} // namespace

TestCertificate::TestCertificate()
{
    m_key = EVP_EC_gen("P-256");
    Require(m_key != nullptr, "key");
    m_certificate = X509_new();
    Require(m_certificate != nullptr, "certificate");
    X509* c = m_certificate;
    Require(X509_set_version(c, X509_VERSION_3) == 1, "version");
    Require(ASN1_INTEGER_set(X509_get_serialNumber(c), 1) == 1, "serial");
    // A day either side: clocks of test machines are not always right.
    Require(X509_gmtime_adj(X509_getm_notBefore(c), -24L * 3600) != nullptr, "not before");
    Require(X509_gmtime_adj(X509_getm_notAfter(c), 24L * 3600) != nullptr, "not after");
    X509_NAME* name = X509_get_subject_name(c);
    Require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                                       -1, -1, 0) == 1,
            "name");
    // Using the subject as issuer makes the certificate its own authority.
    Require(X509_set_issuer_name(c, name) == 1, "issuer");
    Require(X509_set_pubkey(c, m_key) == 1, "public key");
    // CA:TRUE with keyCertSign lets a client accept this certificate as the root that signed
    // itself.
    AddExtension(c, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(c, NID_key_usage, "critical,digitalSignature,keyCertSign");
    AddExtension(c, NID_ext_key_usage, "serverAuth");
    AddExtension(c, NID_subject_alt_name, "IP:127.0.0.1");
    AddExtension(c, NID_subject_key_identifier, "hash");
    Require(X509_sign(c, m_key, EVP_sha256()) > 0, "signature");
}

TestCertificate::~TestCertificate()
{
    X509_free(m_certificate);
    EVP_PKEY_free(m_key);
}

void TestCertificate::WritePem(const std::filesystem::path& path) const
{
    FILE* file = std::fopen(path.c_str(), "w");
    Require(file != nullptr, "CA file");
    const bool written = PEM_write_X509(file, m_certificate) == 1;
    // fclose is checked too, because buffered PEM text may only reach the file when it is closed.
    Require(std::fclose(file) == 0 && written, "CA file");
}

} // namespace testing_support
