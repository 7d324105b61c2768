// The shared libraries as they ship: no test hook in either, and the
// platform library exporting its public headers' classes and functions,
// nothing of its private code or of the bundled PQClean.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "testsupport.h"

namespace {

const char* const kLibraries[] = {ZEPKM_SHARED_LIBRARY, ZEPQAX_SHARED_LIBRARY};

// The defined symbols nm lists, demangled: of the dynamic table, or of the
// whole symbol table (hidden and local ones too).
std::set<std::string> symbolsOf(const std::string& library, bool dynamicOnly) {
    int status = -1;
    const std::string out = zepkmtest::capture(
        std::string("nm --defined-only -C ") + (dynamicOnly ? "-D " : "") + library + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    std::set<std::string> names;
    std::istringstream lines(out);
    const std::regex entry(R"(^[0-9a-f]+ \S (.+)$)");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, entry)) names.insert(m[1]);
    }
    return names;
}

// The entity a symbol belongs to: "vtable for X", "typeinfo for X" and the
// like give X.
std::string entityOf(const std::string& symbol) {
    static const std::regex prefix(
        R"(^((vtable|VTT|typeinfo|typeinfo name|construction vtable|guard variable) for |(non-)?virtual thunk to ))");
    return std::regex_replace(symbol, prefix, "", std::regex_constants::format_first_only);
}

}  // namespace

// The hooks that replace the random source, fail allocations, writes or
// provider attachment, or kill the process at a commit step, and the
// variable that selects a crash point: none is in a shipped library, not
// even as a hidden symbol.
TEST(ReleaseSymbols, NoTestHookInTheSharedLibraries) {
    const std::regex hook(R"(ForTest\b|ZEPDBTestHooks::|ZEPDIRTestHooks::|test_wipe_hook|test_fail_alloc)");
    for (const char* library : kLibraries) {
        SCOPED_TRACE(library);
        const std::set<std::string> all = symbolsOf(library, false);
        ASSERT_FALSE(all.empty()) << "no symbol table to read";
        for (const std::string& name : all) EXPECT_FALSE(std::regex_search(name, hook)) << name;
        for (const std::string& name : symbolsOf(library, true))
            EXPECT_FALSE(std::regex_search(name, hook)) << "exported: " << name;
        EXPECT_EQ(zepkmtest::readFile(library).find("ZEPDB_CRASH_POINT"), std::string::npos);
    }
}

// Private code has lower-case namespaces (zepdb, zepkry, zepp12store, ...)
// or none (PQClean, anonymous namespaces); public classes and namespaces
// are ZEP...; the C-style helpers are zep_... without a namespace.
TEST(ReleaseSymbols, PlatformExportsNoPrivateCode) {
    const std::set<std::string> exported = symbolsOf(ZEPQAX_SHARED_LIBRARY, true);
    ASSERT_FALSE(exported.empty());
    const std::regex privateCode(R"(^(PQCLEAN_|\(anonymous namespace\)|(?!std::|__gnu_cxx::)[a-z_][a-z0-9_]*::))");
    for (const std::string& name : exported)
        EXPECT_FALSE(std::regex_search(entityOf(name), privateCode)) << "exported: " << name;
    // Private classes and the ML-DSA / ML-KEM glue, by name.
    for (const char* name : {"ZEPDBDatabase::", "ZEPDBRecordIndexer", "ZEPKRYKeyAccess::", "zepkry::pq::sign(",
                             "zepkry::pq::generate(", "zepdb::writeNewFile(", "zepp12store::bagFlags(",
                             "PQCLEAN_randombytes", "PQCLEAN_MLDSA65_CLEAN_crypto_sign_signature"}) {
        for (const std::string& symbol : exported)
            EXPECT_EQ(entityOf(symbol).rfind(name, 0), std::string::npos) << "exported: " << symbol;
    }
}

// What the public headers declare stays exported: classes with their
// vtables and type information (exceptions are caught across the library's
// border), namespace functions and the C-style helpers.
TEST(ReleaseSymbols, PlatformExportsItsPublicHeaders) {
    const std::set<std::string> exported = symbolsOf(ZEPQAX_SHARED_LIBRARY, true);
    auto has = [&](const std::string& prefix) {
        for (const std::string& symbol : exported)
            if (symbol.rfind(prefix, 0) == 0) return true;
        return false;
    };
    for (const char* name : {
             "typeinfo for ZEPException", "typeinfo for ZEPDBException", "typeinfo for ZEPASNException",
             "typeinfo for ZEPKRYException", "vtable for ZEPDataStore", "vtable for ZEPDBDataStore",
             "vtable for ZEPP12DataStoreImpl", "vtable for ZEPASNx509Certificate", "typeinfo for ZEPCertItemContainer",
             "ZEPKRYCompositeAlgorithmFactory::getDefault()", "ZEPKRYUtility::signData(", "ZEPASNCodec::parseHeaderAny(",
             "ZEPASNOID::findByName(", "ZEPUtility::openDataStore(", "ZEPUtility::findItem(",
             "ZEPUtility::Base64DearmorPemToBuf(", "ZEPDBManager::connectDB(", "ZEPPasswordEncryptor::getPassword()",
             "zep_malloc", "zep_access(",
         })
        EXPECT_TRUE(has(name)) << "not exported: " << name;
}

// Every class and class template the public headers define at namespace
// scope carries the mark, so that its vtable and type information leave the
// library with it (an unmarked one links inside the library and fails its
// users only).
TEST(ReleaseSymbols, PublicClassesCarryTheExportMark) {
    namespace fs = std::filesystem;
    const std::regex definition(R"(^(class|struct)\s+(\w+)\s*(final\s*)?[:{])");
    std::string unmarked;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(ZEPKM_TEST_SOURCE_DIR) / "qax/include")) {
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch m;
            if (std::regex_search(line, m, definition) && m[2] != "ZEPQAX_API")
                unmarked += entry.path().filename().string() + ":" + std::to_string(number) + ": " + line + "\n";
        }
    }
    EXPECT_TRUE(unmarked.empty()) << unmarked;
}

// The ASN.1 test utilities stand beside the libraries: none of their
// functions is in either, not even hidden. The library has the general-name
// setter and the identifier reader they share.
TEST(ReleaseSymbols, NoTestUtilityInTheSharedLibraries) {
    const std::regex utility(
        R"(^(printExtensions|printGeneralNames?|printGeneralSubtrees|read(Validity|Time|Name|GeneralNames?|)"
        R"(GeneralSubtrees|DistributionPointName|PssParameters|Extension|IssuerAltName|AuthorityKeyID|HexBuffer|)"
        R"(YesNo|Unsigned|NamedObjectID)|isHexToken|setGeneralNameFromRecord|add\w+Extensions?|addExtensionRecords|)"
        R"(addGeneralNames|addRevokedEntries|pushExtensionRecord(Arcs)?|setExtensionValue|buildTBSCert(ificate|List)|)"
        R"(sign(Certificate|RevocationList))\()");
    for (const char* library : kLibraries) {
        SCOPED_TRACE(library);
        for (const std::string& name : symbolsOf(library, false))
            EXPECT_FALSE(std::regex_search(name, utility)) << name;
    }
    bool shared = false;
    for (const std::string& name : symbolsOf(ZEPKM_SHARED_LIBRARY, false))
        shared = shared || name.rfind("setGeneralName(", 0) == 0;
    EXPECT_TRUE(shared);
}
