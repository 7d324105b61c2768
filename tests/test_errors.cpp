#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#define KM_TRACE_UNIT "testunit"
#include "createfixtures.h"
#include "kmframe.h"
#include "testsupport.h"
#include "tracecapture.h"
#include "zepkm.h"

// The exported error codes in order, from 0.
const char* const kNames =
    "ZEPKM_OK ZEPKM_ERR_UNKNOWN ZEPKM_ERR_ASN ZEPKM_ERR_ASN_INITIALIZATION ZEPKM_ERR_ASN_PARAMETER "
    "ZEPKM_ERR_DATABASE ZEPKM_ERR_DATABASE_OPEN ZEPKM_ERR_DATABASE_RE_OPEN "
    "ZEPKM_ERR_DATABASE_CREATE ZEPKM_ERR_DATABASE_ALREADY_EXISTS ZEPKM_ERR_DATABASE_DELETE "
    "ZEPKM_ERR_DATABASE_NOT_OPENED ZEPKM_ERR_DATABASE_READ ZEPKM_ERR_DATABASE_WRITE "
    "ZEPKM_ERR_DATABASE_VALIDATION ZEPKM_ERR_DATABASE_INVALID_VERSION "
    "ZEPKM_ERR_DATABASE_INVALID_PASSWORD ZEPKM_ERR_DATABASE_INVALID_FILE_TYPE "
    "ZEPKM_ERR_DATABASE_CORRUPTION ZEPKM_ERR_DATABASE_PASSWORD_CORRUPTION "
    "ZEPKM_ERR_DATABASE_KEY_INTEGRITY ZEPKM_ERR_DATABASE_DUPLICATE_KEY "
    "ZEPKM_ERR_DATABASE_DUPLICATE_KEY_RECORD_ID ZEPKM_ERR_DATABASE_DUPLICATE_KEY_LABEL "
    "ZEPKM_ERR_DATABASE_DUPLICATE_KEY_SIGNATURE "
    "ZEPKM_ERR_DATABASE_DUPLICATE_KEY_UNSIGNED_CERTIFICATE "
    "ZEPKM_ERR_DATABASE_DUPLICATE_KEY_ISSUER_AND_SERIAL_NUMBER "
    "ZEPKM_ERR_DATABASE_DUPLICATE_KEY_SUBJECT_PUBLIC_KEY_INFO "
    "ZEPKM_ERR_DATABASE_DUPLICATE_KEY_UNSIGNED_CRL ZEPKM_ERR_DATABASE_DUPLICATE_LABEL "
    "ZEPKM_ERR_DATABASE_PASSWORD_ENCRYPTION ZEPKM_ERR_DATABASE_LDAP ZEPKM_ERR_CRYPTO "
    "ZEPKM_ERR_CRYPTO_ENGINE ZEPKM_ERR_CRYPTO_ALGORITHM ZEPKM_ERR_CRYPTO_SIGN "
    "ZEPKM_ERR_CRYPTO_VERIFY ZEPKM_ERR_CRYPTO_DIGEST ZEPKM_ERR_CRYPTO_PARAMETER "
    "ZEPKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM ZEPKM_ERR_CRYPTO_INPUT_GREATER_THAN_MODULUS "
    "ZEPKM_ERR_CRYPTO_UNSUPPORTED_MODULUS_SIZE ZEPKM_ERR_VALIDATION ZEPKM_ERR_VALIDATION_KEY "
    "ZEPKM_ERR_VALIDATION_DUPLICATE_EXTENSIONS ZEPKM_ERR_VALIDATION_KEY_WRONG_VERSION "
    "ZEPKM_ERR_VALIDATION_KEY_EXTENSIONS_REQUIRED ZEPKM_ERR_VALIDATION_KEY_VALIDITY "
    "ZEPKM_ERR_VALIDATION_KEY_VALIDITY_PERIOD ZEPKM_ERR_VALIDATION_KEY_VALIDITY_PRIVATE_KEY_USAGE "
    "ZEPKM_ERR_VALIDATION_KEY_ISSUER_NOT_FOUND ZEPKM_ERR_VALIDATION_KEY_MISSING_REQUIRED_EXTENSIONS "
    "ZEPKM_ERR_VALIDATION_KEY_BASIC_CONSTRAINTS ZEPKM_ERR_VALIDATION_KEY_SIGNATURE "
    "ZEPKM_ERR_VALIDATION_KEY_ROOT_KEY_NOT_TRUSTED ZEPKM_ERR_VALIDATION_KEY_IS_REVOKED "
    "ZEPKM_ERR_VALIDATION_KEY_AUTHORITY_KEY_IDENTIFIER "
    "ZEPKM_ERR_VALIDATION_KEY_PRIVATE_KEY_USAGE_PERIOD "
    "ZEPKM_ERR_VALIDATION_SUBJECT_ALTERNATIVE_NAME ZEPKM_ERR_VALIDATION_ISSUER_ALTERNATIVE_NAME "
    "ZEPKM_ERR_VALIDATION_KEY_USAGE ZEPKM_ERR_VALIDATION_KEY_UNKNOWN_CRITICAL_EXTENSION "
    "ZEPKM_ERR_VALIDATION_KEY_PAIR ZEPKM_ERR_VALIDATION_CRL ZEPKM_ERR_MUTEX ZEPKM_ERR_PARAMETER "
    "ZEPKM_ERR_NULL_PARAMETER ZEPKM_ERR_NUMBER_SIZE ZEPKM_ERR_OLD_PASSWORD ZEPKM_ERR_NEW_PASSWORD "
    "ZEPKM_ERR_PASSWORD_EXPIRATION_TIME ZEPKM_ERR_THREAD ZEPKM_ERR_THREAD_CREATE "
    "ZEPKM_ERR_THREAD_WAIT_FOR_EXIT ZEPKM_ERR_IO ZEPKM_ERR_LOAD ZEPKM_ERR_PKCS11 "
    "ZEPKM_ERR_NOT_INITIALIZED ZEPKM_ERR_DB_TABLE_CORRUPTED ZEPKM_ERR_MEMORY_ALLOCATE "
    "ZEPKM_ERR_UNSUPPORTED_OPTION ZEPKM_ERR_GET_TIME ZEPKM_ERR_CREATE_MUTEX ZEPKM_ERR_CMDCAT_OPEN "
    "ZEPKM_ERR_ERRCAT_OPEN ZEPKM_ERR_FILENAME_NULL ZEPKM_ERR_FILE_OPEN ZEPKM_ERR_FILE_OPEN_TO_READ "
    "ZEPKM_ERR_FILE_OPEN_TO_WRITE ZEPKM_ERR_FILE_OPEN_NOT_EXIST ZEPKM_ERR_FILE_OPEN_NOT_ALLOWED "
    "ZEPKM_ERR_FILE_WRITE ZEPKM_ERR_FILE_REMOVE ZEPKM_ERR_BASE64_INVALID_DATA "
    "ZEPKM_ERR_BASE64_INVALID_MSGTYPE ZEPKM_ERR_BASE64_ENCODING ZEPKM_ERR_BASE64_DECODING "
    "ZEPKM_ERR_DN_TAG_NULL ZEPKM_ERR_DN_CN_NULL ZEPKM_ERR_DN_C_NULL ZEPKM_ERR_INVALID_DB_HANDLE "
    "ZEPKM_ERR_KEYDB_NOT_EXIST ZEPKM_ERR_KEYPAIRDB_NOT_EXIST ZEPKM_ERR_PWDFILE_NOT_EXIST "
    "ZEPKM_ERR_PASSWORD_CHANGE_MATCH ZEPKM_ERR_KEYDB_NULL ZEPKM_ERR_REQKEYDB_NULL "
    "ZEPKM_ERR_KEYDB_TRUSTCA_NULL ZEPKM_ERR_REQKEY_FOR_CERT_NULL ZEPKM_ERR_KEYDB_PRIVATE_KEY_NULL "
    "ZEPKM_ERR_KEYDB_DEFAULT_KEY_NULL ZEPKM_ERR_KEYREC_PRIVATE_KEY_NULL "
    "ZEPKM_ERR_KEYREC_CERTIFICATE_NULL ZEPKM_ERR_CRLS_NULL ZEPKM_ERR_INVALID_KEYDB_NAME "
    "ZEPKM_ERR_UNDEFINED_KEY_TYPE ZEPKM_ERR_INVALID_DN_INPUT ZEPKM_ERR_KEY_GET_BY_LABEL "
    "ZEPKM_ERR_LABEL_LIST_CORRUPT ZEPKM_ERR_INVALID_PKCS12_DATA ZEPKM_ERR_PKCS12_PWD_CORRUPTION "
    "ZEPKM_ERR_EXPORT_TYPE ZEPKM_ERR_PBE_ALG_UNSUPPORT ZEPKM_ERR_KYR2KDB ZEPKM_ERR_KDB2KYR "
    "ZEPKM_ERR_ISSUING_CERTIFICATE ZEPKM_ERR_FIND_ISSUER_CHAIN ZEPKM_ERR_WEBDB_DATA_BAD_FORMAT "
    "ZEPKM_ERR_WEBDB_NOTHING_TO_WRITE ZEPKM_ERR_EXPIRE_DAYS_TOO_LARGE ZEPKM_ERR_PWD_TOO_SHORT "
    "ZEPKM_ERR_PWD_NO_NUMBER ZEPKM_ERR_PWD_NO_CONTROL_KEY ZEPKM_ERR_SIGNATURE_ALGORITHM "
    "ZEPKM_ERR_INVALID_DATABASE_TYPE ZEPKM_ERR_SECONDARY_KEYDB_TO_OTHER "
    "ZEPKM_ERR_NO_SECONDARY_KEYDB ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_LABEL_NOT_EXIST "
    "ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_PASSWORD_REQUIRED "
    "ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_PASSWORD_NOT_REQUIRED "
    "ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_LIBRARY_NOT_LOADED ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_NOT_SUPPORT "
    "ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_FUNCTION_FAILED ZEPKM_ERR_LDAP_USER_NOT_FOUND "
    "ZEPKM_ERR_LDAP_INVALID_PASSWORD ZEPKM_ERR_LDAP_QUERY_ENTRY_FAILED ZEPKM_ERR_INVALID_CERT_CHAIN "
    "ZEPKM_ERR_CERT_ROOT_NOT_TRUSTED ZEPKM_ERR_CERT_REVOKED "
    "ZEPKM_ERR_CRYPTOGRAPHIC_OBJECT_FUNCTION_FAILED ZEPKM_ERR_NO_AVAILABLE_CRL_DATASOURCE "
    "ZEPKM_ERR_NO_TOKEN_PRESENT ZEPKM_ERR_FIPS_NOT_SUPPORTED ZEPKM_ERR_FIPS_CONFLICT_SETTING "
    "ZEPKM_ERR_PASSWORD_STRENGTH_FAILED ZEPKM_ERR_DATABASE_BUSY ZEPKM_ERR_PATHLENGTH_WITH_NONCA "
    "ZEPKM_ERR_UNRECOGNIZED_DISTRIBUTION_POINT ZEPKM_ERR_NAME_CHAINING_FAILED "
    "ZEPKM_ERR_CERT_NOT_IN_CHAIN ZEPKM_ERR_VER_EXCLUDES_CRIT_EXTNS "
    "ZEPKM_ERR_MISSING_ISSUING_DIST_POINT_NAME ZEPKM_ERR_DIST_PTS_DONT_MATCH "
    "ZEPKM_ERR_NULL_CA_SUBJECT ZEPKM_ERR_NAMES_DONT_CHAIN ZEPKM_ERR_MISSING_SUBJECTALTNAME "
    "ZEPKM_ERR_UNIQUEID_MISMATCH ZEPKM_ERR_NAME_NOT_PERMITTED ZEPKM_ERR_NAME_EXCLUDED "
    "ZEPKM_ERR_NAME_CONSTRAINTS_NOT_CRITICAL ZEPKM_ERR_NAME_CONSTRAINTS_MIN_NOT_ZERO "
    "ZEPKM_ERR_NAME_CONSTRAINTS_MAX_PRESENT ZEPKM_ERR_UNSUPPORTED_NAME_CONSTRAINT "
    "ZEPKM_ERR_EMPTY_POLICY_CONSTRAINTS ZEPKM_ERR_BAD_CERT_POLICIES "
    "ZEPKM_ERR_CERT_POLICIES_NOT_ACCEPTABLE ZEPKM_ERR_BAD_ACCEPTABLE_POLICIES "
    "ZEPKM_ERR_POLICY_MAPPINGS_CRITICAL ZEPKM_ERR_INVALID_CERT_DATE";

