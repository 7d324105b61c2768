// Utilities shared by the core functions: DER into objects and look-ups of
// store items by label.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "kmcoreutil.h"
#include "krysupport.h"
#include "memorystore.h"
#include "storefixtures.h"

namespace {

// Exercises three helpers: decoding DER into an ASN object, finding a store item by its label, and
// narrowing an integer length. Bad input to the decoder and the narrowing surfaces as a thrown
// code, whereas the look-up returns 1 or 0 and fills a holder plus one typed pointer per kind. The
// look-up test passes the same holder and pointers to successive calls, so it also shows that a
// later call resets what an earlier one set.
TEST(CoreUtil, SetAsnObjectFromDER) {
    const ZEPBuffer der = krytest::unhex("020105");
    ZEPASNInteger value;
    setAsnObjectFromDER(ZEPASNCBuffer(der), value);
    long v = 0;
    ASSERT_EQ(value.get_value(v), 0);
    EXPECT_EQ(v, 5);
    // 02 01 announces an INTEGER with one content byte, but the input ends there.
    const ZEPBuffer bad = krytest::unhex("0201");
    EXPECT_EQ(krytest::errorOf([&] { setAsnObjectFromDER(ZEPASNCBuffer(bad), value); }), ZEPASN_ERR_TRUNCATED);
}

TEST(CoreUtil, FindStoreItemByLabel) {
    zepkmtest::MemoryDataStore store;
    const zepkmtest::TestIdentity first = zepkmtest::makeIdentity("first", 1);
    const zepkmtest::TestIdentity second = zepkmtest::makeIdentity("second", 2);
    ASSERT_NE(store.insertItem(zepkmtest::certItem(first, "a certificate")), 0);
    ASSERT_NE(store.insertItem(zepkmtest::keyCertItem(second, "Schl\xC3\xBCssel")), 0);

    std::unique_ptr<ZEPStoreItem> holder;
    ZEPCertItem* cert = nullptr;
    ZEPKeyCertItem* keyCert = nullptr;
    ZEPKeyCertReqItem* request = nullptr;
    ZEPCrlItem* crl = nullptr;
    ZEPKeyItem* key = nullptr;
    ASSERT_EQ(findStoreItemByLabel(store, "Schl\xC3\xBCssel", holder, &cert, &keyCert, &request, &crl, &key), 1);
    // The typed pointer is a view of the item holder owns, so it is valid only until holder is
    // replaced or reset.
    EXPECT_EQ(static_cast<ZEPStoreItem*>(keyCert), holder.get());
    EXPECT_EQ(cert, nullptr);
    ASSERT_EQ(findStoreItemByLabel(store, "a certificate", holder, &cert, &keyCert, &request, &crl, &key), 1);
    EXPECT_EQ(static_cast<ZEPStoreItem*>(cert), holder.get());
    // The previous search left keyCert pointing at an item that holder no longer owns; unless each
    // call clears it, it would dangle.
    EXPECT_EQ(keyCert, nullptr);
    EXPECT_EQ(findStoreItemByLabel(store, "absent", holder, &cert, &keyCert, &request, &crl, &key), 0);
    EXPECT_FALSE(holder);
    EXPECT_EQ(cert, nullptr);
}

TEST(CoreUtil, NarrowLengthRefusesWhatDoesNotFit) {
    // A length that fits passes unchanged; one that does not is refused with
    // the thrown code 65, never cut to its low bits.
    const auto code = [](auto call) {
        try {
            call();
        } catch (int thrown) {
            return thrown;
        }
        // 0 means the call returned normally, so a length that is wrongly accepted shows up as a
        // mismatch.
        return 0;
    };
    EXPECT_EQ(KMQAX_NarrowLength<uint32_t>(size_t{0xFFFFFFFFu}), 0xFFFFFFFFu);
    EXPECT_EQ(KMQAX_NarrowLength<int32_t>(uint32_t{0x7FFFFFFFu}), 0x7FFFFFFF);
    EXPECT_EQ(KMQAX_NarrowLength<uint32_t>(size_t{0}), 0u);
    // A plain cast would hide each of these: 2^32 becomes 0, 2^32 + 5 becomes 5, 0x80000000
    // becomes a negative int32_t, and both SIZE_MAX and -1 become 0xFFFFFFFF.
    const struct {
        const char* what;
        std::function<void()> call;
    } refused[] = {
        {"4 GiB", [] { KMQAX_NarrowLength<uint32_t>(size_t{1} << 32); }},
        {"4 GiB and 5", [] { KMQAX_NarrowLength<uint32_t>((size_t{1} << 32) + 5); }},
        {"2 GiB into a signed length", [] { KMQAX_NarrowLength<int32_t>(uint32_t{0x80000000u}); }},
        {"the largest size", [] { KMQAX_NarrowLength<uint32_t>(SIZE_MAX); }},
        {"a negative count", [] { KMQAX_NarrowLength<uint32_t>(-1); }},
    };
    for (const auto& r : refused) EXPECT_EQ(code(r.call), ZEPKM_ERR_PARAMETER) << r.what;
}

}  // namespace
