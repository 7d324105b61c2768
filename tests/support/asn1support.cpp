/*
 * Converts between hex text and bytes, wraps decoding and encoding for the tests, and builds a
 * folder of certificates, requests, keys and messages by running the openssl tool. The first call
 * of get() runs the constructor, which returns at once when a recent marker file exists; otherwise
 * it takes a file lock, fills a work folder of its own and renames it into place. Test processes
 * share the result through that marker and lock, so der() only reads finished files. The commands
 * in makeFixtures must keep their order, because later ones use keys and certificates written by
 * earlier ones.
 */
#include "asn1support.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "testsupport.h"

namespace zepkmtest {

// Skips every character that is not a hex digit, not only blanks, so "30:03" gives the same two
// bytes as "30 03". high holds the first digit of a pair, or -1 between pairs.
std::string unhex(const std::string& text) {
    std::string out;
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        if (high < 0) {
            high = v;
        } else {
            // For "a5" high is 10 and v is 5, so the byte is 10 * 16 + 5 = 165.
            out.push_back(static_cast<char>(high * 16 + v));
            high = -1;
        }
    }
    // A digit left without a partner means a typing error in the test data; throwing keeps it from
    // being dropped unnoticed.
    if (high >= 0) throw std::invalid_argument("odd number of hex digits");
    return out;
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The bytes must be taken as unsigned: a negative char would give a negative index into
    // digits. Byte 0xA5 gives digits[10] and digits[5], "A5".
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string hex(const ZEPBuffer& bytes) { return hex(bytes.toString()); }

int decodeInto(ZEPASNObject& object, const std::string& der, ZEPASNRules rules) {
    return ZEPASNUtility::decode(der.data(), der.size(), object, rules);
}

std::string encodeOf(const ZEPASNObject& object) {
    ZEPBuffer out;
    if (object.get_encoding(out) != 0) return "";
    return out.toString();
}

namespace {

// The parentheses make the cd guard the whole command and send the output of all its parts to
// /dev/null. The folder stands in single quotes, so its path must not contain one.
void sh(const std::string& dir, const std::string& command) {
    const std::string full = "cd '" + dir + "' && ( " + command + " ) >/dev/null 2>&1";
    if (run(full) != 0) throw std::runtime_error("fixture command failed: " + command);
}

}  // namespace

// Files:
//   ca.key ca.pem ca.der            self-signed v3 CA (RSA 2048)
//   v3.der                          server certificate issued by the CA, several extensions
//   v1.der                          version 1 certificate (no extensions)
//   ec.der                          self-signed EC (P-256) certificate
//   req.der / reqattr.der           requests without and with attributes
//   p8.der / p8enc.der              PKCS #8 plain and encrypted (PBES2, AES-256)
//   chain.p7b                       PKCS #7 from crl2pkcs7 with v3, ca, ec, in that order
//   cms.ber                         streamed (BER) signed message from cms -sign -stream
namespace {

// Makes the fixture files in folder d.
void makeFixtures(const std::string& d);

// A missing marker counts as not fresh. The shortest validity asked for below is 30 days, so files
// less than 86400 seconds (one day) old are far from expiring.
bool fresh(const std::string& marker) {
    struct stat st;
    return ::stat(marker.c_str(), &st) == 0 && std::time(nullptr) - st.st_mtime < 86400;
}

}  // namespace

// The fixtures are made once per build folder (shared by the test processes,
// which run in parallel) and again after a day, before short-lived
// certificates could expire.
OpenSSLFixtures::OpenSSLFixtures() {
    m_dir = std::string(ZEPKM_TEST_BINARY_DIR) + "/asn1-fixtures";
    const std::string marker = m_dir + "/.done";
    if (fresh(marker)) return;
    // The lock file lies beside the folder, not in it, because the folder itself is removed and
    // replaced while the lock is held.
    const std::string lockPath = m_dir + ".lock";
    const int lock = ::open(lockPath.c_str(), O_CREAT | O_RDWR, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + lockPath);
    // Checked again under the lock: another process may have finished the fixtures while this one
    // waited in flock.
    if (!fresh(marker)) {
        const std::string work = m_dir + ".tmp" + std::to_string(::getpid());
        // The old folder has to go first, since rename cannot replace a folder that still has
        // entries.
        run("rm -rf '" + work + "' '" + m_dir + "' && mkdir -p '" + work + "'");
        makeFixtures(work);
        // Written last and inside the work folder, so the rename makes the marker and the complete
        // set of files visible in one step.
        writeFile(work + "/.done", "");
        if (::rename(work.c_str(), m_dir.c_str()) != 0) throw std::runtime_error("cannot publish fixtures");
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
}

namespace {

void makeFixtures(const std::string& d) {
    sh(d, "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -subj '/C=US/O=Example Trust/CN=Example Root CA'"
          " -days 3650 -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign'"
          " -out ca.pem && openssl x509 -in ca.pem -outform DER -out ca.der");
    sh(d, "openssl req -new -newkey rsa:2048 -nodes -keyout srv.key -subj '/C=US/ST=Some State/L=Springfield/"
          "O=Example Works/OU=Sales/OU=R&D/CN=www.example.com/emailAddress=admin@example.com' -out srv.csr");
    // The doubled backslashes reach the shell as \n, which printf turns into the line breaks of
    // v3.ext. The serial starts with byte C0, whose top bit is set, so DER writes a 00 before it
    // to keep the number positive.
    sh(d, "printf 'subjectAltName=DNS:www.example.com,DNS:example.com,IP:192.0.2.1,email:admin@example.com\\n"
          "keyUsage=critical,digitalSignature,keyEncipherment\\nextendedKeyUsage=serverAuth,clientAuth\\n"
          "basicConstraints=CA:FALSE\\nsubjectKeyIdentifier=hash\\nauthorityKeyIdentifier=keyid\\n"
          "certificatePolicies=2.23.140.1.2.1\\ncrlDistributionPoints=URI:http://crl.example.com/ca.crl\\n"
          "authorityInfoAccess=OCSP;URI:http://ocsp.example.com\\n' > v3.ext && "
          "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -set_serial 0x00C0FFEE1234 -days 400 -sha256"
          " -extfile v3.ext -outform DER -out v3.der && openssl x509 -inform DER -in v3.der -out v3.pem");
    sh(d, "openssl req -new -key srv.key -subj '/CN=Old Style' -out v1.csr && openssl x509 -req -in v1.csr"
          " -signkey srv.key -days 30 -set_serial 7 -outform DER -out v1.der");
    sh(d, "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key -subj '/CN=EC Leaf'"
          " -days 30 -outform DER -out ec.der && openssl x509 -inform DER -in ec.der -out ec.pem");
    sh(d, "openssl req -new -key srv.key -subj '/CN=No Attributes' -outform DER -out req.der");
    sh(d, "openssl req -new -key srv.key -subj '/CN=With Attributes/O=Example' -addext 'subjectAltName=DNS:req.example.com'"
          " -addext 'keyUsage=digitalSignature' -outform DER -out reqattr.der");
    // Both PKCS #8 files hold srv.key, so decrypting p8enc.der must give the same key as p8.der.
    sh(d, "openssl pkcs8 -topk8 -nocrypt -in srv.key -outform DER -out p8.der");
    sh(d, "openssl pkcs8 -topk8 -in srv.key -v2 aes-256-cbc -passout pass:secret -outform DER -out p8enc.der");
    // The order of the files given to cat sets the order of the certificates in chain.p7b. v3.pem
    // and ec.pem are made above for this step.
    sh(d, "cat v3.pem ca.pem ec.pem > chain.pem && openssl crl2pkcs7 -nocrl -certfile chain.pem -outform DER -out chain.p7b");
    sh(d, "printf 'hello streamed world\\n' > msg.txt && openssl cms -sign -stream -binary -in msg.txt -signer ca.pem"
          " -inkey ca.key -outform DER -out cms.ber");
}

}  // namespace

// The static local is built once, even with several threads calling. If the constructor throws,
// the next call tries again.
const OpenSSLFixtures& OpenSSLFixtures::get() {
    static const OpenSSLFixtures fixtures;
    return fixtures;
}

std::string OpenSSLFixtures::der(const std::string& name) const { return readFile(path(name)); }

}  // namespace zepkmtest
