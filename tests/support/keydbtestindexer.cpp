/*
 * Indexes, re-encrypts and dumps key-database records that are plain "name=value;" text. field()
 * is the parser under both the indexer and the re-encryptor, so the two agree on what a record
 * contains, and dumpKeyDb gives the stored text back for comparison.
 */
#include "keydbtestindexer.h"

#include "zepexception.h"

namespace zepkmtest {

// Returns the first item with that name. In "label=a;fail", label gives "a" and the bare fail
// gives "1". An empty value, as in "cert=", looks the same as an absent field.
std::string field(const std::string& record, const std::string& name) {
    size_t at = 0;
    while (at <= record.size()) {
        size_t end = record.find(';', at);
        if (end == std::string::npos) end = record.size();
        std::string item = record.substr(at, end - at);
        size_t eq = item.find('=');
        if (item.substr(0, eq) == name) return eq == std::string::npos ? std::string("1") : item.substr(eq + 1);
        at = end + 1;
    }
    return {};
}

void KeyDbTestIndexer::index(ZEPDBTable, const ZEPBuffer& der, ZEPDBIndexEntry& out) const {
    std::string text = der.toString();
    if (!field(text, "fail").empty()) ZEP_THROW(ZEPASNException, 82313217, "test record refused");
    out.label = field(text, "label");
    const std::pair<const char*, ZEPDBKeyKind> unique[] = {
        {"cert", ZEPDBKeyKind::UNSIGNED_CERTIFICATE},
        {"ias", ZEPDBKeyKind::ISSUER_AND_SERIAL},
        {"sig", ZEPDBKeyKind::SIGNATURE},
        {"ucrl", ZEPDBKeyKind::UNSIGNED_CRL},
    };
    for (const auto& [name, kind] : unique) {
        std::string v = field(text, name);
        // Absent fields add no key, so records lacking one do not collide on an empty value.
        if (!v.empty()) out.keys.push_back({kind, ZEPBuffer(v)});
    }
}

ZEPDBOptions keyDbOptions(uint32_t iterations) {
    ZEPDBOptions o;
    o.indexer = std::make_shared<KeyDbTestIndexer>();
    o.iterations = iterations;
    return o;
}

ZEPBuffer bytes(const std::string& s) { return ZEPBuffer(s); }

ZEPBuffer password(const std::string& s) {
    ZEPBuffer b(s);
    b.setSensitiveData();
    return b;
}

ZEPDBReencryptor testReencryptor() {
    return [](ZEPDBTable, const ZEPBuffer& oldPw, const ZEPBuffer& newPw, const ZEPBuffer& der) {
        std::string text = der.toString();
        std::string key = field(text, "key");
        if (key.empty()) return der;
        std::string prefix = "enc(" + oldPw.toString() + ":";
        if (key.compare(0, prefix.size(), prefix) != 0)
            ZEP_THROW(ZEPKRYException, 572010, "key not encrypted under the old password");
        // For "enc(old:s3)" the prefix "enc(old:" has 8 of 11 characters; 11 - 8 - 1 leaves "s3"
        // without the closing parenthesis.
        std::string secret = key.substr(prefix.size(), key.size() - prefix.size() - 1);
        std::string renewed = "enc(" + newPw.toString() + ":" + secret + ")";
        text.replace(text.find("key=" + key) + 4, key.size(), renewed);
        return ZEPBuffer(text);
    };
}

KeyDbDump dumpKeyDb(const ZEPDBConnection& db) {
    KeyDbDump out;
    for (ZEPDBTable t : {ZEPDBTable::KEYS, ZEPDBTable::REQUESTS, ZEPDBTable::CRLS}) {
        // Indexing creates the entry before any record is read, so an empty table appears in the
        // dump as an empty map.
        auto& table = out[int(t)];
        ZEPDBCursor cursor(t);
        ZEPDBRecord r;
        while (db.next(cursor, r)) table[r.id] = r.der.toString();
    }
    return out;
}

ZEPDBFileNames keyDbFiles(const std::string& folder, const std::string& name) {
    return ZEPDBFileNames::fromBase(folder + "/" + name);
}

}  // namespace zepkmtest
