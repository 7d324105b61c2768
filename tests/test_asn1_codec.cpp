// The DER codec rules, byte for byte, and the mechanics of the tagging and
// collection templates and the shared invalidation operations.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

#include "asn1support.h"
#include "asnrecords.h"
#include "asntemplates.h"

using zepkmtest::decodeInto;
using zepkmtest::encodeOf;
using zepkmtest::hex;
using zepkmtest::unhex;

namespace {

// SEQUENCE { INTEGER }
struct IntSeq : ZEPASNSequence {
    // The 0 goes to the constructor and is not the integer's value. An IntSeq whose n was never
    // set has nothing to encode, and getDEREncoding fails on it with ZEPASN_ERR_VALUE_MISSING.
    ZEPASNInteger n{0};
    // Children are read and written in the order they are registered, so the order of these calls
    // is the layout on the wire. Swapping calls in any fixture changes the bytes the tests expect.
    IntSeq() { register_child(&n); }
};

// SEQUENCE { SEQUENCE { INTEGER }, BOOLEAN }
struct Outer : ZEPASNSequence {
    IntSeq inner;
    ZEPASNBoolean flag{0};
    Outer() {
        register_child(&inner);
        register_child(&flag);
    }
};

// SEQUENCE { INTEGER OPTIONAL, BOOLEAN }
struct OptSeq : ZEPASNSequence {
    ZEPASNInteger n{0};
    ZEPASNBoolean flag{0};
    OptSeq() {
        // With n optional, the decoder tells the two layouts apart by the tag alone: in 30030101FF
        // the first tag is 01 and not 02, so n is skipped without consuming anything and flag
        // takes the element. This works only because the two members have different tags.
        n.set_optional();
        register_child(&n);
        register_child(&flag);
    }
};

// SEQUENCE { BOOLEAN, INTEGER }
struct BoolInt : ZEPASNSequence {
    // The BOOLEAN comes first and can carry the non-canonical octet 01, so a test can change n and
    // see whether the untouched sibling keeps 010101 or is rewritten as 0101FF.
    ZEPASNBoolean flag{0};
    ZEPASNInteger n{0};
    BoolInt() {
        register_child(&flag);
        register_child(&n);
    }
};

// SEQUENCE { version [0] EXPLICIT INTEGER DEFAULT 0, flag BOOLEAN DEFAULT FALSE, n INTEGER }
struct DefaultSeq : ZEPASNSequence {
    // The template arguments after the type are the tag class and the tag number. Class 2 is
    // context-specific, and an EXPLICIT wrapper is constructed, so the identifier octet is 80 + 20
    // + 0 = A0 in hex.
    ZEPASNExplicit<ZEPASNInteger, 2, 0u> version{0};
    ZEPASNBoolean flag{0};
    ZEPASNInteger n{0};
    DefaultSeq() {
        // The default belongs to the wrapped INTEGER, not to the wrapper. When the value equals it
        // the whole [0] element must go, tag included: version 0, FALSE and n = 7 give 3003020107
        // with no empty A000 left behind.
        version.value.set_default_value(0L);
        flag.set_default_value(false);
        register_child(&version);
        register_child(&flag);
        register_child(&n);
    }
};

// SEQUENCE { a [0] EXPLICIT INTEGER OPTIONAL, b [1] IMPLICIT SEQUENCE OF INTEGER OPTIONAL,
//            c [2] EXPLICIT SEQUENCE OF INTEGER OPTIONAL }
struct OptWrapped : ZEPASNSequence {
    ZEPASNExplicit<ZEPASNInteger, 2, 0u> a{0};
    ZEPASNImplicit<ZEPASNSequenceOf<ZEPASNInteger>, 2, 1u> b{0};
    ZEPASNExplicit<ZEPASNSequenceOf<ZEPASNInteger>, 2, 2u> c{0};
    OptWrapped() {
        // The wrappers are made optional, not their values. The call is passed on to the wrapped
        // value, and over a SEQUENCE OF it also withdraws the permission to be empty, which is why
        // a collection that is emptied later disappears from the output.
        a.set_optional();
        b.set_optional();
        c.set_optional();
        register_child(&a);
        register_child(&b);
        register_child(&c);
    }
};

// CHOICE { ANY, INTEGER, OCTET STRING }: the ANY is declared first.
struct AnyFirst : ZEPASNChoice {
    // The registration order also gives the number that selected() returns: 0 for any, 1 for n, 2
    // for s. An ANY accepts every tag, so a decoder that tried the alternatives strictly in order
    // would never reach the other two.
    ZEPASNAny any{0};
    ZEPASNInteger n{0};
    ZEPASNOctetString s{0};
    AnyFirst() {
        register_child(&any);
        register_child(&n);
        register_child(&s);
    }
};

using IntSet = ZEPASNSetOf<ZEPASNInteger>;

// Returns a factory and not an object, because each table row needs two independent instances: one
// to decode or build, and a fresh one to read the result back. This form is for the fixtures
// above, which have default constructors.
template <class T>
std::function<std::unique_ptr<ZEPASNObject>()> make() {
    return [] { return std::unique_ptr<ZEPASNObject>(new T()); };
}

// The same factory for library types, which are built here with an explicit argument of 0.
template <class T>
std::function<std::unique_ptr<ZEPASNObject>()> make0() {
    return [] { return std::unique_ptr<ZEPASNObject>(new T(0)); };
}

// Wraps an edit of a concrete type so that rows of different types fit the one signature in Case.
// The static_cast is unchecked: T must be the type that the row's make or make0 builds, or the
// behaviour is undefined.
template <class T, class F>
std::function<void(ZEPASNObject&)> change(F f) {
    return [f](ZEPASNObject& o) { f(static_cast<T&>(o)); };
}

// One row of the table. The text fields are plain pointers and own nothing, so whatever they point
// to must live as long as the tests run. Because rules comes last and has a default, a row that
// leaves it out is decoded under DER.
struct Case {
    const char* rule;
    const char* name;
    std::function<std::unique_ptr<ZEPASNObject>()> make;
    const char* input;   // hex; empty: the object is built, not read
    int result;          // of the decode
    std::function<void(ZEPASNObject&)> edit;  // applied after the decode (may be empty)
    const char* output;  // expected DER (ignored when the decode fails)
    ZEPASNRules rules = ZEPASN_RULES_DER;  // of the decode
};

constexpr ZEPASNRules BER = ZEPASN_RULES_BER;

// Gives the hex of nested indefinite-length SEQUENCEs around one NULL, each closed by its own
// end-of-contents mark. For example, deep(2) is 3080 3080 0500 0000 0000. With 100 levels the
// input is 402 octets and well formed, so the only reason to refuse it under BER is its depth.
std::string deep(int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += "3080";
    s += "0500";
    for (int i = 0; i < levels; ++i) s += "0000";
    return s;
}

// This string and kLong128 must stay above kCases and must not be temporaries: the table stores
// their c_str() pointers, and objects in one source file are initialised in the order they are
// defined.
const std::string kDeep = deep(100);
// An OCTET STRING of 128 octets: the first length that needs the long form.
const std::string kLong128 = "048180" + std::string(256, 'A');

// Spaces in the hex only group octets, in input and output alike. Where a row joins segments, the
// result can be worked out by hand: in 2308 030200AA 030204B0 the segments hold AA with 0 unused
// bits and B0 with 4, so the joined string keeps the last count and becomes 03 03 04 AAB0. A row's
// position becomes part of its test name, so inserting one renumbers those after it.
const Case kCases[] = {
    // 1. A required element with another tag fails with 82313230 at any depth;
    //    an absent optional element consumes nothing.
    {"1", "wrong tag", make<IntSeq>(), "3003040105", ZEPASN_ERR_TAG_MISMATCH, {}, ""},
    {"1", "wrong tag one level down", make<Outer>(), "30083003040105 0101FF", ZEPASN_ERR_TAG_MISMATCH, {}, ""},
    {"1", "required element missing", make<IntSeq>(), "3000", ZEPASN_ERR_TAG_MISMATCH, {}, ""},
    {"1", "absent optional", make<OptSeq>(), "30030101FF", 0, {}, "30030101FF"},
    {"1", "present optional", make<OptSeq>(), "3006020107 0101FF", 0, {}, "30060201070101FF"},
    // 2. BER in (when asked for), DER out; nothing may follow the outermost element.
    {"2", "indefinite length", make<IntSeq>(), "3080020105 0000", 0, {}, "3003020105", BER},
    {"2", "constructed octet string", make0<ZEPASNOctetString>(), "2480 0402AABB 0401CC 0000", 0, {}, "0403AABBCC",
     BER},
    {"2", "nested constructed octet string", make0<ZEPASNOctetString>(), "2408 0401AA 2403 0401BB", 0, {},
     "0402AABB", BER},
    {"2", "constructed bit string", make0<ZEPASNBitString>(), "2308 030200AA 030204B0", 0, {}, "030304AAB0", BER},
    {"2", "indefinite inside an ANY", make0<ZEPASNAny>(), "3080 3080 0401AA 0000 0000", 0, {}, "30053003 0401AA",
     BER},
    {"2", "long-form length inside an ANY", make0<ZEPASNAny>(), "308105 3081020500", 0, {}, "3004 30020500", BER},
    {"2", "long-form length re-encoded", make<IntSeq>(), "308103 020105", 0, {}, "3003020105", BER},
    {"2", "trailing bytes", make<IntSeq>(), "3003020105 00", ZEPASN_ERR_TRAILING_DATA, {}, ""},
    {"2", "unexpected element inside", make<IntSeq>(), "3006020105 020106", ZEPASN_ERR_TRAILING_DATA, {}, ""},
    {"2", "end-of-contents missing", make<IntSeq>(), "3080020105", ZEPASN_ERR_TRUNCATED, {}, "", BER},
    // 2a. Under DER rules, the default, every BER-only form is refused.
    {"2a", "indefinite length", make<IntSeq>(), "3080020105 0000", ZEPASN_ERR_BAD_ENCODING, {}, ""},
    {"2a", "indefinite length one level down", make<Outer>(), "3080 3080020105 0000 0101FF 0000",
     ZEPASN_ERR_BAD_ENCODING, {}, ""},
    {"2a", "constructed octet string", make0<ZEPASNOctetString>(), "2407 0402AABB 0401CC", ZEPASN_ERR_BAD_ENCODING,
     {}, ""},
    {"2a", "constructed bit string", make0<ZEPASNBitString>(), "2308 030200AA 030204B0", ZEPASN_ERR_BAD_ENCODING, {},
     ""},
    {"2a", "constructed string inside an ANY", make0<ZEPASNAny>(), "3006 2404 0402AABB", ZEPASN_ERR_BAD_ENCODING, {},
     ""},
    {"2a", "long form where the short form fits", make<IntSeq>(), "308103 020105", ZEPASN_ERR_BAD_LENGTH, {}, ""},
    {"2a", "length with a leading zero octet", make<IntSeq>(), "30820003 020105", ZEPASN_ERR_BAD_LENGTH, {}, ""},
    {"2a", "long form inside an ANY", make0<ZEPASNAny>(), "3004 30810100", ZEPASN_ERR_BAD_LENGTH, {}, ""},
    {"2a", "INTEGER with a redundant 00", make<IntSeq>(), "3004 02020005", ZEPASN_ERR_BAD_VALUE, {}, ""},
    {"2a", "INTEGER with a redundant FF", make<IntSeq>(), "3004 0202FF80", ZEPASN_ERR_BAD_VALUE, {}, ""},
    {"2a", "INTEGER 128 needs its 00", make<IntSeq>(), "3004 02020080", 0, {}, "300402020080"},
    {"2a", "INTEGER -1 is one octet", make<IntSeq>(), "3003 0201FF", 0, {}, "30030201FF"},
    {"2a", "long form of 128 is the shortest", make0<ZEPASNOctetString>(), kLong128.c_str(), 0, {},
     kLong128.c_str()},
    {"2a", "a tag below 31 in the long form", make0<ZEPASNAny>(), "1F0500", ZEPASN_ERR_BAD_TAG, {}, ""},
    // 3. A decoded element hands back its bytes until it or something below it changes.
    {"3", "non-canonical BOOLEAN kept", make<BoolInt>(), "3006 010101 020105", 0, {}, "3006010101020105"},
    {"3", "a changed sibling leaves the other bytes", make<BoolInt>(), "3006 010101 020105", 0,
     change<BoolInt>([](BoolInt& o) { o.n.set_value(6L); }), "3006010101020106"},
    {"3", "re-encoded when changed", make<IntSeq>(), "3080 020105 0000", 0,
     change<IntSeq>([](IntSeq& o) { o.n.set_value(6L); }), "3003020106", BER},
    {"3", "normalize drops the kept bytes", make<BoolInt>(), "3006 010101 020105", 0,
     [](ZEPASNObject& o) { o.normalize(); }, "30060101FF020105"},
    // 4. CHOICE picks by tag, exact alternatives before an ANY.
    {"4", "INTEGER before the ANY declared first", make<AnyFirst>(), "020105", 0, {}, "020105"},
    {"4", "OCTET STRING before the ANY", make<AnyFirst>(), "0401AA", 0, {}, "0401AA"},
    {"4", "the ANY takes the rest", make<AnyFirst>(), "0101FF", 0, {}, "0101FF"},
    {"4", "PKCS #7 signedData by its content type", make0<ZEPASNPKCS7>(),
     "3023 06092A864886F70D010702 A016 3014 020101 3100 300B06092A864886F70D010701 3100", 0, {},
     "302306092A864886F70D010702A0163014020101310030" "0B06092A864886F70D0107013100"},
    {"4", "PKCS #7 data by its content type", make0<ZEPASNPKCS7>(), "3010 06092A864886F70D010701 A003 0401AA", 0,
     {}, "301006092A864886F70D010701A0030401AA"},
    {"4", "PKCS #7 of another type into the ANY", make0<ZEPASNPKCS7>(), "300A 06032A0304 A003 020105", 0, {},
     "300A06032A0304A003020105"},
    // 5. DEFAULT: a value equal to its default is left out; an absent one reads as its default.
    {"5", "RSASSA-PSS parameters at their defaults", make0<ZEPASNRSASSAPssParms>(), "", 0, {}, "3000"},
    {"5", "RSASSA-PSS with SHA-256 and salt 32", make0<ZEPASNRSASSAPssParms>(), "", 0,
     change<ZEPASNRSASSAPssParms>([](ZEPASNRSASSAPssParms& p) {
         // The parameters of this AlgorithmIdentifier are left unset, so it is written without a
         // NULL: 300B followed by the 11 octets of the object identifier.
         ZEPASNAlgorithmID sha256(0);
         // The count is the number of arcs, not of encoded octets. SHA-256 is
         // 2.16.840.1.101.3.4.2.1, which is 9 arcs, and MGF1 below is 1.2.840.113549.1.1.8, which
         // is 7 arcs although it takes 9 octets. KeyUsage, further down, has 4 arcs in 3 octets.
         sha256.algorithm.set_value(ZEPASNOID::VALUE_SHA256DigestAlgorithm, 9);
         copyAsnObjectByDER(p.hashAlgorithm.value, sha256);
         ZEPASNAlgorithmID mgf(0);
         mgf.algorithm.set_value(ZEPASNOID::VALUE_MGF1, 7);
         // The parameters of the mask generation function are themselves a complete
         // AlgorithmIdentifier, so sha256 is nested whole: 300B inside 3018 inside A11A. The
         // destination is the first argument and the source the second, and mgf must be complete
         // before it is copied into p.
         copyAsnObjectByDER(mgf.parameters, sha256);
         copyAsnObjectByDER(p.maskGenAlgorithm.value, mgf);
         // 32 is 20 in hex, which gives A203020120. The three elements take 15 + 28 + 5 = 48
         // octets, the 30 in the outer length.
         p.saltLength.value.set_value(32L);
     }),
     "3030 A00D300B0609608648016503040201 A11A301806092A864886F70D010108300B0609608648016503040201 A203020120"},
    {"5", "version 0 and FALSE left out", make<DefaultSeq>(), "", 0,
     change<DefaultSeq>([](DefaultSeq& o) {
         // Setting a value explicitly to its default must have the same effect as never setting
         // it. Only n, which has no default, is left to be written.
         o.version.value.set_value(0L);
         o.flag.set_value(false);
         o.n.set_value(7L);
     }),
     "3003020107"},
    {"5", "a value other than the default is written", make<DefaultSeq>(), "", 0,
     change<DefaultSeq>([](DefaultSeq& o) {
         // Both values now differ from their defaults, so both are written: A003020102, then
         // 0101FF, then 020107, which is 5 + 3 + 3 = 11 octets, or 0B.
         o.version.value.set_value(2L);
         o.flag.set_value(true);
         o.n.set_value(7L);
     }),
     "300BA0030201020101FF020107"},
    {"5", "explicit defaults in input kept until changed", make<DefaultSeq>(), "300B A003020100 010100 020107", 0,
     {}, "300BA003020100010100020107"},
    {"5", "explicit defaults dropped once changed", make<DefaultSeq>(), "300B A003020100 010100 020107", 0,
     change<DefaultSeq>([](DefaultSeq& o) { o.n.set_value(8L); }), "3003020108"},
    {"5", "extension not critical has no BOOLEAN", make0<ZEPASNx509Extension>(), "", 0,
     change<ZEPASNx509Extension>([](ZEPASNx509Extension& e) {
         e.extnID.set_value(ZEPASNOID::VALUE_KeyUsage, 4);
         e.critical.set_value(false);
         // These octets are themselves the DER of a BIT STRING with 7 unused bits, and the
         // extension carries them inside an OCTET STRING, hence 0404 before 03020780 reappears as
         // 040403020780 would read with its own header. The array goes out of scope before the
         // object is encoded, so the row relies on set_value keeping its own copy.
         const unsigned char v[] = {0x03, 0x02, 0x07, 0x80};
         e.extnValue.set_value(v, sizeof v);
     }),
     "300B0603551D0F040403020780"},
    // 6. An optional element is written only when present; an optional empty
    //    collection is left out; [0] EXPLICIT INTEGERs do not vanish.
    {"6", "nothing set", make<OptWrapped>(), "", 0, {}, "3000"},
    {"6", "[0] EXPLICIT INTEGER 5", make<OptWrapped>(), "", 0,
     change<OptWrapped>([](OptWrapped& o) { o.a.value.set_value(5L); }), "3005A003020105"},
    {"6", "[0] EXPLICIT INTEGER 0", make<OptWrapped>(), "", 0,
     change<OptWrapped>([](OptWrapped& o) { o.a.value.set_value(0L); }), "3005A003020100"},
    {"6", "[1] IMPLICIT SEQUENCE OF with one element", make<OptWrapped>(), "", 0,
     change<OptWrapped>([](OptWrapped& o) { o.b.value.add_child()->set_value(1L); }), "3005A103020101"},
    {"6", "[2] EXPLICIT SEQUENCE OF with one element", make<OptWrapped>(), "", 0,
     change<OptWrapped>([](OptWrapped& o) { o.c.value.add_child()->set_value(1L); }), "3007A2053003020101"},
    {"6", "an emptied collection is left out", make<OptWrapped>(), "3005A103020101", 0,
     change<OptWrapped>([](OptWrapped& o) { o.b.value.delete_child(0); }), "3000"},
    {"6", "an empty collection read is handed back", make<OptWrapped>(), "3002A100", 0, {}, "3002A100"},
    // 7. revokedCertificates takes only a universal SEQUENCE: a list without
    //    entries keeps its [0] extensions.
    {"7", "no entries, with extensions", make0<ZEPASNTBSCertList>(),
     "3042 020101 300D06092A864886F70D01010B0500 3000 170D3235303130313030303030305A"
     " 170D3236303130313030303030305A A00E300C300A0603551D140403020101",
     0, {},
     "3042020101300D06092A864886F70D01010B05003000170D3235303130313030303030305A170D3236303130313030303030305AA00E"
     "300C300A0603551D140403020101"},
    {"7", "no entries, extensions re-encoded", make0<ZEPASNTBSCertList>(),
     "3042 020101 300D06092A864886F70D01010B0500 3000 170D3235303130313030303030305A"
     " 170D3236303130313030303030305A A00E300C300A0603551D140403020101",
     0, [](ZEPASNObject& o) { o.normalize(); },
     "3042020101300D06092A864886F70D01010B05003000170D3235303130313030303030305A170D3236303130313030303030305AA00E"
     "300C300A0603551D140403020101"},
    // 8. SET OF is sorted by encoding when written; decoding keeps the order received.
    {"8", "built in another order", make<IntSet>(), "", 0,
     change<IntSet>([](IntSet& s) {
         // Sorting compares encodings from the first octet on. 256 is 02020100, whose length octet
         // 02 is greater than the 01 of the others, so it comes last whatever its contents. The
         // values are added out of order so that insertion order cannot pass for sorted order.
         s.add_child()->set_value(3L);
         s.add_child()->set_value(1L);
         s.add_child()->set_value(256L);
         s.add_child()->set_value(2L);
     }),
     "310D 020101 020102 020103 02020100"},
    {"8", "received order kept", make<IntSet>(), "3109 020103 020101 020102", 0, {}, "3109020103020101020102"},
    {"8", "sorted once re-encoded", make<IntSet>(), "3109 020103 020101 020102", 0,
     [](ZEPASNObject& o) { o.normalize(); }, "3109020101020102020103"},
    // 10. Times follow RFC 5280; a malformed time fails with 82313251.
    {"10", "2049 as UTCTime", make0<ZEPASNCorviTime>(), "", 0,
     change<ZEPASNCorviTime>([](ZEPASNCorviTime& t) { t.set_value(ZEPVariantTime(2049, 12, 31, 23, 59, 59)); }),
     "170D3439313233313233353935395A"},
    {"10", "2050 as GeneralizedTime", make0<ZEPASNCorviTime>(), "", 0,
     change<ZEPASNCorviTime>([](ZEPASNCorviTime& t) { t.set_value(ZEPVariantTime(2050, 1, 1, 0, 0, 0)); }),
     "180F32303530303130313030303030305A"},
    {"10", "1949 as GeneralizedTime", make0<ZEPASNCorviTime>(), "", 0,
     change<ZEPASNCorviTime>([](ZEPASNCorviTime& t) { t.set_value(ZEPVariantTime(1949, 12, 31, 23, 59, 59)); }),
     "180F31393439313233313233353935395A"},
    {"10", "an offset is written in UTC", make0<ZEPASNUTCTime>(), "", 0,
     change<ZEPASNUTCTime>([](ZEPASNUTCTime& t) { t.set_value(2024, 3, 1, 0, 30, 0, 1, 0); }),
     "170D3234303232393233333030305A"},
    {"10", "month 13", make0<ZEPASNCorviTime>(), "170D3439313333313233353935395A", ZEPASN_ERR_BAD_TIME, {}, ""},
    {"10", "no zone", make0<ZEPASNCorviTime>(), "170C343931323331323335393539", ZEPASN_ERR_BAD_TIME, {}, ""},
    {"10", "too short", make0<ZEPASNCorviTime>(), "17053132333435", ZEPASN_ERR_BAD_TIME, {}, ""},
    {"10", "GeneralizedTime without zone", make0<ZEPASNCorviTime>(), "180E3230353030313031303030303030",
     ZEPASN_ERR_BAD_TIME, {}, ""},
    {"10", "29 February of a common year", make0<ZEPASNCorviTime>(), "180F32303233303232393030303030305A",
     ZEPASN_ERR_BAD_TIME, {}, ""},
    // 11. Lengths and counts are checked against what remains; nesting is bounded.
    {"11", "length beyond the input", make<IntSeq>(), "30847FFFFFFF020105", ZEPASN_ERR_TRUNCATED, {}, ""},
    {"11", "contents cut short", make0<ZEPASNInteger>(), "020501", ZEPASN_ERR_TRUNCATED, {}, ""},
    {"11", "nine length octets", make<IntSeq>(), "3089010000000000000003020105", ZEPASN_ERR_BAD_LENGTH, {}, ""},
    {"11", "indefinite primitive", make0<ZEPASNInteger>(), "0280010000", ZEPASN_ERR_BAD_LENGTH, {}, ""},
    {"11", "header cut short", make0<ZEPASNAny>(), "30", ZEPASN_ERR_TRUNCATED, {}, ""},
    {"11", "nesting too deep", make0<ZEPASNAny>(), kDeep.c_str(), ZEPASN_ERR_TOO_DEEP, {}, "", BER},
    {"11", "tag with a leading zero group", make0<ZEPASNAny>(), "1F800100", ZEPASN_ERR_BAD_TAG, {}, ""},
    {"11", "tag above 32 bits", make0<ZEPASNAny>(), "1F9FFFFFFF7F00", ZEPASN_ERR_BAD_TAG, {}, ""},
    {"11", "object identifier with a padded arc", make0<ZEPASNObjectID>(), "06028001", ZEPASN_ERR_BAD_OID, {}, ""},
    {"11", "BOOLEAN of two octets", make0<ZEPASNBoolean>(), "0102FFFF", ZEPASN_ERR_BAD_VALUE, {}, ""},
    {"11", "INTEGER without contents", make<IntSeq>(), "30020200", ZEPASN_ERR_BAD_VALUE, {}, ""},
    {"11", "bit string with 8 unused bits", make0<ZEPASNBitString>(), "030208FF", ZEPASN_ERR_BAD_VALUE, {}, ""},
    {"11", "end-of-contents as an element", make0<ZEPASNAny>(), "0000", ZEPASN_ERR_BAD_TAG, {}, ""},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Case. Without it a failing row would be printed as raw bytes in place of its rule and name.
void PrintTo(const Case& c, std::ostream* os) { *os << "rule " << c.rule << ": " << c.name; }

// Fixture for the table only. The plain TESTs further down share the name CodecRules but do not
// derive from this class, and the table rows run under the separate suite name Table/CodecRules.
class CodecRules : public ::testing::TestWithParam<Case> {};

TEST_P(CodecRules, ByteExact) {
    const Case& c = GetParam();
    auto object = c.make();
    // An empty input means the object is built by the edit alone. This tests the first character,
    // so input must be an empty string and never a null pointer.
    if (*c.input) {
        ASSERT_EQ(decodeInto(*object, unhex(c.input), c.rules), c.result);
        // A row that expects a failure ends here, as a partly decoded object has no defined
        // output. Its edit and output are never looked at.
        if (c.result != 0) return;
    }
    if (c.edit) c.edit(*object);
    // Passing the expected text through unhex and hex brings it to the same spacing and letter
    // case as the actual output.
    EXPECT_EQ(hex(encodeOf(*object)), hex(unhex(c.output)));
    // What we write reads back and writes the same bytes again.
    auto again = c.make();
    // The rules argument is left out on purpose of the row's own setting: even a BER row must
    // produce output that decodes under DER. The new object is not edited, so the bytes it kept
    // have to come back exactly.
    ASSERT_EQ(decodeInto(*again, unhex(c.output)), 0);
    EXPECT_EQ(hex(encodeOf(*again)), hex(unhex(c.output)));
}

// GoogleTest accepts only letters, digits and underscores in these names and requires each to be
// unique. Other characters become underscores, which could make two names equal, so the index is
// appended: the first row becomes rule1_wrong_tag_0. The cast matters because isalnum is undefined
// for negative char values.
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    std::string n = std::string("rule") + info.param.rule + "_";
    for (const char* p = info.param.name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Table, CodecRules, ::testing::ValuesIn(kCases), caseName);

// ---- what the table cases leave in the objects --------------------------------

TEST(CodecRules, AbsentOptionalAndDefaultsRead) {
    OptSeq o;
    ASSERT_EQ(decodeInto(o, unhex("30030101FF")), 0);
    EXPECT_FALSE(o.n.is_present());
    bool f = false;
    EXPECT_EQ(o.flag.get_value(f), 0);
    EXPECT_TRUE(f);

    DefaultSeq d;
    ASSERT_EQ(decodeInto(d, unhex("3003020107")), 0);
    // Starts at -1 so that the 0 checked below must have come from get_value, which reports
    // success and yields the default although the element was not in the input.
    long v = -1;
    EXPECT_EQ(d.version.value.get_value(v), 0);
    EXPECT_EQ(v, 0);
    // f is still true from the first half of the test, so a get_value that succeeded without
    // storing the default FALSE would be caught by the next line.
    EXPECT_EQ(d.flag.get_value(f), 0);
    EXPECT_FALSE(f);
}

TEST(CodecRules, ChoiceAlternativesChosen) {
    const struct {
        const char* in;
        int selected;
    } rows[] = {{"020105", 1}, {"0401AA", 2}, {"0101FF", 0}, {"3000", 0}};
    for (const auto& r : rows) {
        AnyFirst c;
        ASSERT_EQ(decodeInto(c, unhex(r.in)), 0) << r.in;
        EXPECT_EQ(c.selected(), r.selected) << r.in;
    }
    ZEPASNPKCS7 p7(0);
    ASSERT_EQ(decodeInto(p7, unhex("3023 06092A864886F70D010702 A016 3014 020101 3100 300B06092A864886F70D010701 3100")), 0);
    // The object identifier read first decides which of two members receives the [0] element. Here
    // it is signedData, so content is filled and anyContent stays absent.
    EXPECT_EQ(p7.content.value.selected(), ZEPASNPKCS7Content::SIGNED_DATA);
    EXPECT_FALSE(p7.anyContent.is_present());
    ZEPASNPKCS7 other(0);
    ASSERT_EQ(decodeInto(other, unhex("300A 06032A0304 A003 020105")), 0);
    EXPECT_FALSE(other.content.is_present());
    EXPECT_TRUE(other.anyContent.is_present());
}

TEST(CodecRules, RevocationListWithoutEntriesKeepsExtensions) {
    ZEPASNTBSCertList tbs(0);
    ASSERT_EQ(decodeInto(tbs, unhex("3042 020101 300D06092A864886F70D01010B0500 3000 170D3235303130313030303030305A"
                                    " 170D3236303130313030303030305A A00E300C300A0603551D140403020101")),
              0);
    // After the two times the next tag is A0, which is not a universal SEQUENCE. The optional list
    // must leave it unread, or the extensions would be taken for revoked entries.
    EXPECT_FALSE(tbs.revokedCertificates.is_present());
    ASSERT_TRUE(tbs.crlExtensions.is_present());
    // This and the check before it are ASSERTs because the next line dereferences at(0).
    ASSERT_EQ(tbs.crlExtensions.value.size(), 1u);
    EXPECT_TRUE(tbs.crlExtensions.value.at(0)->extnID.is_equal(ZEPASNOID::VALUE_CRLNumber));
    EXPECT_TRUE(tbs.nextUpdate.is_present());
}

TEST(CodecRules, SetOfKeepsReceivedOrder) {
    IntSet s;
    ASSERT_EQ(decodeInto(s, unhex("3109 020103 020101 020102")), 0);
    long v[3];
    // The table row for this input compares encodings, and kept bytes alone would satisfy that.
    // Reading the elements one by one shows that the decoded objects themselves are still in the
    // order 3, 1, 2.
    for (uint32_t i = 0; i < 3; ++i) s.at(i)->get_value(v[i]);
    EXPECT_EQ(v[0], 3);
    EXPECT_EQ(v[1], 1);
    EXPECT_EQ(v[2], 2);
}

TEST(CodecRules, TimesReadWithOffsetsAndWithoutSeconds) {
    // In turn: seconds left out read as 0; 23:59:59 at +0100 is 22:59:59 in UTC; the fraction .123
    // is dropped; and the two-digit year 50 means 1950, whereas 49 in the first two rows means
    // 2049. All four are accepted under the default DER rules.
    const struct {
        const char* der;
        ZEPVariantTime expected;
    } rows[] = {
        {"170B 343931323331323335395A", ZEPVariantTime(2049, 12, 31, 23, 59, 0)},
        {"1711 3439313233313233353935392B30313030", ZEPVariantTime(2049, 12, 31, 22, 59, 59)},
        {"1813 32303530303130313030303030302E3132335A", ZEPVariantTime(2050, 1, 1, 0, 0, 0)},
        {"170D 3530303130313030303030305A", ZEPVariantTime(1950, 1, 1, 0, 0, 0)},
    };
    for (const auto& r : rows) {
        ZEPASNCorviTime t(0);
        ASSERT_EQ(decodeInto(t, unhex(r.der)), 0) << r.der;
        int64_t s = 0;
        ASSERT_EQ(t.get_value(s), 0);
        EXPECT_EQ(s, r.expected.get_value()) << r.der;
    }
}

TEST(CodecRules, DecodeFailuresRaiseFromTheUtility) {
    IntSeq o;
    const std::string bad = unhex("3003040105");
    try {
        // These are the octets of the table's first row. There the decoder returned the code; the
        // utility turns the same code into an exception. FAIL() is reached only if nothing was
        // thrown.
        ZEPASNUtility::setDEREncoding(bad.data(), bad.size(), o);
        FAIL() << "no exception";
    } catch (const ZEPASNException& e) {
        EXPECT_EQ(e.getError(), ZEPASN_ERR_TAG_MISMATCH);
        EXPECT_STREQ(e.getKind(), "ZEPASNException");
    }
    IntSeq built;
    try {
        ZEPASNUtility::getDEREncoding(built);  // the INTEGER has no value
        FAIL() << "no exception";
    } catch (const ZEPASNException& e) {
        EXPECT_EQ(e.getError(), ZEPASN_ERR_VALUE_MISSING);
    }
}

// ---- 9. value buffers and kept encodings are wiped on release ---------------------

std::vector<std::pair<std::string, size_t>>* g_wiped = nullptr;

// The hook is a plain function without a context argument, so the destination is reached through
// g_wiped. The contents are copied during the call, while the block is still readable, which is
// what lets the test see whether the octets had already been zeroed.
void recordWipe(const void* block, size_t length) {
    if (!g_wiped) return;
    g_wiped->emplace_back(std::string(static_cast<const char*>(block), length), length);
}

TEST(CodecRules, ReleasedBytesAreWiped) {
    std::vector<std::pair<std::string, size_t>> wiped;
    g_wiped = &wiped;
    zepasn_test_wipe_hook = recordWipe;
    const std::string key(40, '\x5A');
    size_t inputSize = 0;
    {
        // A private key read from input: the input copy and the value view share one block.
        ZEPASNPrivateKeyInfo pki(0);
        // The lengths add up as 3 + 15 + 2 + 35 = 55, or 37 in hex, and 23 in hex is the 35 key
        // octets. Changing the length of the key part means changing both. With the header the
        // input is 57 octets.
        const std::string der = unhex("3037 020100 300D06092A864886F70D0101010500 0423") + key.substr(0, 35);
        inputSize = der.size();
        ASSERT_EQ(decodeInto(pki, der), 0) << hex(der);
        // Overwriting a value releases the old one at once.
        ZEPASNOctetString s(0);
        s.set_value(key.data(), key.size());
        s.set_value("x", 1);
        // An ASSERT, since back() on an empty vector is undefined. The last block recorded must be
        // the 40-octet value that set_value just replaced, while s itself is still alive.
        ASSERT_FALSE(wiped.empty());
        EXPECT_EQ(wiped.back().second, key.size());
        EXPECT_EQ(wiped.back().first, std::string(key.size(), '\0'));
    }
    // Removed only after the inner block has closed, so the destructors of pki and s are still
    // recorded, and before wiped goes away, so no later release can write to it.
    zepasn_test_wipe_hook = nullptr;
    g_wiped = nullptr;
    size_t total = 0;
    for (const auto& w : wiped) {
        EXPECT_EQ(w.first, std::string(w.second, '\0'));
        total += w.second;
    }
    // At least 40 + 57 = 97 octets must have been wiped. It is a lower bound because other blocks,
    // such as the one-octet value, may be reported too.
    EXPECT_GE(total, key.size() + inputSize);
}

// ---- tagging templates -------------------------------------------------------------

TEST(TaggingTemplates, ExplicitAndImplicitIntegers) {
    ZEPASNExplicit<ZEPASNInteger, 2, 0u> e(0);
    e.value.set_value(5L);
    EXPECT_EQ(hex(encodeOf(e)), "A003020105");
    EXPECT_EQ(e.get_child_count(), 0u);  // the INTEGER's, not 1
    // An IMPLICIT tag replaces the INTEGER's own 02 and adds no extra header. The value stays
    // primitive, so the identifier octet is 80 + 2 = 82 in hex, followed directly by length and
    // contents.
    ZEPASNImplicit<ZEPASNInteger, 2, 2u> i(0);
    i.value.set_value(5L);
    EXPECT_EQ(hex(encodeOf(i)), "820105");
    ZEPASNImplicit<ZEPASNInteger, 2, 2u> back(0);
    ASSERT_EQ(decodeInto(back, unhex("820105")), 0);
    long v = 0;
    EXPECT_EQ(back.value.get_value(v), 0);
    EXPECT_EQ(v, 5);
}

TEST(TaggingTemplates, ImplicitHandsFormFlagsToTheValue) {
    ZEPASNImplicit<ZEPASNOctetString, 2, 0u> w(0);
    // A0 is the [0] tag with the constructed bit set, and 80 is the indefinite length. The value
    // has no header of its own here, so it can only learn from the wrapper that segments follow.
    // On output it is primitive again: 80, length 03, AABBCC.
    ASSERT_EQ(decodeInto(w, unhex("A080 0402AABB 0401CC 0000"), ZEPASN_RULES_BER), 0);
    EXPECT_TRUE(w.value.is_constructed());
    EXPECT_TRUE(w.value.is_indefinite_length());
    EXPECT_EQ(hex(encodeOf(w)), "8003AABBCC");
}

TEST(TaggingTemplates, SetOptionalOverCollectionsAndIntegers) {
    ZEPASNExplicit<ZEPASNSequenceOf<ZEPASNInteger>, 2, 3u> seq(0);
    ZEPASNImplicit<ZEPASNSequenceOf<ZEPASNInteger>, 2, 1u> iseq(0);
    ZEPASNExplicit<ZEPASNInteger, 2, 0u> n(0);
    // Empty is permitted at first. The checks after set_optional depend on this starting state,
    // because they show the permission being withdrawn through the wrapper.
    EXPECT_TRUE(seq.value.get_empty_permitted());
    seq.set_optional(true);
    iseq.set_optional(true);
    n.set_optional(true);
    EXPECT_FALSE(seq.value.get_empty_permitted());
    EXPECT_FALSE(iseq.value.get_empty_permitted());
    EXPECT_TRUE(n.is_optional());
    EXPECT_TRUE(n.value.is_optional());
    // A SET OF keeps empty permitted.
    ZEPASNSetOf<ZEPASNInteger> set(0);
    set.set_optional(true);
    EXPECT_TRUE(set.get_empty_permitted());
}

TEST(TaggingTemplates, PresenceOfWrappers) {
    ZEPASNImplicit<ZEPASNInteger, 2, 1u> i(0);
    EXPECT_FALSE(i.is_present());
    i.value.set_value(1L);
    EXPECT_TRUE(i.is_present());
    ZEPASNExplicit<ZEPASNSequenceOf<ZEPASNInteger>, 2, 0u> e(0);
    e.set_optional();
    // Having a wrapper object does not make the element present. Presence follows the value, and
    // for an optional collection that means having at least one element.
    EXPECT_FALSE(e.is_present());
    e.value.add_child()->set_value(1L);
    EXPECT_TRUE(e.is_present());
}

TEST(TaggingTemplates, ImplicitOverPolymorphicTypeRefused) {
    try {
        // An ANY can hold any tag, so replacing that tag would lose the only sign of what the
        // value is. The constructor therefore throws, and the FAIL() after it runs only if the
        // object was built.
        ZEPASNImplicit<ZEPASNAny, 2, 0u> bad(0);
        FAIL() << "built";
    } catch (const ZEPASNException& e) {
        EXPECT_EQ(e.getError(), ZEPASN_ERR_TAG_MISMATCH);
        EXPECT_STREQ(e.getFile(), "asnbase");
        // The reported file, line and text are compared exactly, so changing any of them where the
        // exception is raised fails this test.
        EXPECT_EQ(e.getLine(), 1320);
        EXPECT_STREQ(e.getText(), "Attempted to implicitly tag polymorphic object");
    }
    // The extra parentheses keep the preprocessor from splitting the template arguments at their
    // commas.
    EXPECT_THROW((ZEPASNImplicit<ZEPASNTime, 2, 0u>(0)), ZEPASNException);
}

// ---- collection templates -----------------------------------------------------------

TEST(CollectionTemplates, DeleteChild) {
    ZEPASNSequenceOf<ZEPASNInteger> s(0);
    EXPECT_EQ(s.delete_child(0), ZEPASN_ERR_NO_ELEMENT);
    for (long v = 1; v <= 3; ++v) s.add_child()->set_value(v);
    // Kept to show that deleting a later element leaves the earlier objects where they are. The
    // pointer is dead once delete_child(0) has run and must not be used after that.
    ZEPASNInteger* first = s.at(0);
    EXPECT_EQ(s.delete_child(2), 0);
    EXPECT_EQ(s.size(), 2u);
    EXPECT_EQ(s.at(0), first);
    EXPECT_EQ(s.delete_child(5), ZEPASN_ERR_NO_ELEMENT);
    // The collection goes from 1, 2, 3 to 1, 2 and now to 2 alone; the refused index 5 in between
    // changed nothing.
    EXPECT_EQ(s.delete_child(0), 0);
    long v = 0;
    s.at(0)->get_value(v);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(hex(encodeOf(s)), "3003020102");
    // The new element goes to the front, so 9 is written before 2. A SEQUENCE OF keeps this order,
    // where a SET OF would sort.
    EXPECT_EQ(s.add_child_before()->set_value(9L), 0);
    EXPECT_EQ(hex(encodeOf(s)), "3006020109020102");
}

TEST(CollectionTemplates, EmptyAndIndefiniteInput) {
    ZEPASNSequenceOf<ZEPASNInteger> empty(0);
    ASSERT_EQ(decodeInto(empty, unhex("3000")), 0);
    EXPECT_EQ(empty.size(), 0u);
    ZEPASNRecipientInfos infos(0);
    ASSERT_EQ(decodeInto(infos, unhex("3100")), 0);
    EXPECT_EQ(infos.size(), 0u);
    ZEPASNSetOf<ZEPASNInteger> set(0);
    ZEPASNCBuffer cursor(nullptr, 0);
    const std::string in = unhex("3180 020101 020102 0000 020103");
    cursor = ZEPASNCBuffer(in.data(), in.size(), ZEPASN_RULES_BER);
    // read is called directly because decodeInto refuses anything after the outermost element, and
    // here the three octets of 020103 are left behind deliberately. The string in must outlive the
    // cursor.
    ASSERT_EQ(set.read(cursor), 0);
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(cursor.get_remaining(), 3u);  // stopped at the first end-of-contents mark
}

TEST(CollectionTemplates, AFailingElementStopsTheDecode) {
    // The second RecipientInfo's encryptedKey is not an OCTET STRING.
    const std::string ri = "3019 020100 3005 3000 020101 300B06092A864886F70D010101 0400";
    const std::string bad = "3019 020100 3005 3000 020101 300B06092A864886F70D010101 0500";
    ZEPASNRecipientInfos infos(0);
    // Each entry is 25 octets of contents plus a 2-octet header, 27 or 1B in hex, and two of them
    // make 54, or 36. The good entry is decoded alone first, so a mistake in the fixture cannot
    // pass for the expected failure.
    const std::string der = unhex("3136" + ri + bad);
    ASSERT_EQ(decodeInto(infos, unhex("311B" + ri)), 0) << "fixture";
    EXPECT_EQ(infos.size(), 1u);
    // infos already holds one element from the read before. A size of 1 afterwards shows that a
    // new read replaces the old elements; if it appended, there would be 2.
    EXPECT_EQ(decodeInto(infos, der), ZEPASN_ERR_TAG_MISMATCH);
    EXPECT_EQ(infos.size(), 1u);  // the element read before it stays
}

// A collection whose registration fails after some elements.
struct Refusing : ZEPASNSequenceOf<ZEPASNInteger> {
    uint32_t limit = 2;
    int register_child(ZEPASNObject* child) override {
        // size() does not yet include the element being registered. With a limit of 2 the calls at
        // sizes 0 and 1 succeed and the third, at size 2, is refused.
        if (size() >= limit) return ZEPASN_ERR_TOO_MANY;
        return ZEPASNSequenceOf<ZEPASNInteger>::register_child(child);
    }
};

TEST(CollectionTemplates, RefusedRegistrationDeletesTheElement) {
    Refusing r;
    // Decoding: the third element is refused; it is deleted (no leak under
    // the sanitizers) and the error comes back.
    EXPECT_EQ(decodeInto(r, unhex("3009 020101 020102 020103")), ZEPASN_ERR_TOO_MANY);
    EXPECT_EQ(r.size(), 2u);
    // With the collection still full, both ways of adding report the refusal as a null pointer, so
    // a caller that may hit a limit has to check before using the result.
    EXPECT_EQ(r.add_child(), nullptr);
    EXPECT_EQ(r.add_child_before(), nullptr);
}

TEST(CollectionTemplates, OptionalAttributesWriteNothing) {
    ZEPASNAttributes attrs(0);
    attrs.set_optional();
    ZEPASNBuffer out;
    EXPECT_EQ(attrs.write(out), 0);
    EXPECT_TRUE(out.empty());
    ZEPASNAttribute* a = attrs.add_child();
    a->type.set_value(ZEPASNOID::VALUE_ChallengePassword);
    // The temporary string lives until the end of this statement, so its data() is valid during
    // the call. The 8 is its length in octets.
    a->value.set_value(unhex("3106130470617373").data(), 8);
    // out is still empty from the first write. One attribute takes 11 + 8 = 19 octets, or 13 in
    // hex, and the SET around it 21, or 15.
    EXPECT_EQ(attrs.write(out), 0);
    EXPECT_EQ(hex(out), "31153013" "06092A864886F70D010907" "3106130470617373");
}

// ---- shared operations ------------------------------------------------------------------

struct Counting : ZEPASNSequence {
    int checks = 0;
    ZEPASNInteger n{0};
    Counting() { register_child(&n); }
    // Counts the calls that reach this parent and then does the normal check, so the behaviour
    // under test does not change.
    int check_valid(bool deep) override {
        ++checks;
        return ZEPASNSequence::check_valid(deep);
    }
};

TEST(SharedOperations, InvalidationClimbsToTheRootOnly) {
    Outer o;
    ASSERT_EQ(decodeInto(o, unhex("3008 3003020105 0101FF")), 0);
    ASSERT_TRUE(o.is_encoding_valid());
    // Invalidation goes from the INTEGER through inner to the outermost object, since each of
    // those kept encodings contains the changed octets. It does not spread to siblings, and that
    // is what lets an untouched element be written back exactly as received.
    o.inner.n.invalidate_encoding();
    EXPECT_FALSE(o.inner.n.is_encoding_valid());
    EXPECT_FALSE(o.inner.is_encoding_valid());
    EXPECT_FALSE(o.is_encoding_valid());
    EXPECT_TRUE(o.flag.is_encoding_valid());  // the sibling keeps its bytes
}

TEST(SharedOperations, ValidityAndParentChecks) {
    ZEPASNInteger root(0);
    root.set_value_valid();
    EXPECT_TRUE(root.is_valid());
    Counting c;
    c.n.set_value(1L);
    // Taken after the first set_value, so calls made while setting up do not count.
    const int before = c.checks;
    c.n.invalidate_value(0);
    EXPECT_EQ(c.checks, before);
    EXPECT_FALSE(c.n.is_valid());
    c.n.set_value(1L);
    // Starting from before, set_value and this call together must reach the parent exactly twice,
    // whereas the argument 0 above did not reach it at all.
    c.n.invalidate_value(2);
    EXPECT_EQ(c.checks, before + 2);
}

TEST(SharedOperations, CopyByDER) {
    ZEPASNInteger a(0), b(0);
    a.set_value(5L);
    // Returns a reference to the destination, which is the first argument, and leaves the source
    // as it was.
    EXPECT_EQ(&copyAsnObjectByDER(b, a), &b);
    long v = 0;
    b.get_value(v);
    EXPECT_EQ(v, 5);
    a.get_value(v);
    EXPECT_EQ(v, 5);
    ZEPASNObjectID id(0);
    // The copy goes through an encoding, so the types must agree on the wire: the INTEGER's octets
    // cannot be read into an object identifier, and the failure comes out as an exception.
    EXPECT_THROW(copyAsnObjectByDER(id, a), ZEPASNException);
}

TEST(SharedOperations, CompareByEncoding) {
    ZEPASNInteger a(0), b(0), c(0);
    a.set_value(5L);
    b.set_value(5L);
    c.set_value(6L);
    EXPECT_EQ(a.compare(b), 0);
    EXPECT_LT(a.compare(c), 0);
    EXPECT_GT(c.compare(a), 0);
    // An object without a value has no encoding to compare. It must still compare as different,
    // and must not throw.
    ZEPASNInteger unset(0);
    EXPECT_NE(unset.compare(a), 0);
}

TEST(SharedOperations, CallerMayReleaseInputAfterReading) {
    // Allocated on the heap so that the input can be released at a known point, before the object
    // is encoded and read.
    auto* der = new std::string(unhex("3006 010101 020105"));
    BoolInt o;
    ASSERT_EQ(decodeInto(o, *der), 0);
    delete der;  // the object keeps its own copy
    EXPECT_EQ(hex(encodeOf(o)), "3006010101020105");
    long v;
    EXPECT_EQ(o.n.get_value(v), 0);
    EXPECT_EQ(v, 5);
}

TEST(SharedOperations, FailedRereadLeavesNoDanglingViews) {
    BoolInt o;
    ASSERT_EQ(decodeInto(o, unhex("3006 010101 020105")), 0);
    // The second read fails after the BOOLEAN: the INTEGER still shows the
    // first input, which stays alive for it.
    EXPECT_NE(decodeInto(o, unhex("3006 0101FF 040105")), 0);
    long v = 0;
    EXPECT_EQ(o.n.get_value(v), 0);
    EXPECT_EQ(v, 5);
}

}  // namespace
