// Token operations, ours against the module's raw calls in the same run, on
// one SoftHSM2 token (a folder of the run's own).
//   signing    ZEPKRYUtility::signData with a token key through a handle's
//              factory, against C_SignInit/C_Sign on the same key object
//              with the same mechanism in a session of its own (RSA-2048:
//              CKM_SHA256_RSA_PKCS over the data; P-256: SHA-256 of the data,
//              then CKM_ECDSA), 1 and 4 threads. Target: ours >= 0.9x raw
//              throughput.
//   open/close ZEPKM_OpenKeyDbX2 + ZEPKM_CloseKeyDb with no other handle
//              open, against the calls the same work needs: load, initialise,
//              walk the slots for the label, open a session, log in, log
//              out, close, finalise, unload. Target: ours <= 1.2x raw time.
//   labels     ZEPKM_GetCryptoTokenLabelList + ZEPKM_FreeLabelList, against
//              load, initialise, the slot and token information of every
//              slot, finalise, unload. Target: ours <= 1.2x raw time.
// Each row alternates one of ours and one raw operation, timing each, so
// that the machine's other load weighs on both alike.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <openssl/evp.h>
#include <p11-kit/pkcs11.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kmregistry.h"
#include "zepkm.h"
#include "zepkrykeygen.h"
#include "zepkrysign.h"
#include "zeppkcs11store.h"