TEST(ErrorNames, EveryCodeHasItsNameAndConstant) {
    std::istringstream in(kNames);
    std::vector<std::string> names;
    for (std::string n; in >> n;) names.push_back(n);
    ASSERT_EQ(names.size(), 179u);
    for (int code = 0; code <= 178; ++code) EXPECT_EQ(ZEPKM_strerror(code), names[code]) << code;
#define ZEPKM_X_CHECK(n, name) EXPECT_STREQ(ZEPKM_strerror(name), #name);
    ZEPKM_ERROR_LIST(ZEPKM_X_CHECK)
#undef ZEPKM_X_CHECK
    EXPECT_EQ(ZEPKM_ERROR_COUNT, 178);
}

TEST(ErrorNames, OutsideTheTableIsAQuestionMark) {
    for (int code : {179, 180, 1000, -1, -178, INT32_MIN, INT32_MAX}) EXPECT_STREQ(ZEPKM_strerror(code), "?") << code;
}

TEST(ErrorNames, ThrownCodesAreCaughtAsInt) {
    try {
        throw ZEPKM_ERR_PARAMETER;
    } catch (int code) {
        EXPECT_EQ(code, 65);
        return;
    } catch (...) {
    }
    FAIL() << "an error code must be thrown as int";
}

namespace {

// A key database of the library's own making, closed again.
std::string makeKeyDb(const zepkmtest::TempDir& dir, const std::string& name) {
    const std::string path = dir.file(name);
    ZEPKM_DB_HANDLE handle = 0;
    EXPECT_EQ(ZEPKM_CreateNewKeyDbEx(path.c_str(), "pw", 0, 1, 0, 0, &handle), ZEPKM_OK);
    EXPECT_EQ(ZEPKM_CloseKeyDb(handle), ZEPKM_OK);
    return path;
}

// Runs body while another open file of the process holds a shared lock on
// the file: reads go on, writes find the database busy.
int whileLocked(const std::string& path, const std::function<int()>& body) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_SH), 0);
    const int rc = body();
    ::close(fd);
    return rc;
}

