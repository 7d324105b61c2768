// The platform layer's services include only the services below them
// (qax/README.md): every #include of qax's sources and headers is checked
// against that order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// Services by level; a service includes its own files and those of lower
// levels only (two services of one level never include each other).
const std::map<std::string, int> kLevel = {
    {"common", 0}, {"asn1", 1}, {"kry", 2}, {"store", 3}, {"p12", 4},
    {"db", 4},     {"val", 5},  {"dir", 5}, {"pkcs11", 5},
};

// The service of a header in qax/include, by the naming rule of
// qax/README.md.
std::string serviceOfHeader(const std::string& name) {
    static const std::map<std::string, std::string> named = {
        {"zeppasswordencryptor.h", "kry"},  {"zepdatastore.h", "store"}, {"zepcompositedatastore.h", "store"},
        {"zepdberror.h", "store"},          {"zeputility_store.h", "store"}, {"zeputility_keydb.h", "db"},
        {"zeppemdatastore.h", "store"},
    };
    if (auto it = named.find(name); it != named.end()) return it->second;
    static const std::vector<std::pair<std::string, std::string>> prefixes = {
        {"zepasn", "asn1"}, {"zepkry", "kry"}, {"zepstore", "store"}, {"zepp12", "p12"}, {"zepdb", "db"},
        {"zepval", "val"},  {"zepdir", "dir"}, {"zeppkcs11", "pkcs11"},
    };
    for (const auto& [prefix, service] : prefixes)
        if (name.compare(0, prefix.size(), prefix) == 0) return service;
    return "common";
}

struct Finding {
    std::string where;  // file:line, relative to the root
    std::string text;
};

// Every include under root (a qax tree: include/ and one folder per service)
// that goes against the order, every folder that is not a service and every
// source of a public header kept in another service's folder.
std::vector<Finding> scan(const fs::path& tree) {
    std::vector<Finding> findings;
    const std::regex include(R"(^\s*#\s*include\s*["<]([^">]+)[">])");
    const fs::path root = tree.lexically_normal();
    const fs::path headers = (root / "include").lexically_normal();
    // "" for a file outside include/ and the services' own folders.
    auto serviceOf = [&](const fs::path& file) -> std::string {
        const fs::path folder = file.parent_path();
        if (folder == headers) return serviceOfHeader(file.filename().string());
        if (folder.parent_path() == root && kLevel.count(folder.filename().string()))
            return folder.filename().string();
        return "";
    };
    for (const fs::directory_entry& dir : fs::directory_iterator(root)) {
        if (!dir.is_directory()) continue;
        const std::string name = dir.path().filename().string();
        if (name != "include" && !kLevel.count(name)) {
            findings.push_back({name + "/", "a folder that is not a service of the order"});
            continue;
        }
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir.path())) {
            if (!entry.is_regular_file()) continue;
            const fs::path file = entry.path().lexically_normal();
            const std::string ext = file.extension().string();
            if (ext != ".h" && ext != ".c" && ext != ".cpp") continue;
            const std::string self = serviceOf(file);
            const std::string rel = file.lexically_relative(root).string();
            if (self.empty()) {
                findings.push_back({rel, "a file below a service's own folder"});
                continue;
            }
            // A public header's own source sits in the header's service.
            const fs::path header = headers / (file.stem().string() + ".h");
            if (ext != ".h" && fs::exists(header) && serviceOfHeader(header.filename().string()) != self)
                findings.push_back({rel, "the source of " + header.filename().string() + " (" +
                                             serviceOfHeader(header.filename().string()) + ") in " + self});
            std::ifstream in(file);
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                std::smatch m;
                if (!std::regex_search(line, m, include)) continue;
                // Found next to the file (a service's private header) or in
                // qax/include; anything else is not of this layer. A header
                // private to a service is for that service alone.
                fs::path target = (file.parent_path() / m[1].str()).lexically_normal();
                if (!fs::exists(target)) target = (headers / m[1].str()).lexically_normal();
                if (!fs::exists(target)) continue;
                const std::string other = serviceOf(target);
                if (other == self) continue;
                const std::string where = rel + ":" + std::to_string(number);
                if (other.empty())
                    findings.push_back({where, self + " includes " + m[1].str() + ", outside the services"});
                else if (target.parent_path() != headers)
                    findings.push_back({where, self + " includes " + m[1].str() + ", private to " + other});
                else if (kLevel.at(other) >= kLevel.at(self))
                    findings.push_back({where, self + " includes " + m[1].str() + " of " + other});
            }
        }
    }
    return findings;
}