namespace {

// The raw login in BM_OpenClose passes the length of this PIN as the literal 4, so the two must
// change together.
const char* const kPin = "5678";
// Must equal the label written out in the softhsm2-util command in Bench's constructor, or neither
// side finds the token.
const char* const kLabel = "bench";

void require(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

// Gives the first line of the command's output without its line end, cut at 511 characters. A
// command that cannot start or prints nothing gives an empty string, which the caller has to
// check.
std::string firstLine(const char* command) {
    std::string out;
    FILE* p = popen(command, "r");
    if (!p) return out;
    char buf[512];
    if (fgets(buf, sizeof buf, p)) out = buf;
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// The module's own calls.
struct Raw {
    void* library = nullptr;
    CK_FUNCTION_LIST* f = nullptr;

    // Loads the module but does not initialise it. The signing rows rely on this: their module is
    // already initialised through the open handle, and dlopen of a loaded library returns the same
    // copy with its state. Rows that start with nothing open call initialize() themselves.
    explicit Raw(const std::string& module) {
        library = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
        require(library != nullptr, "cannot load the module");
        auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(library, "C_GetFunctionList"));
        require(getList && getList(&f) == CKR_OK, "no function list");
    }
    ~Raw() { dlclose(library); }
    CK_RV initialize() {
        CK_C_INITIALIZE_ARGS args{};
        // Lets the module use the operating system's locks, which PKCS #11 asks for when several
        // threads call it.
        args.flags = CKF_OS_LOCKING_OK;
        return f->C_Initialize(&args);
    }
    // The slot whose token has the label, as the library searches it.
    CK_SLOT_ID find(const char* label) {
        CK_ULONG n = 0;
        // The first call, with a null list, only asks for the number of slots; the second fills
        // the vector. CK_FALSE also lists slots without a token, hence the check of
        // CKF_TOKEN_PRESENT below.
        require(f->C_GetSlotList(CK_FALSE, nullptr, &n) == CKR_OK, "C_GetSlotList");
        std::vector<CK_SLOT_ID> slots(n);
        require(f->C_GetSlotList(CK_FALSE, slots.data(), &n) == CKR_OK, "C_GetSlotList");
        for (CK_SLOT_ID s : slots) {
            CK_SLOT_INFO si;
            CK_TOKEN_INFO ti;
            if (f->C_GetSlotInfo(s, &si) != CKR_OK || !(si.flags & CKF_TOKEN_PRESENT)) continue;
            require(f->C_GetTokenInfo(s, &ti) == CKR_OK, "C_GetTokenInfo");
            // The label is a fixed field of 32 bytes padded with blanks and has no terminator, so
            // its size is given and the padding cut: "bench" and 27 blanks become "bench".
            std::string l(reinterpret_cast<char*>(ti.label), sizeof ti.label);
            while (!l.empty() && (l.back() == ' ' || l.back() == '\0')) l.pop_back();
            if (l == label) return s;
        }
        throw std::runtime_error("no token with the label");
    }
    // Walks the slots as find() does, but does not stop at a match, so the token information of
    // every slot holding a token is read.
    std::vector<std::string> labels() {
        CK_ULONG n = 0;
        require(f->C_GetSlotList(CK_FALSE, nullptr, &n) == CKR_OK, "C_GetSlotList");
        std::vector<CK_SLOT_ID> slots(n);
        require(f->C_GetSlotList(CK_FALSE, slots.data(), &n) == CKR_OK, "C_GetSlotList");
        std::vector<std::string> out;
        for (CK_SLOT_ID s : slots) {
            CK_SLOT_INFO si;
            CK_TOKEN_INFO ti;
            if (f->C_GetSlotInfo(s, &si) != CKR_OK || !(si.flags & CKF_TOKEN_PRESENT)) continue;
            require(f->C_GetTokenInfo(s, &ti) == CKR_OK, "C_GetTokenInfo");
            std::string l(reinterpret_cast<char*>(ti.label), sizeof ti.label);
            while (!l.empty() && (l.back() == ' ' || l.back() == '\0')) l.pop_back();
            out.push_back(l);
        }
        return out;
    }
};

struct Bench {
    std::string folder, module;
    ZEPKM_DB_HANDLE handle = 0;
    // Keys as the store returns them. closeSigningHandle() lets go of them before it closes the
    // handle they came from.
    ZEPKRYKey rsa, ec;
    // The same two private keys as the module numbers them, looked up once in signingKeys() and
    // then used in the session of each raw signing row.
    CK_OBJECT_HANDLE rsaObject = 0, ecObject = 0;

    Bench() {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/zepkm-token-bench-XXXXXX";
        require(mkdtemp(pattern) != nullptr, "mkdtemp");
        folder = pattern;
        std::filesystem::create_directories(folder + "/tokens");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before softhsm2-util reads it.
        std::ofstream(folder + "/softhsm2.conf") << "directories.tokendir = " << folder
                                                  << "/tokens\nobjectstore.backend = file\nlog.level = ERROR\n";
        // Set before the tool is started and before the module is loaded: the child process
        // inherits the variable and the module reads it in this process, so both work on the token
        // in this folder.
        setenv("SOFTHSM2_CONF", (folder + "/softhsm2.conf").c_str(), 1);
        module = firstLine("dpkg -L libsofthsm2 2>/dev/null | grep '/libsofthsm2\\.so$' | head -n 1");
        require(!module.empty(), "SoftHSM2 is not installed (libsofthsm2)");
        require(std::system(("softhsm2-util --init-token --free --label bench --so-pin 1111 --pin " + std::string(kPin) +
                             " >/dev/null")
                                .c_str()) == 0,
                "softhsm2-util failed");
        require(ZEPKM_Init() == 0, "ZEPKM_Init");
    }
    ~Bench() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    ZEPKM_DB_HANDLE open() {
        ZEPKM_KeyDbDescriptor d;
        // Clears the fields not set below. The strings are passed as pointers; module belongs to
        // this object and the other two are constants, so they outlast the call.
        std::memset(&d, 0, sizeof d);
        d.type = 2;
        d.cryptoModuleName = module.c_str();
        d.cryptoTokenLabel = kLabel;
        d.password = kPin;
        ZEPKM_DB_HANDLE h = 0;
        require(ZEPKM_OpenKeyDbX2(&d, &h) == 0, "ZEPKM_OpenKeyDbX2");
        return h;
    }

    // Needs the signing handle to be open, so it has no use after closeSigningHandle().
    std::shared_ptr<ZEPDataStore> store() { return DBList_get(handle)->getDataStore(); }

    // The signing handle with its two keys, stored as items.
    void signingKeys() {
        // An open handle means the keys are already there; a second call neither generates nor
        // inserts them again.
        if (handle) return;
        handle = open();
        auto s = store();
        const ZEPKRYAlgorithmFactory& factory = *s->getAlgorithmFactory();
        s->insertItem(ZEPKeyItem(ZEPKRYUtility::generateKeyPair_RSA(2048, factory).getPrivateKey(), label("rsa")));
        s->insertItem(ZEPKeyItem(ZEPKRYUtility::generateKeyPair_ECDSA(256u, factory).getPrivateKey(), label("ec")));
        // Each key is read back by its label, so the rows sign with the key the store hands out
        // and not with the object left from generation.
        rsa = s->getItem(ZEPDataStore::KEY_INDEX_LABEL, label("rsa"))->getKey();
        ec = s->getItem(ZEPDataStore::KEY_INDEX_LABEL, label("ec"))->getKey();
        // Declared after open() on purpose: the handle has initialised the module, and another
        // C_Initialize would report that it already is.
        Raw raw(module);
        CK_SESSION_HANDLE session = rawSession(raw);
        rsaObject = findKey(raw, session, "rsa");
        ecObject = findKey(raw, session, "ec");
        raw.f->C_CloseSession(session);
    }
    void closeSigningHandle() {
        if (!handle) return;
        // The keys go first, while their store is still open. Setting handle to 0 afterwards turns
        // a further call into a no-op, which main relies on when it closes once more at the end.
        rsa = ZEPKRYKey();
        ec = ZEPKRYKey();
        ZEPKM_CloseKeyDb(handle);
        handle = 0;
    }

    // Puts construction and setting of the text into one expression, so that label("rsa") can be
    // written directly as an argument.
    struct Label : ZEPASNUTF8String {
        explicit Label(const char* text) : ZEPASNUTF8String(0) {
            set_value_UTF8(reinterpret_cast<const unsigned char*>(text), std::strlen(text));
        }
    };
    static Label label(const char* text) { return Label(text); }
    // There is no login here. In PKCS #11 the login state belongs to the application and token,
    // not to one session, so while the signing handle is logged in this session sees the private
    // keys too. The caller closes it.
    CK_SESSION_HANDLE rawSession(Raw& raw) {
        CK_SESSION_HANDLE s = 0;
        require(raw.f->C_OpenSession(raw.find(kLabel), CKF_SERIAL_SESSION, nullptr, nullptr, &s) == CKR_OK,
                "C_OpenSession");
        return s;
    }
    CK_OBJECT_HANDLE findKey(Raw& raw, CK_SESSION_HANDLE s, const char* text) {
        // The class is part of the search because a public key may carry the same label as its
        // private key.
        CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
        CK_ATTRIBUTE match[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_LABEL, const_cast<char*>(text), std::strlen(text)}};
        CK_OBJECT_HANDLE h = 0;
        CK_ULONG n = 0;
        require(raw.f->C_FindObjectsInit(s, match, 2) == CKR_OK, "C_FindObjectsInit");
        raw.f->C_FindObjects(s, &h, 1, &n);
        // Ends the search before the result is checked. A session holds one search at a time, and
        // signingKeys() runs two in the same session, so the second C_FindObjectsInit would fail
        // if the first were left open.
        raw.f->C_FindObjectsFinal(s);
        require(n == 1, "key object not found");
        return h;
    }
};

Bench& bench() {
    static Bench* b = new Bench();
    return *b;
}

// ---- the rows ------------------------------------------------------------------------------

// Each row does one of ours and one raw operation per iteration, in turns
// (which goes first alternates), and times each: the machine's other load
// falls on both alike. With several threads every thread does so at once.
struct Timing {
    // Guards both maps; the threads of a row add their sums at the same time.
    std::mutex lock;
    std::map<std::string, std::pair<double, double>> seconds;  // row: ours, raw
    std::map<std::string, long> operations;
};

Timing& timing() {
    static Timing* t = new Timing;
    return *t;
}

using Clock = std::chrono::steady_clock;

// The template parameter Raw hides the struct of that name inside this function; here it is just
// the callable for the raw side.
template <class Ours, class Raw>
void paired(benchmark::State& state, const std::string& row, Ours&& ours, Raw&& raw) {
    double oursSeconds = 0, rawSeconds = 0;
    long n = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            // With n even, turn 0 gives true == true, so ours goes first and raw second. With n
            // odd, turn 0 gives true == false, so raw goes first, and turn 1 gives false == false,
            // so ours follows.
            const bool oursNow = (turn == 0) == (n % 2 == 0);
            const auto start = Clock::now();
            if (oursNow) ours();
            else raw();
            const double took = std::chrono::duration<double>(Clock::now() - start).count();
            (oursNow ? oursSeconds : rawSeconds) += took;
        }
        ++n;
    }
    state.SetItemsProcessed(state.iterations() * 2);
    // The blank after "1 thread" makes it as wide as "4 threads", so the printed columns line up.
    const std::string key = row + (state.threads() > 1 ? " " + std::to_string(state.threads()) + " threads" : " 1 thread ");
    std::lock_guard<std::mutex> hold(timing().lock);
    // Sums and counts grow together over threads and repeated calls, so their quotient remains the
    // mean time of one operation. Four threads doing 100 operations of 1 ms each add 0.4 s and 400
    // operations, which is again 1 ms.
    timing().seconds[key].first += oursSeconds;
    timing().seconds[key].second += rawSeconds;
    timing().operations[key] += n;
}