bool traced(const zepkmtest::TraceCapture& trace, const std::string& text) {
    for (const auto& r : trace.records())
        if (r.text.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace

// Failures of real operations on real stores reach the caller as the
// exported code of the platform's number, and the number is in the trace.
TEST(ErrorMapping, FailuresOfRealOperationsGiveTheirExportedCodes) {
    ASSERT_EQ(ZEPKM_Init(), 0);
    zepkmtest::QuickKeyDbs quick;
    zepkmtest::TempDir dir;
    const std::string path = makeKeyDb(dir, "keys.kdb");
    const std::string damaged = makeKeyDb(dir, "damaged.kdb");
    std::string bytes = zepkmtest::readFile(damaged);
    ASSERT_GT(bytes.size(), 100u);
    bytes[100] ^= 0x01;
    zepkmtest::writeFile(damaged, bytes);

    struct Case {
        const char* what;
        std::function<int()> run;
        int code;
        const char* number;  // in the trace; null for a failure of the library itself
    };
    ZEPKM_DB_HANDLE handle = 0;
    const Case cases[] = {
        {"wrong password", [&] { return ZEPKM_OpenKeyDb2(path.c_str(), "not the password", &handle); },
         ZEPKM_ERR_DATABASE_INVALID_PASSWORD, "574016"},
        {"damaged key table", [&] { return ZEPKM_OpenKeyDb2(damaged.c_str(), "pw", &handle); },
         ZEPKM_ERR_DATABASE_CORRUPTION, "574019"},
        {"busy", [&] {
             return whileLocked(path, [&] { return ZEPKM_ChangeKeyDbPwd2(path.c_str(), "pw", "new pw", 0); });
         },
         ZEPKM_ERR_DATABASE_BUSY, "574010"},
        {"no such database", [&] { return ZEPKM_OpenKeyDb2(dir.file("none.kdb").c_str(), "pw", &handle); },
         ZEPKM_ERR_KEYDB_NOT_EXIST, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zepkmtest::TraceCapture trace;
        handle = 0;
        EXPECT_EQ(c.run(), c.code);
        EXPECT_EQ(handle, 0u);
        if (c.number) {
            EXPECT_TRUE(traced(trace, c.number));
        }
    }
    // Nothing changed the database: it opens under its password.
    ASSERT_EQ(ZEPKM_OpenKeyDb2(path.c_str(), "pw", &handle), ZEPKM_OK);
    EXPECT_EQ(ZEPKM_CloseKeyDb(handle), ZEPKM_OK);
}

TEST(ErrorMapping, GapsAndDefaults) {
    struct Case {
        int number;
        int code;
    } cases[] = {
        {571003, 1},   {571013, 1},  {571015, 1},  {571016, 1},  {574011, 1},  {574018, 1},
        {576005, 1},   {576002, 1},  {577008, 1},  {577906, 1},  {82313243, 1}, {82313249, 1},
        {82313252, 1}, {575005, 42}, {575000, 42}, {575999, 42}, {575021, 42}, {575061, 42},
        {574999, 1},   {576000, 1},  {575001, 1},  {0, 1},       {-1, 1},      {INT32_MIN, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(KMQAX_MapErrorNumber(c.number), c.code) << c.number;
}

TEST(ErrorMapping, TokenFailuresKeepTheirMeaningOutsideTheTokenCalls) {
    // A refused PIN and a failed module call reach item and certificate
    // operations on a token handle through the common mapping too.
    ZEPPKCS11Exception pin("f", 1, 577014, "CKR_PIN_INCORRECT");
    EXPECT_EQ(KMQAX_HandleException(pin), ZEPKM_ERR_DATABASE_INVALID_PASSWORD);
    ZEPPKCS11Exception call("f", 1, 577903, "CKR_FUNCTION_FAILED");
    EXPECT_EQ(KMQAX_HandleException(call), ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_FUNCTION_FAILED);
}

TEST(ErrorMapping, GetErrorCodeTracesTheExceptionAndMaps) {
    zepkmtest::TraceCapture trace;
    ZEPASNException e("asnsource.cpp", 42, 82313251, "bad time");
    EXPECT_EQ(KMQAX_GetErrorCode(e), 178);
    EXPECT_STREQ(ZEPKM_strerror(178), "ZEPKM_ERR_INVALID_CERT_DATE");
    auto records = trace.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].level, ZEPTrace::LEVEL_ENTRY);
    EXPECT_EQ(records[0].text, "KMQAX_GetErrorCode()");
    EXPECT_EQ(records[0].source, "zepkmqax");
    EXPECT_EQ(records[1].level, ZEPTrace::LEVEL_INFO);
    EXPECT_EQ(records[1].component, 0x80u);
    EXPECT_EQ(records[1].source, "zepkmqax");
    EXPECT_NE(records[1].text.find("ZEPASNException 82313251: bad time"), std::string::npos);
    EXPECT_NE(records[1].text.find("asnsource.cpp:42"), std::string::npos);
    EXPECT_EQ(records[2].level, ZEPTrace::LEVEL_EXIT);
    EXPECT_EQ(records[2].text, "KMQAX_GetErrorCode()");
    EXPECT_EQ(records[2].source, "-");
}

namespace {

// A core function whose body throws what it is given.
int coreFunction(const std::function<void()>& raise) {
    KM_TRACE_SCOPE("KMQAX_Sample()");
    return KMQAX_CatchFrame([&]() -> int {
        raise();
        return ZEPKM_OK;
    });
}

// An exception kind whose trace writer itself fails.
class FailingTraceException : public ZEPException {
public:
    using ZEPException::ZEPException;
    void trace(ZEPTrace*, const char*, int, uint32_t) const override { throw std::runtime_error("trace"); }
};

}  // namespace

TEST(CatchFrame, EachKindOfThrowBecomesItsCode) {
    struct Case {
        const char* what;
        std::function<void()> raise;
        int code;
    } cases[] = {
        {"nothing", [] {}, 0},
        {"ZEPException", [] { ZEP_THROW(ZEPException, 571005, "mutex"); }, 82},
        {"ZEPASNException", [] { ZEP_THROW(ZEPASNException, 82313221, "asn"); }, 4},
        {"ZEPDBException", [] { ZEP_THROW(ZEPDBException, 574010, "busy"); }, 155},
        {"ZEPKRYException", [] { ZEP_THROW(ZEPKRYException, 572012, "digest"); }, 37},
        {"ZEPVALException", [] { ZEP_THROW(ZEPVALException, 575005, "unlisted"); }, 42},
        {"ZEPDIRException", [] { ZEP_THROW(ZEPDIRException, 576008, "user"); }, 143},
        {"ZEPPKCS11Exception", [] { ZEP_THROW(ZEPPKCS11Exception, 577905, "object"); }, 149},
        {"bad_alloc", [] { throw std::bad_alloc(); }, 79},
        {"int", [] { throw 19; }, 19},
        {"exported code", [] { throw ZEPKM_ERR_INVALID_DN_INPUT; }, 116},
        {"std exception", [] { throw std::out_of_range("slot"); }, 1},
        {"other", [] { throw "text"; }, 1},
        {"failing trace writer", [] { throw FailingTraceException("f", 1, 574021, "x"); }, 23},
    };
    for (const auto& c : cases) {
        zepkmtest::TraceCapture trace;
        EXPECT_EQ(coreFunction(c.raise), c.code) << c.what;
        auto records = trace.records();
        ASSERT_GE(records.size(), 2u) << c.what;
        EXPECT_EQ(records.front().level, ZEPTrace::LEVEL_ENTRY);
        EXPECT_EQ(records.front().text, "KMQAX_Sample()");
        EXPECT_EQ(records.front().source, "testunit");
        EXPECT_EQ(records.back().level, ZEPTrace::LEVEL_EXIT) << c.what;
        EXPECT_EQ(records.back().text, "KMQAX_Sample()");
    }
}

TEST(CatchFrame, PlatformExceptionIsDumpedThenMapped) {
    zepkmtest::TraceCapture trace;
    EXPECT_EQ(coreFunction([] { ZEP_THROW(ZEPDBException, 574021, "label in use"); }), 23);
    // Entry, the dump with its exception line, the mapping with its line, exit.
    std::vector<std::string> expected = {"KMQAX_Sample()",       "KMQAX_DumpException()", "",
                                         "KMQAX_DumpException()", "KMQAX_GetErrorCode()",  "",
                                         "KMQAX_GetErrorCode()",  "KMQAX_Sample()"};
    auto records = trace.records();
    ASSERT_EQ(records.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        if (expected[i].empty()) {
            EXPECT_NE(records[i].text.find("ZEPDBException 574021: label in use"), std::string::npos) << i;
        } else {
            EXPECT_EQ(records[i].text, expected[i]) << i;
        }
    }
}

TEST(CatchFrame, ExportGuardKeepsEveryExceptionInside) {
    // An int result gets the codes of the catch frame for every kind of throw.
    EXPECT_EQ(KMExportGuard([]() -> int { throw std::bad_alloc(); }), 79);
    EXPECT_EQ(KMExportGuard([]() -> int { throw std::runtime_error("x"); }), 1);
    EXPECT_EQ(KMExportGuard([]() -> int { throw ZEPException("f", 1, 571002, ""); }), 65);
    EXPECT_EQ(KMExportGuard([]() -> int { ZEP_THROW(ZEPDBException, 574010, "busy"); }), 155);
    EXPECT_EQ(KMExportGuard([]() -> int { throw ZEPKM_ERR_KEYDB_NOT_EXIST; }), 101);
    EXPECT_EQ(KMExportGuard([]() -> int { throw 19; }), 19);
    EXPECT_EQ(KMExportGuard([]() -> int { return 7; }), 7);
    EXPECT_EQ(KMExportGuard([]() -> char* { throw 5; }), nullptr);
    EXPECT_EQ(KMExportGuard([]() -> uint32_t { throw 5; }), 0u);
    bool ran = false;
    KMExportGuard([&] {
        ran = true;
        throw 1;
    });
    EXPECT_TRUE(ran);
}
