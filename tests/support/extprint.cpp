/*
 * Encodes the library's extension lists and general names to DER, lets OpenSSL decode them and
 * returns what it prints, so the tests compare with an independent reader. Both conversions also
 * expect OpenSSL to have used up the whole encoding. These expectations record a failure without
 * leaving the function, so cleanup still runs.
 */
#include "extprint.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

namespace zepkmtest {

namespace {

// The data lies inside the BIO and has no terminating zero, so it is copied by length, and before
// the BIO is freed.
std::string bioText(BIO* bio) {
    char* p = nullptr;
    const long n = BIO_get_mem_data(bio, &p);
    return std::string(p, static_cast<size_t>(n));
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const PrintedExtension& p) {
    return os << p.name << (p.critical ? " (critical) " : " ") << '[' << p.text << ']';
}

std::vector<PrintedExtension> opensslExtensions(const ZEPASNx509Extensions& extensions) {
    std::vector<PrintedExtension> out;
    if (extensions.size() == 0) return out;
    const ZEPBuffer der = ZEPASNUtility::getDEREncoding(extensions);
    const unsigned char* p = der.data();
    STACK_OF(X509_EXTENSION)* list = d2i_X509_EXTENSIONS(nullptr, &p, static_cast<long>(der.size()));
    EXPECT_NE(list, nullptr) << "OpenSSL cannot read the list";
    if (!list) return out;
    // d2i moves p past what it read; stopping short of the end would mean extra bytes after the
    // list.
    EXPECT_EQ(p, der.data() + der.size());
    for (int i = 0; i < sk_X509_EXTENSION_num(list); ++i) {
        X509_EXTENSION* x = sk_X509_EXTENSION_value(list, i);
        const ASN1_OBJECT* obj = X509_EXTENSION_get_object(x);
        char dotted[128];
        // The final 1 asks for the dotted form even for known identifiers. It is used below when
        // OpenSSL has no name for the extension.
        OBJ_obj2txt(dotted, sizeof dotted, obj, 1);
        const int nid = OBJ_obj2nid(obj);
        BIO* bio = BIO_new(BIO_s_mem());
        if (X509V3_EXT_print(bio, x, 0, 0) != 1) BIO_puts(bio, "<unprintable>");
        out.push_back({nid == NID_undef ? dotted : OBJ_nid2sn(nid), X509_EXTENSION_get_critical(x) == 1,
                       bioText(bio)});
        BIO_free(bio);
    }
    sk_X509_EXTENSION_pop_free(list, X509_EXTENSION_free);
    return out;
}

std::string opensslGeneralName(const ZEPASNGeneralName& name) {
    const ZEPBuffer der = ZEPASNUtility::getDEREncoding(name);
    const unsigned char* p = der.data();
    GENERAL_NAME* gn = d2i_GENERAL_NAME(nullptr, &p, static_cast<long>(der.size()));
    // Unlike an unreadable list above, this records no test failure itself; the caller sees it in
    // the returned text.
    if (!gn) return "<unreadable>";
    EXPECT_EQ(p, der.data() + der.size());
    BIO* bio = BIO_new(BIO_s_mem());
    GENERAL_NAME_print(bio, gn);
    std::string text = bioText(bio);
    BIO_free(bio);
    GENERAL_NAME_free(gn);
    return text;
}

}  // namespace zepkmtest
