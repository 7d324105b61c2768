/*
 * Gives the test process its own SoftHSM2 token folder and finds the module. A global gtest
 * environment calls get() before the first test; that builds the single instance, whose
 * constructor makes the folder, writes the configuration, sets SOFTHSM2_CONF and looks up the
 * module's paths. Tests then make tokens through resetTokens and addToken, whose softhsm2-util
 * finds the same folder through the inherited variable.
 */
#include "softhsm.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "testsupport.h"

namespace zepkmtest {

namespace {

// Sets the configuration before the first test runs.
class SoftHsmEnvironment : public testing::Environment {
public:
    void SetUp() override { SoftHsm::get(); }
};

// Registered during static initialisation, so it is in place before the tests start; gtest owns
// and deletes the environment.
[[maybe_unused]] testing::Environment* const g_environment =
    testing::AddGlobalTestEnvironment(new SoftHsmEnvironment);

std::string firstLine(const std::string& text) {
    const size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

}  // namespace

SoftHsm& SoftHsm::get() {
    static SoftHsm* hsm = new SoftHsm;  // kept until exit: modules may read it then
    return *hsm;
}

SoftHsm::SoftHsm() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zepkm-softhsm-XXXXXX";
    // mkdtemp replaces the X's in pattern itself, so pattern holds the real path afterwards.
    if (::mkdtemp(pattern.data())) m_folder = pattern;
    m_tokens = m_folder + "/tokens";
    std::filesystem::create_directories(m_tokens);
    writeFile(m_folder + "/softhsm2.conf",
              "directories.tokendir = " + m_tokens + "\nobjectstore.backend = file\nlog.level = ERROR\n");
    ::setenv("SOFTHSM2_CONF", (m_folder + "/softhsm2.conf").c_str(), 1);
    m_module = firstLine(capture("dpkg -L libsofthsm2 2>/dev/null | grep '/libsofthsm2\\.so$' | head -n 1"));
    if (!m_module.empty() && !std::filesystem::exists(m_module)) m_module.clear();
    m_alias = firstLine(capture("dpkg -L libsofthsm2 2>/dev/null | grep '/libsofthsm2\\.so$' | sed -n 2p"));
    // With a single listed path, or a second one that doesn't exist, the alias falls back to the
    // module's own path.
    if (m_alias.empty() || !std::filesystem::exists(m_alias)) m_alias = m_module;
    // The folder goes at exit with the process's other temporary files.
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(get().m_folder, ec);
    });
}

bool SoftHsm::resetTokens(const std::vector<std::string>& labels, const std::string& pin) {
    std::error_code ec;
    std::filesystem::remove_all(m_tokens, ec);
    std::filesystem::create_directories(m_tokens);
    for (const std::string& label : labels)
        if (!addToken(label, pin)) return false;
    return true;
}

bool SoftHsm::addToken(const std::string& label, const std::string& pin) {
    // --free picks a slot without a token, so existing tokens are kept.
    return run("softhsm2-util --init-token --free --label '" + label + "' --so-pin 'so-" + pin + "' --pin '" + pin +
               "' >/dev/null 2>&1") == 0;
}

}  // namespace zepkmtest