// sizeof counts the closing zero as well, so both sides sign the same 49 bytes.
const char kData[] = "the data every row signs, the same in each round";

void signRow(benchmark::State& state, bool ec) {
    const auto alg = ec ? ZEPKRYSignatureAlgorithm::ecdsa(ZEPKRYDigest::SHA256)
                        : ZEPKRYSignatureAlgorithm::rsaPkcs1(ZEPKRYDigest::SHA256);
    // Holding the store here keeps it alive for as long as its factory is used in the loop.
    std::shared_ptr<ZEPDataStore> store = bench().store();
    const ZEPKRYKey& key = ec ? bench().ec : bench().rsa;
    Raw raw(bench().module);
    // Each thread opens a session of its own, because a session carries one signing operation at a
    // time and a second C_SignInit in a shared one would be refused.
    CK_SESSION_HANDLE session = bench().rawSession(raw);
    const CK_OBJECT_HANDLE object = ec ? bench().ecObject : bench().rsaObject;
    paired(
        state, ec ? "signing P-256   " : "signing RSA-2048",
        [&] {
            ZEPBuffer sig = ZEPKRYUtility::signData(key, alg, kData, sizeof kData, *store->getAlgorithmFactory());
            benchmark::DoNotOptimize(sig.data());
        },
        [&] {
            CK_MECHANISM mechanism{ec ? CKM_ECDSA : CKM_SHA256_RSA_PKCS, nullptr, 0};
            unsigned char digest[32];
            const unsigned char* input = reinterpret_cast<const unsigned char*>(kData);
            CK_ULONG inputLength = sizeof kData;
            // CKM_ECDSA signs a finished digest, so the hash is made here and counts in the raw
            // time. CKM_SHA256_RSA_PKCS hashes the data itself and gets it unchanged.
            if (ec) {
                EVP_Digest(kData, sizeof kData, digest, nullptr, EVP_sha256(), nullptr);
                input = digest;
                inputLength = sizeof digest;
            }
            unsigned char sig[512];
            // C_Sign reads n as the room available and overwrites it with the length written, so
            // it is set anew each round. An RSA-2048 signature takes 256 of the 512 bytes, a P-256
            // one 64.
            CK_ULONG n = sizeof sig;
            require(raw.f->C_SignInit(session, &mechanism, object) == CKR_OK &&
                        raw.f->C_Sign(session, const_cast<unsigned char*>(input), inputLength, sig, &n) == CKR_OK,
                    "C_Sign failed");
            benchmark::DoNotOptimize(sig);
        });
    raw.f->C_CloseSession(session);
}

