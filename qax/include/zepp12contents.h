// The contents of a PKCS #12 file as the codec reads and writes them: an
// ordered list of bags, each with its kind, its value and its attributes.
#ifndef ZEPP12CONTENTS_H
#define ZEPP12CONTENTS_H

#include <optional>
#include <string>
#include <vector>

#include "zepbuffer.h"
#include "zepqaxapi.h"

enum class ZEPP12BagKind : int {
    KEY = 1,          // value: the private key as PKCS #8 PrivateKeyInfo DER, in clear (sensitive)
    CERTIFICATE = 2,  // value: an X.509 certificate, DER
    REQUEST = 3,      // value: a pending PKCS #10 certificate request, DER
    CRL = 4,          // value: an X.509 revocation list, DER
    SECRET = 5,       // value: the SecretBag DER (secretTypeId and value; sensitive)
    OTHER = 6,        // value: the DER of the bag's value, for any other bag type
};

class ZEPQAX_API ZEPP12Bag {
public:
    ZEPP12Bag() = default;
    // A bag of the kind over value; KEY and SECRET values are marked sensitive.
    ZEPP12Bag(ZEPP12BagKind kind, ZEPBuffer value);

    ZEPP12BagKind kind = ZEPP12BagKind::OTHER;
    ZEPBuffer value;
    // Bag type (SafeBag bagId) in dotted form: set and used for OTHER only
    // (the other kinds have fixed types); empty otherwise. A certBag or
    // crlBag of a type not named above is an OTHER bag of the certBag or
    // crlBag type whose value is the CertBag or CRLBag.
    std::string bagType;
    // The friendlyName attribute (a BMPString in the file), as UTF-8.
    std::optional<std::string> friendlyName;
    // The localKeyId attribute (an OCTET STRING in the file).
    std::optional<ZEPBuffer> localKeyId;
    // Every other attribute of the bag, each as the DER of one Attribute
    // (SEQUENCE of type and SET of values), in the order read; written back
    // unchanged (DER sorts them within their SET, so the order read back
    // may differ). A friendlyName or localKeyId that cannot be read as such
    // (a second one, several values, another type) stays here; such a raw
    // attribute is not written while the field above is set.
    std::vector<ZEPBuffer> attributes;
    // KEY bags read from a pkcs8ShroudedKeyBag (false: a plain keyBag).
    // Keys are always written shrouded.
    bool shrouded = false;
};

class ZEPQAX_API ZEPP12Contents {
public:
    std::vector<ZEPP12Bag> bags;

    // Number of bags of one kind.
    size_t count(ZEPP12BagKind kind) const;
};

#endif
