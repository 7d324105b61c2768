// The PKCS #12 codec on files it writes itself: round trips in both
// formats, what OpenSSL's command line makes of them, passwords, requests,
// wrong password against damage, limits and argument errors.
#include <gtest/gtest.h>
#include <openssl/pkcs12.h>

#include "test_p12_fixtures.h"
#include "zepp12.h"
#include "zepp12codec.h"

using namespace p12test;

namespace {

// Rebuilds the order the codec should return and compares position by position: bags put in as
// key, A, B are expected back as A, B, key. The got side is taken as it stands, so a decoder that
// returned the key first would fail here. A failed ASSERT leaves this helper alone, and the
// calling test runs on.
void expectSameBags(const ZEPP12Contents& want, const ZEPP12Contents& got) {
    // Must come before the loop, which indexes b up to the size of a. A bag of want enters a
    // exactly once, as a key or as something else, so equal bag counts make the two vectors
    // equally long.
    ASSERT_EQ(want.bags.size(), got.bags.size());
    // Keys come after the other bags; within each group the order holds.
    std::vector<const ZEPP12Bag*> a, b;
    // The vectors hold pointers into want and got, so both must live until the helper returns. A
    // temporary passed by the caller does, since it lasts to the end of the calling statement.
    for (const ZEPP12Bag& x : want.bags)
        if (x.kind != ZEPP12BagKind::KEY) a.push_back(&x);
    for (const ZEPP12Bag& x : want.bags)
        if (x.kind == ZEPP12BagKind::KEY) a.push_back(&x);
    for (const ZEPP12Bag& x : got.bags) b.push_back(&x);
    for (size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE("bag " + std::to_string(i));
        EXPECT_EQ(a[i]->kind, b[i]->kind);
        EXPECT_EQ(str(a[i]->value), str(b[i]->value));
        EXPECT_EQ(a[i]->bagType, b[i]->bagType);
        EXPECT_EQ(a[i]->friendlyName, b[i]->friendlyName);
        // An ASSERT, because the dereference of b's id below is valid only when both sides have
        // one. Two bags without an id count as equal.
        ASSERT_EQ(a[i]->localKeyId.has_value(), b[i]->localKeyId.has_value());
        if (a[i]->localKeyId) {
            EXPECT_EQ(str(*a[i]->localKeyId), str(*b[i]->localKeyId));
        }
        // Equal counts are required before the index loop. Attributes are compared as raw bytes
        // and in order, so a reordered or re-encoded attribute is a mismatch.
        ASSERT_EQ(a[i]->attributes.size(), b[i]->attributes.size());
        for (size_t k = 0; k < a[i]->attributes.size(); ++k)
            EXPECT_EQ(str(a[i]->attributes[k]), str(b[i]->attributes[k]));
    }
}

// DER pieces for hand-made bags.
std::string tlv(unsigned char tag, const std::string& content) {
    // Builds one DER element as tag, length and content. The length forms below cover contents up
    // to 65535 bytes.
    std::string out(1, static_cast<char>(tag));
    size_t n = content.size();
    // Short form: a length below 128 is its own single byte, so 5 bytes of content get 05.
    if (n < 0x80) {
        out.push_back(static_cast<char>(n));
    } else if (n < 0x100) {
        // Long form with one length byte: 200 bytes of content give 81 C8. DER asks for the
        // shortest form, hence the separate branch.
        out += "\x81";
        out.push_back(static_cast<char>(n));
    } else {
        // Long form with two length bytes, high byte first: 300 bytes of content give 82 01 2C.
        out += "\x82";
        out.push_back(static_cast<char>(n >> 8));
        out.push_back(static_cast<char>(n & 0xFF));
    }
    return out + content;
}
// Returns the complete DER element, tag and length included, so the result goes straight into tlv
// content. "1.2.3.4.5" becomes 06 04 2A 03 04 05, the first two arcs being packed as 1 * 40 + 2 =
// 0x2A.
std::string oid(const char* dotted) {
    // The 1 makes OpenSSL accept the dotted number form alone and not look up names.
    ASN1_OBJECT* o = OBJ_txt2obj(dotted, 1);
    unsigned char* der = nullptr;
    // With der null, OpenSSL allocates the output buffer itself, so it has to be copied into out
    // and then released with OPENSSL_free.
    int n = i2d_ASN1_OBJECT(o, &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    ASN1_OBJECT_free(o);
    return out;
}
const char* kSafeContentsBag = "1.2.840.113549.1.12.10.1.6";
const char* kCertBag = "1.2.840.113549.1.12.10.1.3";

std::string certSafeBag(const std::string& cert) {
    std::string certBag = tlv(0x30, oid("1.2.840.113549.1.9.22.1") + tlv(0xA0, tlv(0x04, cert)));
    return tlv(0x30, oid(kCertBag) + tlv(0xA0, certBag));
}

// One row of the round trip test: what to ask the encoder for, what the decoder should then
// report, and which phrases OpenSSL must print.
struct Format {
    int code;
    // Can differ from code, because the decoder judges the file by its contents: a file written as
    // 7 is reported as 9.
    int detected;
    // Searched as substrings of the command's output. Unused slots are null and skipped.
    const char* infoWords[4];
};
// The strings are the wording of the openssl command, iteration counts included, so a change to
// the codec's default iterations or algorithms has to be followed here. The row for 7 checks just
// the digest and the cipher.
const Format kFormats[] = {
    {9, 9, {"MAC: sha256, Iteration 10000", "PBES2, PBKDF2, AES-256-CBC, Iteration 10000, PRF hmacWithSHA256",
            "Shrouded Keybag: PBES2, PBKDF2, AES-256-CBC, Iteration 10000, PRF hmacWithSHA256", nullptr}},
    {7, 9, {"MAC: sha256", "AES-256-CBC", nullptr, nullptr}},
    {98, 98, {"MAC: sha1, Iteration 10000", "PKCS7 Encrypted data: pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 10000",
              "Shrouded Keybag: pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 10000", nullptr}},
};

}  // namespace

// Both formats, with ASCII, empty and non-ASCII passwords: our own reading
// gives back every bag, OpenSSL's command line verifies the file, names the
// expected algorithms and shows the same keys, certificates and names.
TEST(P12Codec, RoundTripThroughOpenSSL) {
    const Material& m = material();
    zepkmtest::TempDir dir;
    // The third password mixes characters of two, three and four UTF-8 bytes. Its last one,
    // U+1F600, lies outside the 16-bit range, so in the UTF-16 form that PKCS #12 key derivation
    // uses it needs a surrogate pair, D83D DE00.
    const std::string passwords[] = {"secret", "", "p\xC3\xA4ssw\xC3\xB6rd\xE2\x82\xAC\xF0\x9F\x98\x80"};
    for (const Format& f : kFormats) {
        for (const std::string& password : passwords) {
            SCOPED_TRACE("format " + std::to_string(f.code) + " password '" + password + "'");
            ZEPP12Contents in = sampleContents();
            ZEPBuffer pw = buf(password);
            // No options are passed, unlike in most tests below, so the file gets the codec's
            // default iteration counts, which the 10000 in kFormats is matched against.
            ZEPBuffer bytes = ZEPP12Codec::encode(in, &pw, f.code);
            ZEPP12ReadInfo info;
            ZEPP12Contents out = ZEPP12Codec::decode(bytes.data(), bytes.size(), &pw, {}, &info);
            expectSameBags(in, out);
            EXPECT_EQ(info.formatCode, f.detected);
            EXPECT_TRUE(info.macPresent);

            std::string file = dir.file("ours.p12"), pwFile = dir.file("pw.txt");
            zepkmtest::writeFile(file, str(bytes));
            // Handing the password over in a file keeps its bytes away from shell quoting. For the
            // empty password the file is a lone newline, which openssl reads as an empty first
            // line.
            zepkmtest::writeFile(pwFile, password + "\n");
            Result r = sh("openssl pkcs12 -info -noout -in " + file + " -passin file:" + pwFile);
            EXPECT_EQ(r.status, 0) << r.output;
            for (const char* word : f.infoWords)
                if (word) {
                    EXPECT_NE(r.output.find(word), std::string::npos) << word << "\n" << r.output;
                }

            // With -nodes the key is written unencrypted, which gives it the PEM label "PRIVATE
            // KEY" searched for below.
            r = sh("openssl pkcs12 -nodes -in " + file + " -passin file:" + pwFile);
            ASSERT_EQ(r.status, 0) << r.output;
            std::vector<std::string> certs = pemBlocks(r.output, "CERTIFICATE");
            // The counts are asserted because the lines after them index the vectors. The order
            // matters too: the user certificate has to come before the CA, as in the input.
            ASSERT_EQ(certs.size(), 2u);
            EXPECT_EQ(certs[0], m.certDer);
            EXPECT_EQ(certs[1], m.caDer);
            std::vector<std::string> keys = pemBlocks(r.output, "PRIVATE KEY");
            ASSERT_EQ(keys.size(), 1u);
            EXPECT_TRUE(sameKey(keys[0], m.keyPem));
            EXPECT_NE(r.output.find("friendlyName: Alice"), std::string::npos) << r.output;
            EXPECT_NE(r.output.find("friendlyName: Test CA"), std::string::npos) << r.output;
            // OpenSSL prints the id as hex bytes, so this checks its raw content as another
            // program sees it.
            EXPECT_NE(r.output.find("localKeyID: 01 02 03 04"), std::string::npos) << r.output;
        }
    }
}

// PKCS #12 stores friendly names as 16-bit characters, so the names cover Latin, Japanese, a
// character that needs a surrogate pair, and the empty name. The four bags share one certificate,
// so merging duplicates would fail the count check in expectSameBags.
TEST(P12Codec, FriendlyNamesKeepCharactersBeyondAscii) {
    ZEPP12Contents in;
    const std::string names[] = {"Caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "smile \xF0\x9F\x98\x80", ""};
    for (const std::string& name : names) {
        ZEPP12Bag bag(ZEPP12BagKind::CERTIFICATE, buf(material().caDer));
        bag.friendlyName = name;
        in.bags.push_back(std::move(bag));
    }
    ZEPBuffer pw = buf("pw");
    ZEPBuffer bytes = ZEPP12Codec::encode(in, &pw, 9, fast());
    expectSameBags(in, ZEPP12Codec::decode(bytes.data(), bytes.size(), &pw));
}

// Empty and absent passwords are different PKCS #12 passwords; each reads
// with either, and with nothing else.
TEST(P12Codec, EmptyAndAbsentPasswords) {
    // In PKCS #12 key derivation an empty password still contributes its two-byte terminator 00
    // 00, while an absent one contributes no bytes. The null pointer stands for the absent one,
    // the zero-length buffer for the empty one.
    ZEPBuffer empty, other = buf("x");
    const ZEPBuffer* kinds[] = {&empty, nullptr};
    for (int format : {9, 98}) {
        for (const ZEPBuffer* writeWith : kinds) {
            ZEPBuffer bytes = ZEPP12Codec::encode(sampleContents(), writeWith, format, fast());
            for (const ZEPBuffer* readWith : kinds) {
                ZEPP12ReadInfo info;
                ZEPP12Contents c = ZEPP12Codec::decode(bytes.data(), bytes.size(), readWith, {}, &info);
                EXPECT_EQ(c.bags.size(), 3u);
                // The flag tells how the file was written, whatever the reader passed: a file
                // written with nullptr and read with the empty buffer still reports an absent
                // password.
                EXPECT_EQ(info.passwordAbsent, writeWith == nullptr);
            }
            EXPECT_EQ(errorOf([&] { ZEPP12Codec::decode(bytes.data(), bytes.size(), &other); }),
                      ZEPP12_ERR_PASSWORD);
            zepkmtest::TempDir dir;
            zepkmtest::writeFile(dir.file("e.p12"), str(bytes));
            // "pass:" with nothing after it is an empty password, and openssl has to open both
            // kinds of file with it.
            Result r = sh("openssl pkcs12 -info -noout -in " + dir.file("e.p12") + " -passin pass:");
            EXPECT_EQ(r.status, 0) << r.output;
        }
    }
}

// A pending request is a certificate bag of our own type holding the
// PKCS #10 DER, paired with its key by localKeyId; OpenSSL still reads the
// file, and shows the key alone.
TEST(P12Codec, RequestPseudoCertificatesRoundTrip) {
    const Material& m = material();
    ZEPP12Contents in;
    ZEPP12Bag request(ZEPP12BagKind::REQUEST, buf(m.reqDer));
    request.friendlyName = "Bob request";
    // The same id on the request and on the key is the link between them. The round trip must keep
    // both copies equal or the pair falls apart.
    request.localKeyId = buf("req-1");
    ZEPP12Bag key(ZEPP12BagKind::KEY, buf(m.reqKeyDer));
    key.friendlyName = "Bob request";
    key.localKeyId = buf("req-1");
    in.bags.push_back(std::move(request));
    in.bags.push_back(std::move(key));
    // An ordinary certificate as a control. Since it follows the key, it also makes expectSameBags
    // move the key to the end: request, certificate, key.
    in.bags.push_back(ZEPP12Bag(ZEPP12BagKind::CERTIFICATE, buf(m.caDer)));
    ZEPBuffer pw = buf("pw");
    for (int format : {9, 98}) {
        ZEPBuffer bytes = ZEPP12Codec::encode(in, &pw, format, fast());
        ZEPP12Contents out = ZEPP12Codec::decode(bytes.data(), bytes.size(), &pw);
        expectSameBags(in, out);
        ASSERT_EQ(bagsOf(out, ZEPP12BagKind::REQUEST).size(), 1u);

        zepkmtest::TempDir dir;
        zepkmtest::writeFile(dir.file("r.p12"), str(bytes));
        Result r = sh("openssl pkcs12 -info -noout -in " + dir.file("r.p12") + " -passin pass:pw");
        EXPECT_EQ(r.status, 0) << r.output;
        r = sh("openssl pkcs12 -nodes -in " + dir.file("r.p12") + " -passin pass:pw");
        EXPECT_EQ(r.status, 0) << r.output;
        std::vector<std::string> keys = pemBlocks(r.output, "PRIVATE KEY");
        ASSERT_EQ(keys.size(), 1u);
        EXPECT_TRUE(sameKey(keys[0], m.reqKeyPem));
        // The one certificate is the CA. A second block would mean that OpenSSL took the request
        // for an ordinary certificate.
        EXPECT_EQ(pemBlocks(r.output, "CERTIFICATE").size(), 1u);
    }
}

// Revocation lists, secret and unknown bags, and attributes the codec does
// not interpret come back as they went in.
TEST(P12Codec, OtherBagsAndAttributesRoundTrip) {
    const Material& m = material();
    zepkmtest::TempDir dir;
    std::string conf = dir.file("ca.cnf");
    zepkmtest::writeFile(conf,
                         "[ca]\ndefault_ca=d\n[d]\ndatabase=" + dir.file("index") +
                             "\ndefault_md=sha256\ndefault_crl_days=30\n");
    // The openssl ca command needs its database file to exist. An empty one yields a list with no
    // revoked entries.
    zepkmtest::writeFile(dir.file("index"), "");
    Result r = sh("openssl ca -gencrl -config " + conf + " -keyfile " + m.caKeyPem + " -cert " + m.caPem +
                  " -out " + dir.file("crl.pem") + " && openssl crl -in " + dir.file("crl.pem") +
                  " -outform DER -out " + dir.file("crl.der"));
    ASSERT_EQ(r.status, 0) << r.output;
    std::string crl = zepkmtest::readFile(dir.file("crl.der"));

    ZEPP12Contents in;
    ZEPP12Bag crlBag(ZEPP12BagKind::CRL, buf(crl));
    crlBag.friendlyName = "CA list";
    in.bags.push_back(std::move(crlBag));
    // A SecretBag is a SEQUENCE of a type and a value in [0]. Here the type takes 6 bytes and the
    // wrapped 16-byte string 20, so the whole is 30 1A followed by 26 bytes.
    std::string secretBag = tlv(0x30, oid("1.2.3.4.5") + tlv(0xA0, tlv(0x04, "0123456789abcdef")));
    ZEPP12Bag secret(ZEPP12BagKind::SECRET, buf(secretBag));
    secret.localKeyId = buf("s1");
    in.bags.push_back(std::move(secret));
    // For a bag of kind OTHER the value is plain DER that the codec need not understand, and
    // bagType supplies the object identifier to write in front of it.
    ZEPP12Bag other(ZEPP12BagKind::OTHER, buf(tlv(0x04, "opaque")));
    other.bagType = "1.3.6.1.4.1.99999.1";
    in.bags.push_back(std::move(other));
    ZEPP12Bag cert(ZEPP12BagKind::CERTIFICATE, buf(m.caDer));
    cert.friendlyName = "first";
    // A second friendlyName and an attribute of another type stay raw.
    cert.attributes.push_back(buf(tlv(0x30, oid("1.2.840.113549.1.9.20") + tlv(0x31, tlv(0x1E, std::string("\0b", 2))))));
    // An attribute is a SEQUENCE of a type and a SET of values. The length 6 is spelled out
    // because the 16-bit characters contain zero bytes, at which a plain C string would end.
    cert.attributes.push_back(buf(tlv(0x30, oid("1.3.6.1.4.1.311.17.1") + tlv(0x31, tlv(0x1E, std::string("\0C\0S\0P", 6))))));
    in.bags.push_back(std::move(cert));

    ZEPBuffer pw = buf("pw");
    ZEPBuffer bytes = ZEPP12Codec::encode(in, &pw, 9, fast());
    ZEPP12Contents out = ZEPP12Codec::decode(bytes.data(), bytes.size(), &pw);
    // Asserted before bags are picked by index. The input has no key, so the output keeps its
    // order and index 1 is the secret.
    ASSERT_EQ(out.bags.size(), 4u);
    // The bag's own friendlyName wins over the raw second one, which is not written.
    in.bags[3].attributes.erase(in.bags[3].attributes.begin());
    expectSameBags(in, out);
    // The decoder itself has to mark the secret's value as sensitive. expectSameBags compares
    // contents and would not notice a missing mark.
    EXPECT_TRUE(out.bags[1].value.isSensitiveData());
    zepkmtest::writeFile(dir.file("o.p12"), str(bytes));
    r = sh("openssl pkcs12 -info -noout -in " + dir.file("o.p12") + " -passin pass:pw");
    EXPECT_EQ(r.status, 0) << r.output;
}

// Attribute values another program wrote in BER (an indefinite length, as
// streaming encoders write them) are read and kept as they came.
TEST(P12Codec, AttributeValuesInBERAreKeptAsReceived) {
    const Material& m = material();
    ZEPP12Contents in;
    ZEPP12Bag cert(ZEPP12BagKind::CERTIFICATE, buf(m.caDer));
    // 30 80 opens a SEQUENCE of indefinite length and the two zero bytes close it. The SET and
    // SEQUENCE around it keep definite lengths, so the BER part is confined to the value.
    const std::string value = std::string("\x30\x80", 2) + tlv(0x0C, "made elsewhere") + std::string(2, '\0');
    cert.attributes.push_back(buf(tlv(0x30, oid("1.3.6.1.4.1.99999.2") + tlv(0x31, value))));
    in.bags.push_back(std::move(cert));

    ZEPBuffer pw = buf("pw");
    ZEPBuffer bytes = ZEPP12Codec::encode(in, &pw, 9, fast());
    ZEPP12Contents out = ZEPP12Codec::decode(bytes.data(), bytes.size(), &pw);
    // The comparison is byte for byte: a codec that normalised the value to DER would replace the
    // 80 with a real length, drop the closing zeros and fail here.
    expectSameBags(in, out);
    zepkmtest::TempDir dir;
    zepkmtest::writeFile(dir.file("ber.p12"), str(bytes));
    Result r = sh("openssl pkcs12 -info -noout -in " + dir.file("ber.p12") + " -passin pass:pw");
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST(P12Codec, WrongPasswordIsNotDamage) {
    // The two differ in the case of one letter, so a match that ignored case would show up.
    ZEPBuffer pw = buf("secret"), wrong = buf("Secret");
    for (int format : {9, 98}) {
        ZEPBuffer bytes = ZEPP12Codec::encode(sampleContents(), &pw, format, fast());
        EXPECT_EQ(errorOf([&] { ZEPP12Codec::decode(bytes.data(), bytes.size(), &wrong); }), ZEPP12_ERR_PASSWORD);
        // An absent password against a file written with a real one counts as a wrong password,
        // not as a bad argument.
        EXPECT_EQ(errorOf([&] { ZEPP12Codec::decode(bytes.data(), bytes.size(), nullptr); }), ZEPP12_ERR_PASSWORD);
        // Every truncation, and bytes after the end, are damage whatever the password.
        for (size_t n = 0; n < bytes.size(); n += (n < 64 ? 1 : 37)) {
            // Lengths 0 to 63 are tried one by one, which covers the outer headers closely, then
            // 64, 101, 138 and so on in steps of 37 to keep the run short.
            SCOPED_TRACE("length " + std::to_string(n));
            EXPECT_EQ(errorOf([&] { ZEPP12Codec::decode(bytes.data(), n, &pw); }), ZEPP12_ERR_DAMAGED);
            // The same answer with the wrong password shows that damage is reported ahead of any
            // password error.
            EXPECT_EQ(errorOf([&] { ZEPP12Codec::decode(bytes.data(), n, &wrong); }), ZEPP12_ERR_DAMAGED);
        }
        // The PKCS #12 structure itself is intact here, so the decoder has to compare the length
        // it parsed with the length it was given.
        std::string longer = str(bytes) + std::string(1, '\0');
        EXPECT_EQ(errorOf([&] { ZEPP12Codec::decode(longer.data(), longer.size(), &pw); }), ZEPP12_ERR_DAMAGED);
        std::string text = "not PKCS #12 at all";
        EXPECT_EQ(errorOf([&] { ZEPP12Codec::decode(text.data(), text.size(), &pw); }), ZEPP12_ERR_DAMAGED);
    }
}

// No single changed byte gives contents back, nor an unexpected error:
// the change is damage, a wrong password (a change under the MAC that keeps
// the DER sound), or an unusable algorithm or parameter.
TEST(P12Codec, EveryFlippedByteIsRefused) {
    ZEPBuffer pw = buf("secret");
    ZEPP12Options o;
    // The loop below decodes once for each byte of the file, so key derivation is cut to a single
    // iteration.
    o.iterations = 1;
    for (int format : {9, 98}) {
        ZEPBuffer bytes = ZEPP12Codec::encode(sampleContents(), &pw, format, o);
        std::string data = str(bytes);
        for (size_t i = 0; i < data.size(); ++i) {
            std::string bad = data;
            // XOR with a nonzero mask changes the byte whatever its value, for example 30 to 6A,
            // so no round tests an unchanged file.
            bad[i] = static_cast<char>(bad[i] ^ 0x5A);
            int error = errorOf([&] { ZEPP12Codec::decode(bad.data(), bad.size(), &pw); });
            // Which code comes back depends on what the byte meant, so the test accepts a set of
            // refusals and not one code per position. Another code, or a successful decode, is a
            // failure.
            EXPECT_TRUE(error == ZEPP12_ERR_DAMAGED || error == ZEPP12_ERR_PASSWORD || error == ZEPP12_ERR_LIMIT ||
                        error == ZEPP12_ERR_NO_INTEGRITY || error == ZEP_ERR_UNSUPPORTED ||
                        error == ZEPKRY_ERR_UNSUPPORTED_ALGORITHM)
                << "byte " << i << " of format " << format << " gave " << error;
        }
    }
}

TEST(P12Codec, LimitsAreEnforced) {
    ZEPBuffer pw = buf("pw");
    // One byte over the limit, filled with the SEQUENCE tag. Expecting the limit error and not
    // damage means that the size is judged before the structure.
    std::string huge(ZEPP12_MAX_INPUT + 1, '\x30');
    EXPECT_EQ(errorOf([&] { ZEPP12Codec::decode(huge.data(), huge.size(), &pw); }), ZEPP12_ERR_LIMIT);

    // A MAC iteration count beyond the limit is refused before any derivation.
    ZEPBuffer bytes = ZEPP12Codec::encode(sampleContents(), &pw, 9, fast());
    // d2i_PKCS12 moves the pointer it is given past the parsed bytes, so it gets a copy.
    const unsigned char* p = bytes.data();
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size()));
    ASSERT_NE(p12, nullptr);
    // This replaces the MAC parameters without computing a MAC, so the test does not pay for the
    // huge count. The null salt with length 8 makes OpenSSL generate one.
    ASSERT_EQ(PKCS12_setup_mac(p12, static_cast<int>(ZEPKRY_MAX_ITERATIONS + 1), nullptr, 8, EVP_sha256()), 1);
    unsigned char* der = nullptr;
    int n = i2d_PKCS12(p12, &der);
    PKCS12_free(p12);
    EXPECT_EQ(errorOf([&] { ZEPP12Codec::decode(der, static_cast<size_t>(n), &pw); }), ZEPP12_ERR_LIMIT);
    OPENSSL_free(der);

    // Safe contents inside safe contents are flattened up to the nesting limit.
    for (int depth = 1; depth <= ZEPP12_MAX_NESTING + 1; ++depth) {
        std::string inner = certSafeBag(material().caDer);
        // The outer bag added below is the first level, so this loop wraps depth - 1 times: depth
        // 1 holds the certificate bag directly, depth 3 has two wrappers inside the outer one.
        for (int k = 1; k < depth; ++k) inner = tlv(0x30, oid(kSafeContentsBag) + tlv(0xA0, tlv(0x30, inner)));
        ZEPP12Contents c;
        ZEPP12Bag nest(ZEPP12BagKind::OTHER, buf(tlv(0x30, inner)));
        // Passing the nest as an OTHER bag of this type gets it past the encoder, which has to
        // accept even the depth that the decoder then refuses.
        nest.bagType = kSafeContentsBag;
        c.bags.push_back(std::move(nest));
        ZEPBuffer nested = ZEPP12Codec::encode(c, &pw, 9, fast());
        SCOPED_TRACE("depth " + std::to_string(depth));
        if (depth <= ZEPP12_MAX_NESTING) {
            ZEPP12Contents out = ZEPP12Codec::decode(nested.data(), nested.size(), &pw);
            // One bag, and that a certificate: flattening leaves no trace of the wrappers in the
            // result.
            ASSERT_EQ(out.bags.size(), 1u);
            EXPECT_EQ(out.bags[0].kind, ZEPP12BagKind::CERTIFICATE);
            EXPECT_EQ(str(out.bags[0].value), material().caDer);
        } else {
            EXPECT_EQ(errorOf([&] { ZEPP12Codec::decode(nested.data(), nested.size(), &pw); }), ZEPP12_ERR_LIMIT);
        }
    }
}

TEST(P12Codec, BadArgumentsAreRefused) {
    ZEPBuffer pw = buf("pw");
    ZEPP12Contents good = sampleContents();
    // Near neighbours of the codes used in kFormats, so a range check in place of an exact match
    // would let some through.
    for (int code : {0, 1, 5, 6, 10, 97, 99})
        EXPECT_EQ(errorOf([&] { ZEPP12Codec::encode(good, &pw, code); }), ZEP_ERR_BAD_ARGUMENT) << code;
    ZEPP12Options o;
    // The same count that gives a limit error when it is found in a file is the caller's mistake
    // when asked for in writing.
    o.iterations = static_cast<int>(ZEPKRY_MAX_ITERATIONS + 1);
    EXPECT_EQ(errorOf([&] { ZEPP12Codec::encode(good, &pw, 9, o); }), ZEP_ERR_BAD_ARGUMENT);

    struct Case {
        const char* what;
        // Spoils one property of a bag that is otherwise valid, so the refusal can be put down to
        // that property.
        std::function<void(ZEPP12Bag&)> spoil;
    } cases[] = {
        {"key not PKCS #8", [](ZEPP12Bag& b) { b.kind = ZEPP12BagKind::KEY; b.value = buf("\x30\x03\x02\x01\x00"); }},
        {"certificate not DER", [](ZEPP12Bag& b) { b.value = buf("garbage"); }},
        {"name not UTF-8", [](ZEPP12Bag& b) { b.friendlyName = "\xC3"; }},
        {"raw attribute not DER", [](ZEPP12Bag& b) { b.attributes.push_back(buf("\x30\x05")); }},
        {"other bag without type", [](ZEPP12Bag& b) { b.kind = ZEPP12BagKind::OTHER; b.bagType.clear(); }},
    };
    for (const Case& c : cases) {
        ZEPP12Contents bad;
        // A fresh bag for each case, so that one case's damage does not carry over into the next.
        bad.bags.push_back(ZEPP12Bag(ZEPP12BagKind::CERTIFICATE, buf(material().caDer)));
        c.spoil(bad.bags[0]);
        EXPECT_EQ(errorOf([&] { ZEPP12Codec::encode(bad, &pw, 9, fast()); }), ZEP_ERR_BAD_ARGUMENT) << c.what;
    }
    ZEPBuffer bytes = ZEPP12Codec::encode(good, &pw, 9, fast());
    // Bytes that are not UTF-8, and a zero in the middle. Both would also fail to open the file,
    // so the bad argument code shows that the password's form is checked first.
    for (const std::string& password : {std::string("\xFF\xFE"), std::string("a\0b", 3)}) {
        ZEPBuffer p = buf(password);
        EXPECT_EQ(errorOf([&] { ZEPP12Codec::decode(bytes.data(), bytes.size(), &p); }), ZEP_ERR_BAD_ARGUMENT);
    }
    // A C terminator at the end is not part of the password.
    ZEPBuffer terminated("pw", 3);
    EXPECT_EQ(ZEPP12Codec::decode(bytes.data(), bytes.size(), &terminated).bags.size(), 3u);
}
