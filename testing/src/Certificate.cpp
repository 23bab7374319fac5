// A self-signed certificate for HTTPS tests: valid for 127.0.0.1, ::1 and localhost, and usable
// as its own trust anchor (a client trusts the certificate file as its CA file).
#include <cstdio>
#include <jellyfin_sim/FakeJellyfin.h>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace jellyfin_sim
{

namespace
{

// Builds one extension from OpenSSL config text such as "critical,CA:TRUE" and appends it to the
// end of the extension list (position -1). The certificate is passed as both issuer and subject,
// so the "hash" key identifier is computed from its own public key, which must already be set.
bool AddExtension(X509* cert, int nid, const char* value)
{
  X509V3_CTX ctx;
  // With no config database, a value string cannot refer to named config sections; it must be
  // complete inline text.
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext)
    return false;
  // The local extension is freed whether adding it succeeded or not.
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

} // namespace

// Generates a P-256 key and a certificate signed by that same key, then writes both as PEM files,
// the certificate first. At the first failing step it returns false and puts a short message in
// *error when error is non-null. A failure while writing the key can leave the certificate file
// already written.
bool WriteSelfSignedCertificate(const std::string& certFile, const std::string& keyFile,
                                std::string* error)
{
  auto fail = [&](const char* message)
  {
    if (error)
      *error = message;
    return false;
  };
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!key)
    return fail("cannot generate a key");
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  if (!cert)
    return fail("cannot create a certificate");
  // Version value 2 means X.509 v3, which is required for the extensions added below.
  X509_set_version(cert.get(), 2);
  // Two certificates made within the same second get the same serial number.
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(std::time(nullptr)));
  // Validity starts one day (86400 s) before now and ends about ten years later; leap days are not
  // counted.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400L);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 86400);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Zelto Test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // The issuer equals the subject, so the certificate is self-issued.
  X509_set_issuer_name(cert.get(), name);
  if (!AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign") ||
      !AddExtension(cert.get(), NID_ext_key_usage, "serverAuth") ||
      !AddExtension(cert.get(), NID_subject_key_identifier, "hash") ||
      !AddExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost"))
    return fail("cannot add certificate extensions");
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
    return fail("cannot sign the certificate");

  FILE* out = std::fopen(certFile.c_str(), "wb");
  if (!out)
    return fail("cannot write the certificate file");
  bool ok = PEM_write_X509(out, cert.get()) == 1;
  std::fclose(out);
  if (!ok)
    return fail("cannot write the certificate file");
  out = std::fopen(keyFile.c_str(), "wb");
  if (!out)
    return fail("cannot write the key file");
  // The key is written without a cipher or passphrase, so a test server can load it unattended.
  ok = PEM_write_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(out);
  if (!ok)
    return fail("cannot write the key file");
  return true;
}

} // namespace jellyfin_sim
