// Object identifiers: the ZEPASNOID::VALUE_... arc tables and the one
// immutable name table built from the same list.
//
//   ZEPASNOID::VALUE_CommonName            const uint32_t[4] {2, 5, 4, 3}
//   oid.set_value(ZEPASNOID::VALUE_CommonName, 4);   // the caller gives the count
//   oid.is_equal(ZEPASNOID::VALUE_CommonName, 4);
//   ZEPASNOID_ARCS(VALUE_CommonName)       the count (4), for the caller's own use
//
// Name table: every identifier below has one registered name. Look-ups go
// both ways (arcs or encoded contents to the entry, name or dotted text to
// the entry); names compare without regard to case. ZEPASNObjectID::display
// gives the dotted text, display_name the registered name (82313236 when the
// identifier is not in the table).
//
// The library's own algorithm and blob identifiers are 12 arcs under its
// private arc, ZEPASNOID::PRIVATE_ARC (1.3.6.1.4.1.32473.90.1.1). That arc
// sits below 32473, the enterprise number IANA reserves for documentation,
// until the library has a registered number; files the library writes carry
// these identifiers, so moving the arc changes what it reads and writes.
#ifndef ZEPASNOID_H
#define ZEPASNOID_H

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "zepqaxapi.h"

class ZEPASNObjectID;

