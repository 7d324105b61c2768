// The subject and authority key identifier extensions.
#define KM_TRACE_UNIT "zepkmqax"
#include "asntemplates.h"
#include "kmcerts.h"
#include "kmframe.h"
#include "zepasnoid.h"
#include "zepasnutility.h"
#include "zepasnx509ext.h"
#include "zepkryutility_asn.h"

namespace {

namespace O = ZEPASNOID;

// The number getSkid raises when there is no subjectKeyIdentifier.
constexpr int kSkidNotFound = ZEP_ERR_INVALID_POINTER;

ZEPASNx509Extension* appendExtension(ZEPASNx509Extensions& extensions) {
    ZEPASNx509Extension* extension = extensions.add_child();
    if (!extension) ZEP_THROW(ZEPException, ZEP_ERR_OBJECT_MISSING, "no extension could be added");
    return extension;
}

}  // namespace

void setSkid(const ZEPASNSubjectPublicKeyInfo& publicKeyInfo, ZEPASNx509Extensions& extensions, bool replace) {
    KM_TRACE_SCOPE("setSkid()");
    ZEPASNx509Extension* extension =
        ZEPASNUtility::getExtension(extensions, O::VALUE_SubjectKeyIdentifier, ZEPASNOID_ARCS(VALUE_SubjectKeyIdentifier));
    if (extension && !replace) return;
    ZEPASNOctetString keyIdentifier(0);
    ZEPASN_CHECK(keyIdentifier.set_value(ZEPUtility::generateObjectId(publicKeyInfo)));
    if (!extension) extension = appendExtension(extensions);
    ZEPASN_CHECK(ZEPASNUtility::setExtension(*extension, keyIdentifier, O::VALUE_SubjectKeyIdentifier,
                                             ZEPASNOID_ARCS(VALUE_SubjectKeyIdentifier), false));
}

void getSkid(const ZEPASNx509Extensions& extensions, ZEPASNOctetString& keyIdentifier) {
    KM_TRACE_SCOPE("getSkid()");
    const ZEPASNx509Extension* extension =
        ZEPASNUtility::getExtension(extensions, O::VALUE_SubjectKeyIdentifier, ZEPASNOID_ARCS(VALUE_SubjectKeyIdentifier));
    if (!extension) ZEP_THROW(ZEPException, kSkidNotFound, "SKID not found");
    ZEPASN_CHECK(ZEPASNUtility::getExtensionValue(*extension, keyIdentifier));
}

void setAkid(const ZEPASNOctetString& keyIdentifier, ZEPASNx509Extensions& extensions) {
    KM_TRACE_SCOPE("setAkid(ZEPASNOctetString, ...)");
    ZEPASNXAuthorityKeyID value(0);
    ZEPASNx509Extension* extension = ZEPASNUtility::getExtension(extensions, O::VALUE_AuthorityKeyIdentifier,
                                                                 ZEPASNOID_ARCS(VALUE_AuthorityKeyIdentifier));
    if (extension) {
        // Its issuer and serial stay. A value that does not decode is
        // replaced whole rather than kept half read.
        if (ZEPASNUtility::getExtensionValue(*extension, value) != 0) ZEPASN_CHECK(value.empty());
    }
    ZEPBuffer bytes;
    ZEPASN_CHECK(keyIdentifier.get_value(bytes));
    ZEPASN_CHECK(value.keyIdentifier.value.set_value(bytes));
    // An empty issuer list is left out of the encoding.
    value.authorityCertIssuer.value.set_empty_permitted(false);
    if (!extension) extension = appendExtension(extensions);
    ZEPASN_CHECK(ZEPASNUtility::setExtension(*extension, value, O::VALUE_AuthorityKeyIdentifier,
                                             ZEPASNOID_ARCS(VALUE_AuthorityKeyIdentifier), false));
}

void setAkid(const ZEPASNx509Certificate& issuer, ZEPASNx509Extensions& extensions) {
    KM_TRACE_SCOPE("setAkid(ZEPASNx509Certificate, ...)");
    const ZEPASNTBSCertificate& tbs = issuer.tbsCertificate;
    if (!tbs.extensions.is_present()) {
        KM_TRACE_TEXT("no issuer extensions");
        return;
    }
    try {
        ZEPASNOctetString keyIdentifier(0);
        getSkid(tbs.extensions.value, keyIdentifier);
        setAkid(keyIdentifier, extensions);
    } catch (const ZEPException& e) {
        if (e.getError() == kSkidNotFound) KM_TRACE_TEXT("no SKID found");
    }
}

void dropAkid(ZEPASNx509Extensions& extensions) {
    KM_TRACE_SCOPE("dropAkid()");
    ZEPASNx509Extensions kept(0);
    bool dropped = false;
    for (uint32_t i = 0; i < extensions.get_child_count(); ++i) {
        const ZEPASNx509Extension* extension = extensions.at(i);
        if (extension->extnID.is_equal(O::VALUE_AuthorityKeyIdentifier, ZEPASNOID_ARCS(VALUE_AuthorityKeyIdentifier))) {
            dropped = true;
            continue;
        }
        copyAsnObjectByDER(*appendExtension(kept), *extension);
    }
    if (dropped) copyAsnObjectByDER(extensions, kept);
}