void BM_Sign_RSA2048(benchmark::State& s) { signRow(s, false); }
void BM_Sign_P256(benchmark::State& s) { signRow(s, true); }
BENCHMARK(BM_Sign_RSA2048)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_Sign_P256)->Threads(1)->Threads(4)->UseRealTime();

// Open and close with no other handle open (the module loaded each time).
void BM_OpenClose(benchmark::State& state) {
    // With the signing handle still open the module would stay loaded and initialised: ours would
    // skip part of the work, and raw.initialize() would not return CKR_OK and the row would stop.
    bench().closeSigningHandle();
    paired(
        state, "open/close",
        [] { ZEPKM_CloseKeyDb(bench().open()); },
        [] {
            // Constructed inside the timed call, so loading the module here and unloading it in
            // the destructor both count.
            Raw raw(bench().module);
            require(raw.initialize() == CKR_OK, "C_Initialize");
            CK_SLOT_ID slot = raw.find(kLabel);
            CK_SESSION_HANDLE s = 0;
            require(raw.f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s) == CKR_OK,
                    "C_OpenSession");
            CK_TOKEN_INFO ti;
            raw.f->C_GetTokenInfo(slot, &ti);
            require(raw.f->C_Login(s, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(kPin)), 4) == CKR_OK,
                    "C_Login");
            // The steps are undone in reverse: log out, close the session, finalise, and last the
            // destructor's dlclose, since the function list is gone once the library is unloaded.
            raw.f->C_Logout(s);
            raw.f->C_CloseSession(s);
            raw.f->C_Finalize(nullptr);
        });
}