// X(constant, registered name, arcs...)
#define ZEPASNOID_LIST(X)                                                                      \
    /* X.520 attribute types */                                                                \
    X(ObjectClass, "objectClass", 2, 5, 4, 0)                                                  \
    X(CommonName, "commonName", 2, 5, 4, 3)                                                    \
    X(Surname, "surname", 2, 5, 4, 4)                                                          \
    X(SerialNumber, "serialNumber", 2, 5, 4, 5)                                                \
    X(CountryName, "countryName", 2, 5, 4, 6)                                                  \
    X(LocalityName, "localityName", 2, 5, 4, 7)                                                \
    X(StateOrProvinceName, "stateOrProvinceName", 2, 5, 4, 8)                                  \
    X(StreetAddress, "streetAddress", 2, 5, 4, 9)                                              \
    X(OrganizationName, "organizationName", 2, 5, 4, 10)                                       \
    X(OrganizationUnitName, "organizationalUnitName", 2, 5, 4, 11)                             \
    X(Title, "title", 2, 5, 4, 12)                                                             \
    X(Description, "description", 2, 5, 4, 13)                                                \
    X(BusinessCategory, "businessCategory", 2, 5, 4, 15)                                       \
    X(PostalAddress, "postalAddress", 2, 5, 4, 16)                                             \
    X(PostalCode, "postalCode", 2, 5, 4, 17)                                                   \
    X(PostOfficeBox, "postOfficeBox", 2, 5, 4, 18)                                             \
    X(TelephoneNumber, "telephoneNumber", 2, 5, 4, 20)                                         \
    X(Name, "name", 2, 5, 4, 41)                                                               \
    X(GivenName, "givenName", 2, 5, 4, 42)                                                     \
    X(Initials, "initials", 2, 5, 4, 43)                                                       \
    X(GenerationQualifier, "generationQualifier", 2, 5, 4, 44)                                 \
    X(UniqueIdentifier, "x500UniqueIdentifier", 2, 5, 4, 45)                                   \
    X(DnQualifier, "dnQualifier", 2, 5, 4, 46)                                                 \
    X(Pseudonym, "pseudonym", 2, 5, 4, 65)                                                     \
    X(OrganizationIdentifier, "organizationIdentifier", 2, 5, 4, 97)                           \
    X(UserID, "userId", 0, 9, 2342, 19200300, 100, 1, 1)                                       \
    X(DomainComponent, "domainComponent", 0, 9, 2342, 19200300, 100, 1, 25)                    \
    /* PKCS #9 */                                                                              \
    X(EmailAddress, "emailAddress", 1, 2, 840, 113549, 1, 9, 1)                                \
    X(UnstructuredName, "unstructuredName", 1, 2, 840, 113549, 1, 9, 2)                        \
    X(PKCS9ContentType, "contentType", 1, 2, 840, 113549, 1, 9, 3)                             \
    X(PKCS9MessageDigest, "messageDigest", 1, 2, 840, 113549, 1, 9, 4)                         \
    X(PKCS9SigningTime, "signingTime", 1, 2, 840, 113549, 1, 9, 5)                             \
    X(PKCS9Countersignature, "countersignature", 1, 2, 840, 113549, 1, 9, 6)                   \
    X(ChallengePassword, "challengePassword", 1, 2, 840, 113549, 1, 9, 7)                      \
    X(UnstructuredAddress, "unstructuredAddress", 1, 2, 840, 113549, 1, 9, 8)                  \
    X(PKCS9extensionReq, "extensionRequest", 1, 2, 840, 113549, 1, 9, 14)                      \
    X(SMIMECapabilities, "smimeCapabilities", 1, 2, 840, 113549, 1, 9, 15)                     \
    X(FriendlyName, "friendlyName", 1, 2, 840, 113549, 1, 9, 20)                               \
    X(LocalKeyID, "localKeyID", 1, 2, 840, 113549, 1, 9, 21)                                   \
    X(X509CertificateType, "x509Certificate", 1, 2, 840, 113549, 1, 9, 22, 1)                  \
    X(X509CRLType, "x509Crl", 1, 2, 840, 113549, 1, 9, 23, 1)                                  \
    /* PKCS #1 */                                                                              \
    X(RSAEncryption, "rsaEncryption", 1, 2, 840, 113549, 1, 1, 1)                              \
    X(MD2WithRSASignature, "md2WithRSAEncryption", 1, 2, 840, 113549, 1, 1, 2)                 \
    X(MD5WithRSASignature, "md5WithRSAEncryption", 1, 2, 840, 113549, 1, 1, 4)                 \
    X(SHA1WithRSASignature, "sha1WithRSAEncryption", 1, 2, 840, 113549, 1, 1, 5)               \
    X(RSAESOAEP, "rsaesOaep", 1, 2, 840, 113549, 1, 1, 7)                                      \
    X(MGF1, "mgf1", 1, 2, 840, 113549, 1, 1, 8)                                                \
    X(PSpecified, "pSpecified", 1, 2, 840, 113549, 1, 1, 9)                                    \
    X(RSASSAPSSSignature, "rsassaPss", 1, 2, 840, 113549, 1, 1, 10)                            \
    X(SHA256WithRSASignature, "sha256WithRSAEncryption", 1, 2, 840, 113549, 1, 1, 11)          \
    X(SHA384WithRSASignature, "sha384WithRSAEncryption", 1, 2, 840, 113549, 1, 1, 12)          \
    X(SHA512WithRSASignature, "sha512WithRSAEncryption", 1, 2, 840, 113549, 1, 1, 13)          \
    X(SHA224WithRSASignature, "sha224WithRSAEncryption", 1, 2, 840, 113549, 1, 1, 14)          \
    X(SHA3_224WithRSASignature, "sha3-224WithRSAEncryption", 2, 16, 840, 1, 101, 3, 4, 3, 13)  \
    X(SHA3_256WithRSASignature, "sha3-256WithRSAEncryption", 2, 16, 840, 1, 101, 3, 4, 3, 14)  \
    X(SHA3_384WithRSASignature, "sha3-384WithRSAEncryption", 2, 16, 840, 1, 101, 3, 4, 3, 15)  \
    X(SHA3_512WithRSASignature, "sha3-512WithRSAEncryption", 2, 16, 840, 1, 101, 3, 4, 3, 16)  \
    /* DSA */                                                                                  \
    X(DSA, "dsa", 1, 2, 840, 10040, 4, 1)                                                      \
    X(SHA1WithDSASignature, "dsaWithSHA1", 1, 2, 840, 10040, 4, 3)                             \
    X(SHA224WithDSASignature, "dsaWithSHA224", 2, 16, 840, 1, 101, 3, 4, 3, 1)                 \
    X(SHA256WithDSASignature, "dsaWithSHA256", 2, 16, 840, 1, 101, 3, 4, 3, 2)                 \
    X(SHA384WithDSASignature, "dsaWithSHA384", 2, 16, 840, 1, 101, 3, 4, 3, 3)                 \
    X(SHA512WithDSASignature, "dsaWithSHA512", 2, 16, 840, 1, 101, 3, 4, 3, 4)                 \
    /* Elliptic curves */                                                                      \
    X(EC_ecPublicKey, "ecPublicKey", 1, 2, 840, 10045, 2, 1)                                   \
    X(EC_ecdsa_with_SHA1, "ecdsa-with-SHA1", 1, 2, 840, 10045, 4, 1)                           \
    X(EC_ecdsa_with_SHA224, "ecdsa-with-SHA224", 1, 2, 840, 10045, 4, 3, 1)                    \
    X(EC_ecdsa_with_SHA256, "ecdsa-with-SHA256", 1, 2, 840, 10045, 4, 3, 2)                    \
    X(EC_ecdsa_with_SHA384, "ecdsa-with-SHA384", 1, 2, 840, 10045, 4, 3, 3)                    \
    X(EC_ecdsa_with_SHA512, "ecdsa-with-SHA512", 1, 2, 840, 10045, 4, 3, 4)                    \
    X(EC_ecdsa_with_SHA3_224, "ecdsa-with-SHA3-224", 2, 16, 840, 1, 101, 3, 4, 3, 9)           \
    X(EC_ecdsa_with_SHA3_256, "ecdsa-with-SHA3-256", 2, 16, 840, 1, 101, 3, 4, 3, 10)          \
    X(EC_ecdsa_with_SHA3_384, "ecdsa-with-SHA3-384", 2, 16, 840, 1, 101, 3, 4, 3, 11)          \
    X(EC_ecdsa_with_SHA3_512, "ecdsa-with-SHA3-512", 2, 16, 840, 1, 101, 3, 4, 3, 12)          \
    X(EC_prime256v1, "prime256v1", 1, 2, 840, 10045, 3, 1, 7)                                  \
    X(EC_secp224r1, "secp224r1", 1, 3, 132, 0, 33)                                             \
    X(EC_secp384r1, "secp384r1", 1, 3, 132, 0, 34)                                             \
    X(EC_secp521r1, "secp521r1", 1, 3, 132, 0, 35)                                             \
    X(EC_secp256k1, "secp256k1", 1, 3, 132, 0, 10)                                             \
    X(X25519, "X25519", 1, 3, 101, 110)                                                        \
    X(X448, "X448", 1, 3, 101, 111)                                                            \
    X(Ed25519, "Ed25519", 1, 3, 101, 112)                                                      \
    X(Ed448, "Ed448", 1, 3, 101, 113)                                                          \
    /* Diffie-Hellman */                                                                       \
    X(DHPublicNumber, "dhpublicnumber", 1, 2, 840, 10046, 2, 1)                                \
    X(PKCS3DHKeyAgreement, "dhKeyAgreement", 1, 2, 840, 113549, 1, 3, 1)                       \
    /* Post-quantum (NIST) */                                                                  \
    X(ML_DSA_44, "id-ml-dsa-44", 2, 16, 840, 1, 101, 3, 4, 3, 17)                              \
    X(ML_DSA_65, "id-ml-dsa-65", 2, 16, 840, 1, 101, 3, 4, 3, 18)                              \
    X(ML_DSA_87, "id-ml-dsa-87", 2, 16, 840, 1, 101, 3, 4, 3, 19)                              \
    X(ML_KEM_512, "id-alg-ml-kem-512", 2, 16, 840, 1, 101, 3, 4, 4, 1)                         \
    X(ML_KEM_768, "id-alg-ml-kem-768", 2, 16, 840, 1, 101, 3, 4, 4, 2)                         \
    X(ML_KEM_1024, "id-alg-ml-kem-1024", 2, 16, 840, 1, 101, 3, 4, 4, 3)                       \
    /* Digests and MACs */                                                                     \
    X(MD2DigestAlgorithm, "md2", 1, 2, 840, 113549, 2, 2)                                      \
    X(MD5DigestAlgorithm, "md5", 1, 2, 840, 113549, 2, 5)                                      \
    X(SHA1DigestAlgorithm, "sha1", 1, 3, 14, 3, 2, 26)                                         \
    X(SHA256DigestAlgorithm, "sha256", 2, 16, 840, 1, 101, 3, 4, 2, 1)                         \
    X(SHA384DigestAlgorithm, "sha384", 2, 16, 840, 1, 101, 3, 4, 2, 2)                         \
    X(SHA512DigestAlgorithm, "sha512", 2, 16, 840, 1, 101, 3, 4, 2, 3)                         \
    X(SHA224DigestAlgorithm, "sha224", 2, 16, 840, 1, 101, 3, 4, 2, 4)                         \
    X(SHA512_224DigestAlgorithm, "sha512-224", 2, 16, 840, 1, 101, 3, 4, 2, 5)                 \
    X(SHA512_256DigestAlgorithm, "sha512-256", 2, 16, 840, 1, 101, 3, 4, 2, 6)                 \
    X(SHA3_224DigestAlgorithm, "sha3-224", 2, 16, 840, 1, 101, 3, 4, 2, 7)                     \
    X(SHA3_256DigestAlgorithm, "sha3-256", 2, 16, 840, 1, 101, 3, 4, 2, 8)                     \
    X(SHA3_384DigestAlgorithm, "sha3-384", 2, 16, 840, 1, 101, 3, 4, 2, 9)                     \
    X(SHA3_512DigestAlgorithm, "sha3-512", 2, 16, 840, 1, 101, 3, 4, 2, 10)                    \
    X(SHAKE128, "shake128", 2, 16, 840, 1, 101, 3, 4, 2, 11)                                   \
    X(SHAKE256, "shake256", 2, 16, 840, 1, 101, 3, 4, 2, 12)                                   \
    X(HMACWithSHA1, "hmacWithSHA1", 1, 2, 840, 113549, 2, 7)                                   \
    X(HMACWithSHA224, "hmacWithSHA224", 1, 2, 840, 113549, 2, 8)                               \
    X(HMACWithSHA256, "hmacWithSHA256", 1, 2, 840, 113549, 2, 9)                               \
    X(HMACWithSHA384, "hmacWithSHA384", 1, 2, 840, 113549, 2, 10)                              \
    X(HMACWithSHA512, "hmacWithSHA512", 1, 2, 840, 113549, 2, 11)                              \
    /* Password-based encryption (PKCS #5, PKCS #12) */                                        \
    X(PBEWithMD2AndDES_CBC, "pbeWithMD2AndDES-CBC", 1, 2, 840, 113549, 1, 5, 1)                \
    X(PBEWithMD5AndDES_CBC, "pbeWithMD5AndDES-CBC", 1, 2, 840, 113549, 1, 5, 3)                \
    X(PBEWithMD2AndRC2_CBC, "pbeWithMD2AndRC2-CBC", 1, 2, 840, 113549, 1, 5, 4)                \
    X(PBEWithMD5AndRC2_CBC, "pbeWithMD5AndRC2-CBC", 1, 2, 840, 113549, 1, 5, 6)                \
    X(PBEWithSHA1AndDES_CBC, "pbeWithSHA1AndDES-CBC", 1, 2, 840, 113549, 1, 5, 10)             \
    X(PBEWithSHA1AndRC2_CBC, "pbeWithSHA1AndRC2-CBC", 1, 2, 840, 113549, 1, 5, 11)             \
    X(PBKDF2, "pbkdf2", 1, 2, 840, 113549, 1, 5, 12)                                           \
    X(PBES2, "pbes2", 1, 2, 840, 113549, 1, 5, 13)                                             \
    X(PBMAC1, "pbmac1", 1, 2, 840, 113549, 1, 5, 14)                                           \
    X(PKCS12PBEWithSHA1And128BitRC4, "pbeWithSHAAnd128BitRC4", 1, 2, 840, 113549, 1, 12, 1, 1) \
    X(PKCS12PBEWithSHA1And40BitRC4, "pbeWithSHAAnd40BitRC4", 1, 2, 840, 113549, 1, 12, 1, 2)   \
    X(PKCS12PBEWithSHA1And3KeyTripleDES_CBC, "pbeWithSHAAnd3-KeyTripleDES-CBC", 1, 2, 840, 113549, 1, 12, 1, 3) \
    X(PKCS12PBEWithSHA1And2KeyTripleDES_CBC, "pbeWithSHAAnd2-KeyTripleDES-CBC", 1, 2, 840, 113549, 1, 12, 1, 4) \
    X(PKCS12PBEWithSHA1And128BitRC2_CBC, "pbeWithSHAAnd128BitRC2-CBC", 1, 2, 840, 113549, 1, 12, 1, 5) \
    X(PKCS12PBEWithSHA1And40BitRC2_CBC, "pbewithSHAAnd40BitRC2-CBC", 1, 2, 840, 113549, 1, 12, 1, 6) \
    X(PKCS12KeyBag, "keyBag", 1, 2, 840, 113549, 1, 12, 10, 1, 1)                              \
    X(PKCS12ShroudedKeyBag, "pkcs8ShroudedKeyBag", 1, 2, 840, 113549, 1, 12, 10, 1, 2)         \
    X(PKCS12CertBag, "certBag", 1, 2, 840, 113549, 1, 12, 10, 1, 3)                            \
    X(PKCS12CRLBag, "crlBag", 1, 2, 840, 113549, 1, 12, 10, 1, 4)                              \
    X(PKCS12SecretBag, "secretBag", 1, 2, 840, 113549, 1, 12, 10, 1, 5)                        \
    X(PKCS12SafeContentsBag, "safeContentsBag", 1, 2, 840, 113549, 1, 12, 10, 1, 6)            \
    /* Ciphers */                                                                              \
    X(DES_CBC, "desCBC", 1, 3, 14, 3, 2, 7)                                                    \
    X(DES_EDE3_CBC, "des-ede3-cbc", 1, 2, 840, 113549, 3, 7)                                   \
    X(RC2_CBC, "rc2CBC", 1, 2, 840, 113549, 3, 2)                                              \
    X(RC4, "rc4", 1, 2, 840, 113549, 3, 4)                                                     \
    X(AES128_CBC, "aes128-CBC", 2, 16, 840, 1, 101, 3, 4, 1, 2)                                \
    X(AES128_Wrap, "aes128-wrap", 2, 16, 840, 1, 101, 3, 4, 1, 5)                              \
    X(AES128_GCM, "aes128-GCM", 2, 16, 840, 1, 101, 3, 4, 1, 6)                                \
    X(AES192_CBC, "aes192-CBC", 2, 16, 840, 1, 101, 3, 4, 1, 22)                               \
    X(AES192_Wrap, "aes192-wrap", 2, 16, 840, 1, 101, 3, 4, 1, 25)                             \
    X(AES192_GCM, "aes192-GCM", 2, 16, 840, 1, 101, 3, 4, 1, 26)                               \
    X(AES256_CBC, "aes256-CBC", 2, 16, 840, 1, 101, 3, 4, 1, 42)                               \
    X(AES256_Wrap, "aes256-wrap", 2, 16, 840, 1, 101, 3, 4, 1, 45)                             \
    X(AES256_GCM, "aes256-GCM", 2, 16, 840, 1, 101, 3, 4, 1, 46)                               \
    /* PKCS #7 content types */                                                                \
    X(PKCS7DataID, "data", 1, 2, 840, 113549, 1, 7, 1)                                         \
    X(PKCS7SignedDataID, "signedData", 1, 2, 840, 113549, 1, 7, 2)                             \
    X(PKCS7EnvelopedDataID, "envelopedData", 1, 2, 840, 113549, 1, 7, 3)                       \
    X(PKCS7SignedAndEnvelopedDataID, "signedAndEnvelopedData", 1, 2, 840, 113549, 1, 7, 4)     \
    X(PKCS7DigestedDataID, "digestedData", 1, 2, 840, 113549, 1, 7, 5)                         \
    X(PKCS7EncryptedDataID, "encryptedData", 1, 2, 840, 113549, 1, 7, 6)                       \
    /* X.509 extensions */                                                                     \
    X(SubjectDirectoryAttributes, "subjectDirectoryAttributes", 2, 5, 29, 9)                   \
    X(SubjectKeyIdentifier, "subjectKeyIdentifier", 2, 5, 29, 14)                              \
    X(KeyUsage, "keyUsage", 2, 5, 29, 15)                                                      \
    X(PrivateKeyUsagePeriod, "privateKeyUsagePeriod", 2, 5, 29, 16)                            \
    X(SubjectAlternativeName, "subjectAltName", 2, 5, 29, 17)                                  \
    X(IssuerAlternativeName, "issuerAltName", 2, 5, 29, 18)                                    \
    X(BasicConstraints, "basicConstraints", 2, 5, 29, 19)                                      \
    X(CRLNumber, "cRLNumber", 2, 5, 29, 20)                                                    \
    X(CRLReason, "cRLReason", 2, 5, 29, 21)                                                    \
    X(HoldInstructionCode, "holdInstructionCode", 2, 5, 29, 23)                                \
    X(InvalidityDate, "invalidityDate", 2, 5, 29, 24)                                          \
    X(DeltaCRLIndicator, "deltaCRLIndicator", 2, 5, 29, 27)                                    \
    X(IssuingDistributionPoint, "issuingDistributionPoint", 2, 5, 29, 28)                      \
    X(CertificateIssuer, "certificateIssuer", 2, 5, 29, 29)                                    \
    X(NameConstraints, "nameConstraints", 2, 5, 29, 30)                                        \
    X(CRLDistributionPoints, "cRLDistributionPoints", 2, 5, 29, 31)                            \
    X(CertificatePolicies, "certificatePolicies", 2, 5, 29, 32)                                \
    X(CertificatePolicies_anyPolicy, "anyPolicy", 2, 5, 29, 32, 0)                             \
    X(PolicyMappings, "policyMappings", 2, 5, 29, 33)                                          \
    X(AuthorityKeyIdentifier, "authorityKeyIdentifier", 2, 5, 29, 35)                          \
    X(PolicyConstraints, "policyConstraints", 2, 5, 29, 36)                                    \
    X(ExtendedKeyUsage, "extKeyUsage", 2, 5, 29, 37)                                           \
    X(ExtendedKeyUsage_anyExtendedKeyUsage, "anyExtendedKeyUsage", 2, 5, 29, 37, 0)            \
    X(FreshestCRL, "freshestCRL", 2, 5, 29, 46)                                                \
    X(InhibitAnyPolicy, "inhibitAnyPolicy", 2, 5, 29, 54)                                      \
    X(AuthorityInfoAccess, "authorityInfoAccess", 1, 3, 6, 1, 5, 5, 7, 1, 1)                   \
    X(SubjectInfoAccess, "subjectInfoAccess", 1, 3, 6, 1, 5, 5, 7, 1, 11)                      \
    X(PolicyQualifier_CPS, "cps", 1, 3, 6, 1, 5, 5, 7, 2, 1)                                   \
    X(PolicyQualifier_UserNotice, "unotice", 1, 3, 6, 1, 5, 5, 7, 2, 2)                        \
    X(ExtendedKeyUsage_serverAuth, "serverAuth", 1, 3, 6, 1, 5, 5, 7, 3, 1)                    \
    X(ExtendedKeyUsage_clientAuth, "clientAuth", 1, 3, 6, 1, 5, 5, 7, 3, 2)                    \
    X(ExtendedKeyUsage_codeSigning, "codeSigning", 1, 3, 6, 1, 5, 5, 7, 3, 3)                  \
    X(ExtendedKeyUsage_emailProtection, "emailProtection", 1, 3, 6, 1, 5, 5, 7, 3, 4)          \
    X(ExtendedKeyUsage_IPsec_end_system, "ipsecEndSystem", 1, 3, 6, 1, 5, 5, 7, 3, 5)          \
    X(ExtendedKeyUsage_IPsec_tunnel, "ipsecTunnel", 1, 3, 6, 1, 5, 5, 7, 3, 6)                 \
    X(ExtendedKeyUsage_IPsec_user, "ipsecUser", 1, 3, 6, 1, 5, 5, 7, 3, 7)                     \
    X(ExtendedKeyUsage_timeStamping, "timeStamping", 1, 3, 6, 1, 5, 5, 7, 3, 8)                \
    X(ExtendedKeyUsage_ocspSigning, "OCSPSigning", 1, 3, 6, 1, 5, 5, 7, 3, 9)                  \
    X(ExtendedKeyUsage_iKEIntermediate, "iKEIntermediate", 1, 3, 6, 1, 5, 5, 8, 2, 2)          \
    X(AccessMethod_OCSP, "ocsp", 1, 3, 6, 1, 5, 5, 7, 48, 1)                                   \
    X(AccessMethod_CAIssuers, "caIssuers", 1, 3, 6, 1, 5, 5, 7, 48, 2)                         \
    X(NetscapeCertType, "nsCertType", 2, 16, 840, 1, 113730, 1, 1)                             \
    X(NetscapeComment, "nsComment", 2, 16, 840, 1, 113730, 1, 13)                              \
    X(SSLStepUpApproval, "nsSGC", 2, 16, 840, 1, 113730, 4, 1)                                 \
    /* The library's own identifiers (12 arcs under its private arc, PRIVATE_ARC) */           \
    X(ZEP_EncryptedSymmetricKey, "zepEncryptedSymmetricKey", 1, 3, 6, 1, 4, 1, 32473, 90, 1, 1, 1, 1) \
    X(ZEP_DSAParms, "zepDSAParameters", 1, 3, 6, 1, 4, 1, 32473, 90, 1, 1, 1, 2)               \
    X(ZEP_DiffieHellmanParms, "zepDHParameters", 1, 3, 6, 1, 4, 1, 32473, 90, 1, 1, 1, 3)      \
    X(DiffieHellman, "zepDiffieHellman", 1, 3, 6, 1, 4, 1, 32473, 90, 1, 1, 2, 1)              \
    X(ZEP_Kyber, "zepKyber", 1, 3, 6, 1, 4, 1, 32473, 90, 1, 1, 2, 2)                          \
    X(ZEP_Dilithium_with_SHA256, "zepDilithiumWithSHA256", 1, 3, 6, 1, 4, 1, 32473, 90, 1, 1, 2, 3) \
    X(ZEP_Dilithium_with_SHA384, "zepDilithiumWithSHA384", 1, 3, 6, 1, 4, 1, 32473, 90, 1, 1, 2, 4) \
    X(ZEP_Dilithium_with_SHA512, "zepDilithiumWithSHA512", 1, 3, 6, 1, 4, 1, 32473, 90, 1, 1, 2, 5)

