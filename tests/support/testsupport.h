// Shared fixtures of the test suite.
#ifndef ZEPKM_TESTSUPPORT_H
#define ZEPKM_TESTSUPPORT_H

#include <string>

namespace zepkmtest {

// A fresh temporary folder, removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Runs a shell command; returns its exit status (-1 when it could not run).
int run(const std::string& command);
// Runs a shell command and returns what it wrote to standard output.
std::string capture(const std::string& command, int* status = nullptr);
// Reads and writes whole files.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

}  // namespace zepkmtest

#endif