void BM_Labels(benchmark::State& state) {
    // Needed for the same reason as in BM_OpenClose: both sides have to start with the module not
    // initialised.
    bench().closeSigningHandle();
    paired(
        state, "labels",
        [] {
            ZEPKM_LabelList* list = nullptr;
            require(ZEPKM_GetCryptoTokenLabelList(bench().module.c_str(), &list) == 0, "label list");
            ZEPKM_FreeLabelList(list);
        },
        [] {
            Raw raw(bench().module);
            require(raw.initialize() == CKR_OK, "C_Initialize");
            benchmark::DoNotOptimize(raw.labels());
            raw.f->C_Finalize(nullptr);
        });
}

// Benchmarks run in the order they are registered. These two close the signing handle, so they
// have to stay below the signing rows, which could not run after them.
BENCHMARK(BM_OpenClose)->UseRealTime();
BENCHMARK(BM_Labels)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    try {
        // Called inside the try block because it also builds Bench, so a missing SoftHSM2 ends
        // with a message and exit code 1.
        bench().signingKeys();  // the signing rows come first
        benchmark::RunSpecifiedBenchmarks();
        bench().closeSigningHandle();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    benchmark::Shutdown();
    std::printf("\ntoken operations on SoftHSM2, ours against the module's raw calls (per operation, in turns):\n");
    for (const auto& [row, secs] : timing().seconds) {
        const long n = timing().operations[row];
        // Leaves out rows without operations or measured time, which would otherwise divide by
        // zero.
        if (n == 0 || secs.first <= 0 || secs.second <= 0) continue;
        // Seconds per operation turned into microseconds: 0.5 s over 1000 operations is 500 us.
        const double ours = secs.first / n * 1e6, raw = secs.second / n * 1e6;
        const bool signing = row.rfind("signing", 0) == 0;
        // Signing: throughput ours / raw; the others: time ours / raw.
        const double ratio = signing ? raw / ours : ours / raw;
        const bool met = signing ? ratio >= 0.9 : ratio <= 1.2;
        std::printf("  %-27s ours %9.1f us, raw %9.1f us: %s %.2fx (target %s: %s)\n", row.c_str(), ours, raw,
                    signing ? "throughput" : "time", ratio, signing ? ">= 0.9x" : "<= 1.2x", met ? "met" : "NOT met");
    }
    return 0;
}
