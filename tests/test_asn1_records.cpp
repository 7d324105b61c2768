// Record classes: algorithm parameters, extension values, PKCS #7 content,
// requests and attributes, private keys and revocation lists, key-database
// records.
#include <gtest/gtest.h>

#include "asn1support.h"
#include "asnrecords.h"

using zepkmtest::decodeInto;
using zepkmtest::encodeOf;
using zepkmtest::hex;
using zepkmtest::OpenSSLFixtures;
using zepkmtest::unhex;

namespace {

// An AlgorithmIdentifier holding only the object identifier, with no NULL for the parameters.
const std::string kSha1AlgId = "300706052B0E03021A";

// Turns spaced hex into the compact form that hex() returns, so expected values can be grouped by
// element and still compare as strings.
std::string H(const char* spaced) { return hex(unhex(spaced)); }

TEST(AlgorithmParameters, FreshPssParametersHoldSha1AndDefaults) {
    ZEPASNRSASSAPssParms pss(0);
    EXPECT_EQ(hex(encodeOf(pss.hashAlgorithm.value)), kSha1AlgId);
    // The second argument is the number of arcs in the identifier: 1.3.14.3.2.26 has 6, and MGF1
    // below has 7.
    EXPECT_TRUE(pss.hashAlgorithm.value.algorithm.is_equal(ZEPASNOID::VALUE_SHA1DigestAlgorithm, 6));
    EXPECT_TRUE(pss.maskGenAlgorithm.value.algorithm.is_equal(ZEPASNOID::VALUE_MGF1, 7));
    // The mask default carries a whole AlgorithmIdentifier for sha1.
    const unsigned char* p;
    size_t n;
    ASSERT_EQ(pss.maskGenAlgorithm.value.parameters.get_value(p, n), 0);
    EXPECT_EQ(hex(std::string(reinterpret_cast<const char*>(p), n)), kSha1AlgId);
    // The default is kept as encoded bytes. Its length octet 14 is 20: 11 octets for the MGF1
    // identifier plus 9 for the SHA-1 AlgorithmIdentifier.
    const ZEPASNCBuffer def = pss.maskGenAlgorithm.get_default_value();
    EXPECT_EQ(hex(std::string(reinterpret_cast<const char*>(def.get_data()), def.get_remaining())),
              "301406092A864886F70D010108" + kSha1AlgId);
    // Neither number has been set, so is_valid() is false, yet get_value() succeeds and returns
    // the default. Code that needs the effective value has to call get_value() and not test
    // is_valid() first.
    EXPECT_FALSE(pss.saltLength.value.is_valid());
    EXPECT_FALSE(pss.trailerField.value.is_valid());
    long salt = 0, trailer = 0;
    EXPECT_EQ(pss.saltLength.value.get_value(salt), 0);
    EXPECT_EQ(pss.trailerField.value.get_value(trailer), 0);
    EXPECT_EQ(salt, 20);
    EXPECT_EQ(trailer, 1);
    // DER leaves out members that equal their default, and here all four do, so an empty SEQUENCE
    // remains.
    EXPECT_EQ(hex(encodeOf(pss)), "3000");
    // Read back from 30 00, everything is at its default again.
    ZEPASNRSASSAPssParms back(0);
    ASSERT_EQ(decodeInto(back, unhex("3000")), 0);
    EXPECT_EQ(hex(encodeOf(back.hashAlgorithm.value)), kSha1AlgId);
    back.saltLength.value.get_value(salt);
    EXPECT_EQ(salt, 20);
}

TEST(AlgorithmParameters, PssParametersInAnAlgorithmIdentifier) {
    ZEPASNRSASSAPssParms pss(0);
    // Only the salt length differs from its default, so the parameters shrink to 3005 A203 020120:
    // a SEQUENCE with the single member [2] holding 32.
    pss.saltLength.value.set_value(32L);
    ZEPASNAlgorithmID alg(0);
    ASSERT_EQ(alg.set_value(ZEPASNOID::VALUE_RSASSAPSSSignature, 7, &pss), 0);
    EXPECT_EQ(hex(encodeOf(alg)), "301206092A864886F70D01010A3005A203020120");
    ZEPASNRSASSAPssParms read(0);
    // The parameters are held as an untyped element, and the caller picks the record to decode
    // them into.
    ASSERT_EQ(alg.parameters.get_value(read), 0);
    long salt = 0;
    read.saltLength.value.get_value(salt);
    EXPECT_EQ(salt, 32);
}

// Diffie-Hellman parameters in the PKCS #3 and X9.42 forms: each read and
// written as it stands, neither read as the other.
TEST(AlgorithmParameters, DiffieHellmanInBothForms) {
    // The members are p = 23, g = 4 and q = 11, then an optional INTEGER j and an optional
    // SEQUENCE of validation parameters. The tag after q tells the two optional members apart, so
    // the second row, which has no j, must not be read as having one.
    const struct {
        const char* der;
        bool j, validation;
    } x942[] = {
        {"3015 020117 020104 02010B 020102 3007 030200AB 020105", true, true},
        {"3012 020117 020104 02010B 3007 030200AB 020105", false, true},
        {"300C 020117 020104 02010B 020102", true, false},
        {"3009 020117 020104 02010B", false, false},
    };
    for (const auto& r : x942) {
        SCOPED_TRACE(r.der);
        ZEPASNX942DHParms params(0);
        ASSERT_EQ(decodeInto(params, unhex(r.der)), 0);
        long q = 0;
        params.q.get_value(q);
        EXPECT_EQ(q, 11);
        EXPECT_EQ(params.j.is_present(), r.j);
        EXPECT_EQ(params.validationParms.is_present(), r.validation);
        if (r.validation) {
            long counter = 0;
            params.validationParms.pgenCounter.get_value(counter);
            EXPECT_EQ(counter, 5);
        }
        params.normalize();
        // After normalize() the encoding must still match the input octet for octet, with absent
        // members left out.
        EXPECT_EQ(hex(encodeOf(params)), hex(unhex(r.der)));
        // The last row is the hard one. It is just three INTEGERs, so it is refused only if the
        // PKCS #3 record does not accept a third INTEGER after p and g.
        ZEPASNDHParms pkcs3(0);
        EXPECT_NE(decodeInto(pkcs3, unhex(r.der)), 0);
    }
    ZEPASNX942DHParms x(0);
    // Two INTEGERs are a PKCS #3 value. The X9.42 record refuses them because its q is mandatory.
    EXPECT_NE(decodeInto(x, unhex("3006 020117 020105")), 0);
    ZEPASNX942DHParms built(0);
    built.p.set_value(23L);
    built.g.set_value(4L);
    built.q.set_value(11L);
    // The optional members were never touched, so they do not appear in the encoding.
    EXPECT_EQ(hex(encodeOf(built)), H("3009 020117 020104 02010B"));
}

TEST(AlgorithmParameters, DomainParametersAndKeys) {
    // The order here is p, q, g, while the X9.42 record writes p, g, q. Mixing them up would still
    // give three valid INTEGERs, so only the exact octets show the mistake.
    ZEPASNDssParms dss(0);
    dss.p.set_value(23L);
    dss.q.set_value(11L);
    dss.g.set_value(4L);
    EXPECT_EQ(hex(encodeOf(dss)), H("3009020117 02010B 020104"));
    ZEPASNDHParms dh(0);
    ASSERT_EQ(decodeInto(dh, unhex("3006 020117 020105")), 0);
    long g = 0;
    dh.g.get_value(g);
    EXPECT_EQ(g, 5);
    ZEPASNRSAPublicKey rsa(0);
    // The leading 00 keeps the modulus positive, since the top bit of C0 is set. The exponent
    // 010001 is 65537.
    ASSERT_EQ(decodeInto(rsa, unhex("300B 0204 00C0FFEE 0203010001")), 0);
    long e = 0;
    rsa.publicExponent.get_value(e);
    EXPECT_EQ(e, 65537);
    // The Kyber and Dilithium parameters are a bare INTEGER with no SEQUENCE around it.
    ZEPASNKyberParms kyber(0);
    kyber.set_value(0L);
    EXPECT_EQ(hex(encodeOf(kyber)), "020100");
    ZEPASNDilithiumParms dilithium(0);
    EXPECT_EQ(decodeInto(dilithium, unhex("020103")), 0);
}

TEST(AlgorithmParameters, ECParametersChooseTheirAlternative) {
    // The tag alone decides: 06 is a named curve, 05 the implicit one and 30 a specified one. The
    // last row holds nothing but the INTEGER 1 and is accepted all the same, so a successful
    // decode does not prove that a full curve description is there.
    const struct {
        const char* der;
        int selected;
    } rows[] = {{"06082A8648CE3D030107", ZEPASNECParameters::NAMED_CURVE},
                {"0500", ZEPASNECParameters::IMPLICIT_CURVE},
                {"3003020101", ZEPASNECParameters::SPECIFIED_CURVE}};
    for (const auto& r : rows) {
        ZEPASNECParameters p(0);
        ASSERT_EQ(decodeInto(p, unhex(r.der)), 0) << r.der;
        EXPECT_EQ(p.selected(), r.selected) << r.der;
    }
    // The parameters of an OpenSSL EC certificate name its curve.
    ZEPASNx509Certificate ec(0);
    ASSERT_EQ(decodeInto(ec, OpenSSLFixtures::get().der("ec.der")), 0);
    const ZEPASNAlgorithmID& alg = ec.tbsCertificate.subjectPublicKeyInfo.algorithm;
    ASSERT_TRUE(alg.algorithm.is_equal(ZEPASNOID::VALUE_EC_ecPublicKey, 6));
    ZEPASNECParameters params(0);
    // The certificate holds the parameters as a plain element. Decoding that element into the
    // choice is what selects the named curve.
    ASSERT_EQ(alg.parameters.get_value(params), 0);
    ASSERT_EQ(params.selected(), ZEPASNECParameters::NAMED_CURVE);
    EXPECT_TRUE(params.namedCurve.is_equal(ZEPASNOID::VALUE_EC_prime256v1));
}

TEST(ExtensionRecords, OptionalListsAreNotPermittedEmpty) {
    ZEPASNXAuthorityKeyID akid(0);
    ZEPASNXNameConstraints nc(0);
    EXPECT_FALSE(akid.authorityCertIssuer.value.get_empty_permitted());
    EXPECT_FALSE(nc.permittedSubtrees.value.get_empty_permitted());
    EXPECT_FALSE(nc.excludedSubtrees.value.get_empty_permitted());
    const unsigned char id[20] = {0xAA};
    akid.keyIdentifier.value.set_value(id, 20);
    // The 20-octet identifier becomes 80 14 and its contents, 22 octets in all, which the outer 30
    // 16 wraps for a total of 24. The two optional members that were not set add nothing, not even
    // an empty list.
    EXPECT_EQ(hex(encodeOf(akid)).substr(0, 8), "30168014");
    EXPECT_EQ(encodeOf(akid).size(), 24u);
    ZEPASNGeneralSubtree* st = nc.permittedSubtrees.value.add_child();
    st->base.dNSName.value.set_value_C(".example.com");
    // Filling the name and selecting it are separate steps. The selection decides which
    // alternative is encoded.
    st->base.select(ZEPASNGeneralName::DNS_NAME);
    st->minimum.value.set_value(0L);  // the default: left out
    // Counting from the inside: 12 characters give 820C, the subtree is 300E, the [0] list A010
    // and the whole 3012. The minimum of 0 and the empty excluded list take no octets.
    EXPECT_EQ(hex(encodeOf(nc)), "3012A010300E820C2E6578616D706C652E636F6D");
    ZEPASNXNameConstraints back(0);
    ASSERT_EQ(decodeInto(back, encodeOf(nc)), 0);
    EXPECT_FALSE(back.excludedSubtrees.is_present());
    // Starts at -1 so that the 0 checked below has to come from the member's default and not from
    // this variable.
    long min = -1;
    back.permittedSubtrees.value.at(0)->minimum.value.get_value(min);
    EXPECT_EQ(min, 0);
}

TEST(ExtensionRecords, GeneralNameAlternatives) {
    // The low bits of the first octet are the alternative's number, so A0 is 0 and 88 is 8.
    // Alternatives with inner elements have the constructed bit and start with A, while plain
    // strings, addresses and identifiers start with 8. A directory name keeps its own 3000 inside
    // A4, because a choice cannot be tagged implicitly.
    const struct {
        const char* der;
        int selected;
    } rows[] = {{"A00C 06032A0304 A005 0C03616263", ZEPASNGeneralName::OTHER_NAME},
                {"8103612F62", ZEPASNGeneralName::RFC822_NAME},
                {"820161", ZEPASNGeneralName::DNS_NAME},
                {"A4 02 3000", ZEPASNGeneralName::DIRECTORY_NAME},
                {"A5 06 A1 04 0C026162", ZEPASNGeneralName::EDI_PARTY_NAME},
                {"8601 75", ZEPASNGeneralName::URI},
                {"8704 C0000201", ZEPASNGeneralName::IP_ADDRESS},
                {"8803 2A0304", ZEPASNGeneralName::REGISTERED_ID},
                // ORAddress { BuiltInStandardAttributes { country-name "US", administration-domain-name " " } }
                {"A30D 300B 6104 13025553 6203 130120", ZEPASNGeneralName::X400_ADDRESS}};
    for (const auto& r : rows) {
        ZEPASNGeneralName g(0);
        ASSERT_EQ(decodeInto(g, unhex(r.der)), 0) << r.der;
        EXPECT_EQ(g.selected(), r.selected) << r.der;
        g.normalize();
        EXPECT_EQ(hex(encodeOf(g)), hex(unhex(r.der)));
    }
}

// An x400Address is kept as received, contents unchecked and unchanged, and
// displays as the hexadecimal of its element; only a constructed [3] is one.
TEST(ExtensionRecords, X400AddressKeptAsItsEncoding) {
    const std::string element = unhex("A30D 300B 6104 13025553 6203 130120");
    ZEPASNGeneralName g(0);
    ASSERT_EQ(decodeInto(g, element), 0);
    ASSERT_EQ(g.selected(), ZEPASNGeneralName::X400_ADDRESS);
    const unsigned char* kept = nullptr;
    size_t n = 0;
    ASSERT_EQ(g.x400Address.get_value(kept, n), 0);
    // The value is the complete element, including its A3 0D header, and not just the 13 octets of
    // contents.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(kept), n), element);
    ZEPBuffer shown;
    ASSERT_EQ(g.display(shown), 0);
    EXPECT_EQ(shown.toString(), "A30D300B6104130255536203130120");

    ZEPASNGeneralName built(0);
    // The setter likewise expects a complete element with its header, so these octets go out again
    // unchanged.
    ASSERT_EQ(built.x400Address.set_value(element.data(), element.size()), 0);
    ASSERT_EQ(built.select(ZEPASNGeneralName::X400_ADDRESS), 0);
    EXPECT_EQ(encodeOf(built), element);

    // The first has tag 3 but is primitive, and the second is constructed but is not a context
    // tag.
    for (const char* other : {"8301 00", "3000"}) {
        ZEPASNGeneralName refused(0);
        EXPECT_NE(decodeInto(refused, unhex(other)), 0) << other;
    }
    // The setter applies the same rule as the decoder, so a wrong element cannot get in by that
    // way either.
    EXPECT_NE(built.x400Address.set_value(unhex("3000").data(), 2), 0);
}

// ---- PKCS #10 and attributes ---------------------------------------------------------

TEST(RequestRecords, FourMembersAndTheEmptyAttributeSet) {
    ZEPASNCertificationRequestInfo info(1);
    EXPECT_EQ(info.get_child_count(), 4u);
    // The record was constructed with 1, yet it and its subject both report 0.
    EXPECT_EQ(info.get_security_type(), 0);
    EXPECT_EQ(info.subject.get_security_type(), 0);
    // The attributes are mandatory too, which is why an empty set is still written as A000 in the
    // encoding below.
    for (uint32_t i = 0; i < 4; ++i) EXPECT_FALSE(info.get_child(i)->is_optional());
    info.version.set_value(0L);
    info.subjectPKInfo.algorithm.set_value_null_params(ZEPASNOID::VALUE_RSAEncryption, 7);
    const unsigned char key[] = {0x30, 0x00};
    // The length of a BIT STRING is given in bits, so 16 stands for the 2 octets of key. They are
    // encoded as 0303 00 3000, where the 00 says that no bits are unused.
    info.subjectPKInfo.subjectPublicKey.set_value(key, 16);
    EXPECT_EQ(hex(encodeOf(info)), H("301D 020100 3000 3014300D06092A864886F70D0101010500030300 3000 A000"));
}

TEST(RequestRecords, AttributesKeepTheirValueSets) {
    // The two values stand as 1303 and then 1302, which is not the sorted order DER uses for a SET
    // OF. They must come back in the order received, even after normalize().
    const std::string der = unhex("3118 3016 06092A864886F70D010907 3109 1303616263 1302 6465");
    ZEPASNAttributes attrs(0);
    ASSERT_EQ(decodeInto(attrs, der), 0);
    ASSERT_EQ(attrs.size(), 1u);
    const unsigned char* p;
    size_t n;
    ASSERT_EQ(attrs.at(0)->value.get_value(p, n), 0);
    // The value is the whole SET with its own tag 31, so a caller has to open that set before
    // reaching the single values.
    EXPECT_EQ(hex(std::string(reinterpret_cast<const char*>(p), n)), "31091303616263130264" "65");
    attrs.normalize();
    EXPECT_EQ(hex(encodeOf(attrs)), hex(der));
}

TEST(RequestRecords, ExtensionRequestAttribute) {
    // What the extension-request builder makes: one attribute of type
    // extensionRequest whose value is a SET holding one SEQUENCE OF Extension.
    ZEPASNx509Extensions given(0);
    ZEPASNXBasicConstraints bc(0);
    ZEPASNUtility::setExtension(*given.add_child(), bc, ZEPASNOID::VALUE_BasicConstraints, 4, true);
    ZEPASNAttributes attrs(0);
    // Runs twice to get two identical attributes. Neither adding nor encoding may merge them, and
    // the extraction at the end has to look at both.
    for (int round = 0; round < 2; ++round) {
        ZEPASNAttribute* a = attrs.add_child();
        ASSERT_TRUE(a);
        ASSERT_EQ(a->type.set_value(ZEPASNOID::VALUE_PKCS9extensionReq, 7), 0);
        ZEPASNx509ExtensionReq req(0);
        ZEPASNx509Extensions* one = req.add_child();
        // The destination comes first and the source second. The list is copied into the SET, and
        // then the SET, tag included, becomes the attribute's value.
        copyAsnObjectByDER(*one, given);
        copyAsnObjectByDER(a->value, req);
    }
    EXPECT_EQ(attrs.size(), 2u);
    EXPECT_EQ(hex(encodeOf(*attrs.at(0))),
              H("301D 06092A864886F70D01090E 3110 300E 300C 0603551D13 0101FF 0402 3000"));
    ZEPASNx509Extensions out(0);
    // Each of the two attributes carries one extension, so the result is 2. Stopping at the first
    // matching attribute would give 1.
    EXPECT_EQ(ZEPASNUtility::extensionsFromAttributes(attrs, out), 2u);
}

// ---- private keys and revocation lists ------------------------------------------------

TEST(KeyRecords, PrivateKeyInfoAttributesAreOptional) {
    ZEPASNPrivateKeyInfo pki(1);
    EXPECT_EQ(pki.get_security_type(), 0);
    // Only the private key member reports 1, the value the record was constructed with. The record
    // itself and its version report 0.
    EXPECT_EQ(pki.privateKey.get_security_type(), 1);
    EXPECT_EQ(pki.version.get_security_type(), 0);
    pki.version.set_value(0L);
    pki.privateKeyAlgorithm.set_value_null_params(ZEPASNOID::VALUE_RSAEncryption, 7);
    // The length is passed explicitly because the second octet is zero and would end a C string.
    pki.privateKey.set_value("\x30\x00", 2);
    // With no attributes set, no [0] member is written. In the request record above, the empty set
    // is written as A000 instead.
    EXPECT_EQ(hex(encodeOf(pki)), H("3016 020100 300D06092A864886F70D0101010500 04023000"));
    // Read with [0] attributes, they are kept whole.
    const std::string withAttrs =
        unhex("302A 020100 300D06092A864886F70D0101010500 04023000 A012 3010 06092A864886F70D010914 3103 0C0178");
    ZEPASNPrivateKeyInfo back(0);
    ASSERT_EQ(decodeInto(back, withAttrs), 0);
    ASSERT_TRUE(back.attributes.is_present());
    ASSERT_EQ(back.attributes.value.size(), 1u);
    EXPECT_TRUE(back.attributes.value.at(0)->type.is_equal(ZEPASNOID::VALUE_FriendlyName));
    back.normalize();
    EXPECT_EQ(hex(encodeOf(back)), hex(withAttrs));
}

TEST(KeyRecords, KeyDatabaseRecordsRoundTrip) {
    const OpenSSLFixtures& fx = OpenSSLFixtures::get();
    ZEPASNx509Certificate cert(0);
    ASSERT_EQ(decodeInto(cert, fx.der("v3.der")), 0);
    ZEPASNEncryptedPrivateKeyInfo epki(0);
    ASSERT_EQ(decodeInto(epki, fx.der("p8enc.der")), 0);

    ZEPASNKeyRecord rec(0);
    ASSERT_EQ(rec.version.set_value(0L), 0);
    // The certificate and the encrypted key are filled in first, and select() then makes this
    // alternative the one that is encoded.
    copyAsnObjectByDER(rec.record.certificateWithKey.value.certificate, cert);
    copyAsnObjectByDER(rec.record.certificateWithKey.value.encryptedPrivateKeyInfo, epki);
    ASSERT_EQ(rec.record.select(ZEPASNKeyRecordChoice::CERTIFICATE_WITH_KEY), 0);
    rec.label.visibleString.set_value_C("server key");
    // Alternative 1 of the label is the visibleString filled in the line above.
    rec.label.select(1);
    rec.flags.set_value(ZEPASNKeyRecordFlags::TRUSTED | ZEPASNKeyRecordFlags::DEFAULT);
    const std::string der = encodeOf(rec);
    ASSERT_FALSE(der.empty());
    // The certificate keeps its exact bytes inside the record.
    EXPECT_NE(der.find(fx.der("v3.der")), std::string::npos);

    ZEPASNKeyRecord back(0);
    ASSERT_EQ(decodeInto(back, der), 0);
    // These checks must stop the test on failure, because the pointers are dereferenced further
    // down.
    ASSERT_TRUE(back.getCertificate());
    ASSERT_TRUE(back.getEncryptedPrivateKeyInfo());
    // A getter returns null when the selected alternative has no such part. This record holds a
    // certificate with a key and no request, so callers must check the pointer before using it.
    EXPECT_EQ(back.getKeyPair(), nullptr);
    EXPECT_TRUE(encodeOf(*back.getCertificate()) == fx.der("v3.der"));
    EXPECT_TRUE(encodeOf(*back.getEncryptedPrivateKeyInfo()) == fx.der("p8enc.der"));
    EXPECT_EQ(ZEPASNUtility::getAsString(back.label), "server key");
    long flags = 0;
    back.flags.get_value(flags);
    // The two flags are separate bits, and together they make 3.
    EXPECT_EQ(flags, 3);
    EXPECT_FALSE(back.extension.is_present());
    // A zero result means equal, so the decoded record matches the one that was built by hand.
    EXPECT_EQ(back.compare(rec), 0);

    // A certificate-only record has no key.
    ZEPASNKeyRecord certOnly(0);
    certOnly.version.set_value(0L);
    copyAsnObjectByDER(certOnly.record.certificate.value, cert);
    // This alternative holds the certificate alone, so after decoding the getter for the encrypted
    // key has to return null.
    certOnly.record.select(ZEPASNKeyRecordChoice::CERTIFICATE);
    certOnly.label.visibleString.set_value_C("ca");
    certOnly.label.select(1);
    certOnly.flags.set_value(1L);
    // The trailing component is reset by reading it from an empty buffer.
    ZEPASNCBuffer nothing(nullptr, 0);
    EXPECT_EQ(certOnly.extension.read(nothing), 0);
    EXPECT_FALSE(certOnly.extension.is_present());
    ZEPASNKeyRecord certBack(0);
    ASSERT_EQ(decodeInto(certBack, encodeOf(certOnly)), 0);
    EXPECT_EQ(certBack.getEncryptedPrivateKeyInfo(), nullptr);
    ASSERT_TRUE(certBack.getCertificate());

    // A key-pair record holds a request with its key.
    ZEPASNKeyPairRecord pair(0);
    pair.version.set_value(0L);
    ZEPASNCertificationRequest req(0);
    ASSERT_EQ(decodeInto(req, fx.der("req.der")), 0);
    // Here a certification request takes the place of the certificate, next to the same encrypted
    // key. After decoding it must match the fixture octet for octet, and getCertificate() must be
    // null.
    copyAsnObjectByDER(pair.record.keyPair.value.certificationRequest, req);
    copyAsnObjectByDER(pair.record.keyPair.value.encryptedPrivateKeyInfo, epki);
    pair.record.select(ZEPASNKeyRecordChoice::KEY_PAIR);
    pair.label.visibleString.set_value_C("pending");
    pair.label.select(1);
    pair.flags.set_value(0L);
    ZEPASNKeyPairRecord pairBack(0);
    ASSERT_EQ(decodeInto(pairBack, encodeOf(pair)), 0);
    ASSERT_TRUE(pairBack.getKeyPair());
    EXPECT_TRUE(encodeOf(pairBack.getKeyPair()->certificationRequest) == fx.der("req.der"));
    EXPECT_EQ(pairBack.getCertificate(), nullptr);

    // The container is created with ZEP_OWNED, and the test deletes none of the records it hands
    // over, not even the erased one.
    ZEPASNKeyRecordContainer container(ZEP_OWNED);
    container.push_back(new ZEPASNKeyRecord(0));
    container.push_front(new ZEPASNKeyRecord(0));
    EXPECT_EQ(container.size(), 2u);
    // Erases by position. The record added with push_front goes, and the first one pushed is left
    // as the front.
    container.erase(0);
    EXPECT_EQ(container.size(), 1u);
    EXPECT_NE(container.front(), nullptr);
    // An index past the end gives null and is not an error, so a caller can use it as a bounds
    // check.
    EXPECT_EQ(container[5], nullptr);
}

TEST(KeyRecords, RevocationListRecord) {
    ZEPASNCertificateList crl(0);
    // A version 2 list (the INTEGER is 1) with an empty issuer, two UTCTime values, no revoked
    // entries and one extension, the CRL number 1. The [0] tag follows the second time directly,
    // so the decoder has to notice that the optional list of entries is missing. The signature is
    // a BIT STRING without any bits.
    ASSERT_EQ(decodeInto(crl, unhex("3056 3042 020101 300D06092A864886F70D01010B0500 3000 170D3235303130313030303030305A"
                                    " 170D3236303130313030303030305A A00E300C300A0603551D140403020101"
                                    " 300D06092A864886F70D01010B0500 030100")),
              0);
    ZEPASNCRLRecord rec(0);
    rec.version.set_value(0L);
    rec.label.visibleString.set_value_C("latest crl");
    rec.label.select(1);
    copyAsnObjectByDER(rec.crl, crl);
    ZEPASNCRLRecord back(0);
    ASSERT_EQ(decodeInto(back, encodeOf(rec)), 0);
    // Compares the lists as records. The certificate test above compares encoded octets instead.
    EXPECT_EQ(back.crl.compare(crl), 0);
    EXPECT_EQ(ZEPASNUtility::getAsString(back.label), "latest crl");
}

// ---- PKCS #7 content -----------------------------------------------------------------------

TEST(PKCS7Records, NeverDecodedMessagesAndContentTypes) {
    {
        ZEPASNPKCS7 unused(0);  // destroying it touches no element
        EXPECT_FALSE(unused.content.is_present());
    }
    ZEPASNPKCS7 p7(0);
    // The identifier ends in 01, which means data, so the [0] wrapper holds an OCTET STRING
    // directly.
    ASSERT_EQ(decodeInto(p7, unhex("3010 06092A864886F70D010701 A003 0401AA")), 0);
    EXPECT_EQ(p7.content.value.selected(), ZEPASNPKCS7Content::DATA);
    // An encryptedData content is a SEQUENCE, like every typed content but
    // data: only the content type tells them apart.
    const std::string enc = unhex(
        "3032 06092A864886F70D010706 A025 3023 020100 301E 06092A864886F70D010701 300B0609608648016503040102 8004"
        "01020304");
    // Decodes into the same object again, so the earlier data selection must give way to the new
    // one.
    ASSERT_EQ(decodeInto(p7, enc), 0);
    // The outer identifier, ending in 06, makes the choice. The one inside, ending in 01, only
    // names the type of the content that was encrypted and must not affect the selection.
    ASSERT_EQ(p7.content.value.selected(), ZEPASNPKCS7Content::ENCRYPTED_DATA);
    // The encrypted octets are the 8004 element, an OCTET STRING whose own tag is replaced by [0].
    // Since that member is optional, its presence is checked separately.
    EXPECT_TRUE(p7.content.value.encryptedData.encryptedContentInfo.encryptedContent.is_present());
    EXPECT_EQ(hex(encodeOf(p7)), hex(enc));
}

}  // namespace