std::string describe(const std::vector<Finding>& findings) {
    std::string out;
    for (const Finding& f : findings) out += f.where + ": " + f.text + "\n";
    return out;
}

}  // namespace

TEST(Layering, QaxIncludesFollowTheServiceOrder) {
    const fs::path root = fs::path(ZEPKM_TEST_SOURCE_DIR) / "qax";
    ASSERT_TRUE(fs::is_directory(root / "include"));
    const std::vector<Finding> findings = scan(root);
    EXPECT_TRUE(findings.empty()) << describe(findings);
}

TEST(Layering, HeadersBelongToTheirServiceByName) {
    const struct {
        const char* header;
        const char* service;
    } cases[] = {
        {"zepbuffer.h", "common"},         {"zeputility_text.h", "common"}, {"zepasnx509.h", "asn1"},
        {"zepkryfactory.h", "kry"},        {"zeppasswordencryptor.h", "kry"}, {"zepdatastore.h", "store"},
        {"zepstoreitem.h", "store"},       {"zepdberror.h", "store"},       {"zeputility_store.h", "store"},
        {"zepp12storage.h", "p12"},        {"zepdbmanager.h", "db"},        {"zeputility_keydb.h", "db"},
        {"zepvalidator.h", "val"},         {"zepdirldap.h", "dir"},         {"zeppkcs11token.h", "pkcs11"},
    };
    for (const auto& c : cases) EXPECT_EQ(serviceOfHeader(c.header), c.service) << c.header;
}

// The scan on a small tree: what goes against the order is found, with its
// line; what follows it is not.
TEST(Layering, ScanFindsIncludesAgainstTheOrder) {
    zepkmtest::TempDir dir;
    const fs::path root = fs::path(dir.path()) / "qax";
    for (const char* folder : {"include", "common", "kry/sub", "store", "p12", "db", "extra"})
        fs::create_directories(root / folder);
    auto put = [&](const std::string& file, const std::string& text) { zepkmtest::writeFile((root / file).string(), text); };
    put("include/zepbuffer.h", "");
    put("include/zepkryfactory.h", "#include \"zepbuffer.h\"\n");
    put("include/zepdatastore.h", "#include \"zepkryfactory.h\"\n#include \"zepdbmanager.h\"\n");
    put("include/zepdbmanager.h", "#include \"zepdatastore.h\"\n");
    put("include/zepp12file.h", "");
    put("common/text.cpp", "#include <string>\n\n#include \"zepbuffer.h\"\n  #  include \"zepkryfactory.h\"\n");
    put("kry/own.h", "");
    put("kry/key.cpp", "#include \"own.h\"\n#include \"zepbuffer.h\"\n");
    put("p12/zepkryfactory.cpp", "#include \"zepkryfactory.h\"\n");
    put("p12/read.cpp", "#include \"zepdatastore.h\"\n#include \"zepdbmanager.h\"\n");
    put("db/load.cpp", "#include \"../kry/own.h\"\n#include \"../p12/read.cpp\"\n#include \"zepp12file.h\"\n");
    put("extra/x.cpp", "");
    put("kry/sub/deep.h", "");
    put("kry/pq.cpp", "#include \"sub/deep.h\"\n#include \"../../outside.h\"\n");
    zepkmtest::writeFile(dir.file("outside.h"), "");

    std::map<std::string, std::string> found;
    for (const Finding& f : scan(root)) found[f.where] = f.text;
    const std::map<std::string, std::string> expected = {
        {"include/zepdatastore.h:2", "store includes zepdbmanager.h of db"},
        {"common/text.cpp:4", "common includes zepkryfactory.h of kry"},
        {"p12/read.cpp:2", "p12 includes zepdbmanager.h of db"},
        {"p12/zepkryfactory.cpp", "the source of zepkryfactory.h (kry) in p12"},
        {"db/load.cpp:1", "db includes ../kry/own.h, private to kry"},
        {"db/load.cpp:2", "db includes ../p12/read.cpp, private to p12"},
        {"db/load.cpp:3", "db includes zepp12file.h of p12"},
        {"extra/", "a folder that is not a service of the order"},
        {"kry/sub/deep.h", "a file below a service's own folder"},
        {"kry/pq.cpp:1", "kry includes sub/deep.h, outside the services"},
        {"kry/pq.cpp:2", "kry includes ../../outside.h, outside the services"},
    };
    EXPECT_EQ(found, expected) << describe(scan(root));
}
