/*
 * Turns one key-database table into bytes and back, and packs three tables into a single in-memory
 * image. Reading a table goes in steps: decodeHeader checks the unkeyed seal and needs no
 * password, checkPassword compares derived keys with the header, and decodeBody then checks the
 * MAC and splits the records. decodeBody relies on the sizes decodeHeader has checked, so it must
 * come after it. The functions share no state; decoded records and tables are views into the
 * caller's bytes.
 */
#include "zepdbformat.h"

#include <algorithm>
#include <cstring>

#include "zepdberror.h"
#include "zepexception.h"

namespace zepdb {
namespace {

// Header field offsets.
enum : size_t {
    // Fields are packed without gaps: the generation at 32 takes 8 bytes, so the next id sits at
    // 40. encodeTable and decodeHeader both use these offsets, so moving one makes existing tables
    // unreadable.
    kOffVersion = 8,
    kOffHeaderLength = 10,
    kOffKind = 12,
    kOffFormat = 13,
    kOffFlags = 14,
    kOffKdf = 15,
    kOffDbid = 16,
    kOffGeneration = 32,
    kOffNextId = 40,
    kOffExpiry = 48,
    kOffIterations = 56,
    kOffCount = 60,
    kOffBodyLength = 64,
    kOffSalt = 72,
    kOffCheck = 104,
    kOffCompanions = 136,  // two of: digest (32), generation (8)
    kCompanionStride = 40,
};
// 136 + 2 * 40 = 216: the companion fields must end exactly where the records begin, or the build
// stops.
static_assert(kOffCompanions + 2 * kCompanionStride == kHeaderSize);

// Numbers are stored big-endian by shifts, so the bytes do not depend on the host: 0x0102 becomes
// 01 02.
void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}
void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (56 - 8 * i));
}
uint16_t get16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t get32(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | p[i];
    return v;
}
uint64_t get64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

const uint8_t* bytesOf(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }
std::string_view viewOf(const uint8_t* p, size_t n) { return {reinterpret_cast<const char*>(p), n}; }

// For bytes recognised as ours that fail a check; it throws, so code below a call may rely on the
// check having held.
[[noreturn]] void damaged(const std::string& what, const char* detail) {
    ZEP_THROW(ZEPDBException, ZEPDB_ERR_DAMAGED, what + " is damaged: " + detail);
}
[[noreturn]] void foreign(const std::string& what, const char* detail) {
    ZEP_THROW(ZEPDBException, ZEPDB_ERR_NOT_KEYDB, what + " is not a key-database table: " + detail);
}

bool allZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

}  // namespace

ZEPString encodeTable(Header h, const RecordSource& records, const Keys& keys, OSSL_LIB_CTX* libctx) {
    // One pass to size the result, so that large tables are not copied as
    // the string grows.
    size_t total = kHeaderSize + kTrailerSize;
    records([&](uint64_t, std::string_view der) { total += kRecordHeadSize + der.size(); });
    ZEPString out;
    out.reserve(total);
    out.assign(kHeaderSize, '\0');
    uint64_t count = 0;
    // The source is run a second time, so it must be repeatable. The count and body length stored
    // later come from this pass; the first only sets the reservation.
    records([&](uint64_t id, std::string_view der) {
        uint8_t head[kRecordHeadSize];
        put32(head, uint32_t(der.size()));
        head[4] = h.kind;
        put64(head + 5, id);
        out.append(reinterpret_cast<const char*>(head), sizeof head);
        out.append(der);
        ++count;
    });
    if (count > UINT32_MAX) ZEP_THROW(ZEPDBException, ZEPDB_ERR_WRITE, "too many records");

    // Taken only after the last record, since an append may move the buffer; the pointer is not
    // used again once the trailer is appended.
    uint8_t* p = reinterpret_cast<uint8_t*>(out.data());
    std::memcpy(p, kMagic, sizeof kMagic);
    put16(p + kOffVersion, kFormatVersion);
    put16(p + kOffHeaderLength, uint16_t(kHeaderSize));
    p[kOffKind] = h.kind;
    p[kOffFormat] = h.formatCode;
    p[kOffFlags] = h.flags;
    p[kOffKdf] = kKdfPbkdf2Sha256;
    std::memcpy(p + kOffDbid, h.dbid, kIdSize);
    put64(p + kOffGeneration, h.generation);
    put64(p + kOffNextId, h.nextId);
    put64(p + kOffExpiry, uint64_t(h.expiry));
    put32(p + kOffIterations, keys.iterations);
    put32(p + kOffCount, uint32_t(count));
    // No trailer is appended yet, so this is the records alone: one record with 100 bytes of DER
    // gives 113.
    put64(p + kOffBodyLength, out.size() - kHeaderSize);
    std::memcpy(p + kOffSalt, keys.salt, kSaltSize);
    std::memcpy(p + kOffCheck, keys.check.data(), kDigestSize);
    for (int c = 0; c < 2; ++c) {
        std::memcpy(p + kOffCompanions + c * kCompanionStride, h.companionDigest[c], kDigestSize);
        put64(p + kOffCompanions + c * kCompanionStride + kDigestSize, h.companionGeneration[c]);
    }

    // The MAC covers header and records; the seal covers those and the MAC, so the MAC has to be
    // appended first. The end marker is outside both.
    uint8_t mac[kDigestSize];
    hmacSha256(keys.mac, {std::string_view(out)}, mac, libctx);
    out.append(reinterpret_cast<const char*>(mac), sizeof mac);
    uint8_t seal[kDigestSize];
    sha256(out, seal, libctx);
    out.append(reinterpret_cast<const char*>(seal), sizeof seal);
    out.append(reinterpret_cast<const char*>(kEndMarker), sizeof kEndMarker);
    return out;
}

