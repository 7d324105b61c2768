// SoftHSM2 for the token tests: a token folder of the test process's own,
// tokens made with softhsm2-util, and the module's path as the package
// installs it. A missing module or tool fails the test that asks for it.
//
// The configuration (SOFTHSM2_CONF) is set by the environment this header
// registers, before any test, hence before any thread starts.
#ifndef ZEPKM_SOFTHSM_H
#define ZEPKM_SOFTHSM_H

#include <string>
#include <vector>

namespace zepkmtest {

class SoftHsm {
public:
    // The process's SoftHSM2 (its folder made on first use).
    static SoftHsm& get();

    // libsofthsm2.so as the libsofthsm2 package lists it; "" when absent
    // (the caller fails). The same file under the package's second name.
    const std::string& module() const { return m_module; }
    const std::string& moduleAlias() const { return m_alias; }
    const std::string& folder() const { return m_folder; }

    // Removes every token, then makes one per label (the user PIN is pin,
    // the security officer's "so-" + pin). False when softhsm2-util failed.
    bool resetTokens(const std::vector<std::string>& labels, const std::string& pin);
    // One more token in the next free slot.
    bool addToken(const std::string& label, const std::string& pin);

    // The first words of a test's failure message when module() is empty.
    static const char* missing() { return "SoftHSM2 is not installed (libsofthsm2, softhsm2-util)"; }

private:
    SoftHsm();
    std::string m_folder, m_tokens, m_module, m_alias;
};

}  // namespace zepkmtest

#endif