namespace ZEPASNOID {

#define ZEPASNOID_DECLARE(name, text, ...) inline constexpr uint32_t VALUE_##name[] = {__VA_ARGS__};
ZEPASNOID_LIST(ZEPASNOID_DECLARE)
#undef ZEPASNOID_DECLARE

inline constexpr uint32_t PRIVATE_ARC[] = {1, 3, 6, 1, 4, 1, 32473, 90, 1, 1};

// Number of arcs of a VALUE_ table.
#define ZEPASNOID_ARCS(table) (std::size(ZEPASNOID::table))

struct ZEPQAX_API Entry {
    const uint32_t* arcs;
    uint32_t count;
    const char* name;      // registered name
    const char* constant;  // the VALUE_ constant's suffix ("CommonName")
};

// The whole table, in declaration order.
ZEPQAX_API const Entry* entries(size_t* count);
// Look-ups; null when the identifier is not in the table.
ZEPQAX_API const Entry* find(const uint32_t* arcs, size_t count);
ZEPQAX_API const Entry* findByContents(const unsigned char* contents, size_t length);
// By registered name (case ignored) or by dotted text.
ZEPQAX_API const Entry* findByName(const char* name);
// The entry's dotted text ("2.5.4.3").
ZEPQAX_API const char* dotted(const Entry& entry);

// A registered name or dotted text to arcs ("arc form"); false when the name
// is unknown and the text is not a valid dotted identifier.
ZEPQAX_API bool string2oid(const char* text, std::vector<uint32_t>& arcs);
// The same into an OBJECT IDENTIFIER ("object form"); 0 or an error number
// (ZEPASN_ERR_NOT_FOUND for an unknown name).
ZEPQAX_API int string2oid(const char* text, ZEPASNObjectID& oid);

}  // namespace ZEPASNOID

#endif