void digestAndSeal(std::string_view bytes, uint8_t digest[kDigestSize], uint8_t seal[kDigestSize],
                   OSSL_LIB_CTX* libctx) {
    // Everything before the stored seal: 288 bytes, a table without records, give 248. Input too
    // short for seal and marker gives 0 instead of wrapping round; decodeHeader refuses it by
    // length.
    const size_t sealed = bytes.size() >= kDigestSize + sizeof kEndMarker ? bytes.size() - kDigestSize - sizeof kEndMarker : 0;
    sha256WithPrefix(bytes, sealed, digest, seal, libctx);
}

Header decodeHeader(std::string_view bytes, uint8_t expectedKind, bool wrongKindIsForeign, const std::string& what,
                    OSSL_LIB_CTX* libctx, const uint8_t* givenSeal) {
    const uint8_t* p = bytesOf(bytes);
    const size_t n = bytes.size();

    // Ours when it starts with the magic (or is cut short inside it) or ends
    // with the end marker: one damaged spot cannot hide both.
    bool startsOurs = n == 0 || std::memcmp(p, kMagic, std::min(n, sizeof kMagic)) == 0;
    bool endsOurs = n >= sizeof kEndMarker && std::memcmp(p + n - sizeof kEndMarker, kEndMarker, sizeof kEndMarker) == 0;
    // Either mark is enough to call the file ours, so a single broken one is reported as damage. A
    // file of just the first five magic bytes passes here and fails next as truncated.
    if (!startsOurs && !endsOurs) foreign(what, "no magic");
    // From here on n is at least 216 + 72 = 288, which the fixed offsets and the subtractions from
    // n below depend on.
    if (n < kHeaderSize + kTrailerSize) damaged(what, "truncated");
    if (!startsOurs) damaged(what, "bad magic");
    if (!endsOurs) damaged(what, "bad end marker");

    uint8_t seal[kDigestSize];
    if (givenSeal) std::memcpy(seal, givenSeal, kDigestSize);
    else sha256(bytes.substr(0, n - kDigestSize - sizeof kEndMarker), seal, libctx);
    if (!equalBytes(seal, p + n - kDigestSize - sizeof kEndMarker, kDigestSize)) damaged(what, "seal mismatch");

    // The seal holds, so what follows was written as it stands.
    if (get16(p + kOffVersion) != kFormatVersion) foreign(what, "unsupported format version");
    if (get16(p + kOffHeaderLength) != kHeaderSize) foreign(what, "unsupported header");
    if (p[kOffKdf] != kKdfPbkdf2Sha256) foreign(what, "unsupported key derivation");
    if (p[kOffFormat] != kFormatCode) foreign(what, "unsupported format code");
    if (p[kOffFlags] & ~kFlagFipsCreated) foreign(what, "unsupported flags");

    Header h;
    h.kind = p[kOffKind];
    if (h.kind != expectedKind) {
        if (wrongKindIsForeign) foreign(what, "a table of another kind");
        damaged(what, "a table of another kind");
    }
    h.formatCode = p[kOffFormat];
    h.flags = p[kOffFlags];
    std::memcpy(h.dbid, p + kOffDbid, kIdSize);
    h.generation = get64(p + kOffGeneration);
    h.nextId = get64(p + kOffNextId);
    h.expiry = int64_t(get64(p + kOffExpiry));
    h.iterations = get32(p + kOffIterations);
    h.recordCount = get32(p + kOffCount);
    h.bodyLength = get64(p + kOffBodyLength);
    std::memcpy(h.salt, p + kOffSalt, kSaltSize);
    std::memcpy(h.check, p + kOffCheck, kDigestSize);
    for (int c = 0; c < 2; ++c) {
        std::memcpy(h.companionDigest[c], p + kOffCompanions + c * kCompanionStride, kDigestSize);
        h.companionGeneration[c] = get64(p + kOffCompanions + c * kCompanionStride + kDigestSize);
    }

    if (h.iterations == 0 || h.iterations > ZEPKRY_MAX_ITERATIONS) damaged(what, "iteration count out of range");
    // A 301-byte file must state 13, a single record head with empty DER.
    if (h.bodyLength != n - kHeaderSize - kTrailerSize) damaged(what, "body length mismatch");
    if (h.generation == 0) damaged(what, "generation 0");
    // Next id and companion fields belong to the key table. encodeTable copies them from h for any
    // kind, so they must be left zero for the others.
    if (h.kind != kKindKeys &&
        (h.nextId != 0 || !allZero(p + kOffCompanions, 2 * kCompanionStride)))
        damaged(what, "key-table fields in a companion");
    return h;
}

// The first 32 bytes are enough, so a caller need not read the whole table. out is left alone on
// false.
bool peekDatabaseId(std::string_view start, uint8_t out[kIdSize]) noexcept {
    if (start.size() < kOffDbid + kIdSize || std::memcmp(start.data(), kMagic, sizeof kMagic) != 0) return false;
    std::memcpy(out, start.data() + kOffDbid, kIdSize);
    return true;
}

bool checkPassword(const Header& header, const Keys& keys) noexcept {
    return keys.check.size() == kDigestSize && equalBytes(header.check, keys.check.data(), kDigestSize);
}

std::vector<RecordView> decodeBody(std::string_view bytes, const Header& h, const Keys& keys, uint64_t idLimit,
                                   const std::string& what, OSSL_LIB_CTX* libctx) {
    const size_t macAt = bytes.size() - kTrailerSize;
    uint8_t mac[kDigestSize];
    hmacSha256(keys.mac, {bytes.substr(0, macAt)}, mac, libctx);
    if (!equalBytes(mac, bytes.data() + macAt, kDigestSize)) damaged(what, "MAC mismatch");

    std::vector<RecordView> out;
    const uint8_t* p = bytesOf(bytes);
    size_t at = kHeaderSize;
    uint64_t lastId = 0;
    while (at < macAt) {
        if (macAt - at < kRecordHeadSize) damaged(what, "record header cut short");
        uint32_t length = get32(p + at);
        uint8_t kind = p[at + 4];
        uint64_t id = get64(p + at + 5);
        at += kRecordHeadSize;
        // Compared with what is left rather than by adding to at, so a huge length cannot
        // overflow: with 7 bytes left, 7 passes and 8 is refused.
        if (length > macAt - at) damaged(what, "record overruns the body");
        if (kind != h.kind) damaged(what, "record of another kind");
        // idLimit itself is excluded and duplicates fail: with a limit of 5, ids 1, 3, 4 pass,
        // while 3, 3 or a 5 do not. Id 0 fails too, as lastId starts at 0.
        if (id <= lastId || id >= idLimit) damaged(what, "record id out of order");
        out.push_back({id, viewOf(p + at, length)});
        lastId = id;
        at += length;
    }
    if (out.size() != h.recordCount) damaged(what, "record count mismatch");
    return out;
}

ZEPString encodeImage(std::string_view keys, std::string_view requests, std::string_view crls) {
    ZEPString out;
    out.reserve(sizeof kImageMagic + 24 + keys.size() + requests.size() + crls.size());
    out.assign(reinterpret_cast<const char*>(kImageMagic), sizeof kImageMagic);
    for (std::string_view t : {keys, requests, crls}) {
        uint8_t length[8];
        put64(length, t.size());
        out.append(reinterpret_cast<const char*>(length), sizeof length);
        out.append(t);
    }
    return out;
}

void decodeImage(std::string_view image, std::string_view out[3]) {
    const std::string what = "in-memory database";
    const uint8_t* p = bytesOf(image);
    const size_t n = image.size();
    // Ours when it starts with the image magic (or is cut short inside it),
    // or when the key table's magic stands where it belongs.
    bool startsOurs = n == 0 || std::memcmp(p, kImageMagic, std::min(n, sizeof kImageMagic)) == 0;
    // The key table begins at 16, after the 8-byte image magic and its own 8-byte length. Finding
    // it there makes a broken image magic count as damage.
    bool tableOurs = n >= 16 + sizeof kMagic && std::memcmp(p + 16, kMagic, sizeof kMagic) == 0;
    if (!startsOurs && !tableOurs) foreign(what, "no magic");
    if (n < sizeof kImageMagic) damaged(what, "truncated");
    if (!startsOurs) damaged(what, "bad magic");
    size_t at = sizeof kImageMagic;
    for (int t = 0; t < 3; ++t) {
        if (n - at < 8) damaged(what, "truncated");
        uint64_t length = get64(p + at);
        at += 8;
        if (length > n - at) damaged(what, "table overruns the image");
        // The results point into image, which must outlive them. The tables' own contents are not
        // checked here; on a later failure the entries already set stay set.
        out[t] = image.substr(at, length);
        at += length;
    }
    if (at != n) damaged(what, "bytes after the last table");
}

}  // namespace zepdb
