// The platform's common services.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "tracecapture.h"
#include "zepcommon.h"

TEST(Buffer, SensitiveBytesAreWipedWhereTheyAreReleased) {
    ZEPBuffer b(std::string_view("top secret key"));
    b.setSensitiveData();
    // The raw pointer is kept so the same 14 bytes can be read after resize() and clear(). The
    // checks hold only while neither call moves or frees the storage.
    const unsigned char* storage = b.data();
    b.resize(3);  // the cut tail is wiped in place
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(storage), 3), "top");
    for (size_t i = 3; i < 14; ++i) EXPECT_EQ(storage[i], 0) << i;
    b.clear();  // storage kept, contents wiped
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(b.data(), storage);
    for (size_t i = 0; i < 14; ++i) EXPECT_EQ(storage[i], 0) << i;
}

TEST(Buffer, CopiesAliasingAndRelease) {
    ZEPBuffer a(std::string_view("abc"));
    a.setSensitiveData();
    ZEPBuffer copy(a);
    EXPECT_TRUE(copy.isSensitiveData());
    EXPECT_EQ(copy, a);
    // The source lies in the buffer's own storage, so an append that let go of the old block
    // before copying would read released bytes.
    a.append(a);  // appending itself
    EXPECT_EQ(a.toString(), "abcabc");
    a.assign(a.data() + 3, 3);  // assigning from its own bytes
    EXPECT_EQ(a.toString(), "abc");
    size_t length = 0;
    // release() hands the block to the caller, who must give it to zep_free; the buffer itself is
    // left empty.
    unsigned char* raw = a.release(&length);
    EXPECT_EQ(length, 3u);
    EXPECT_TRUE(a.empty());
    zep_free(raw, nullptr);
    // A buffer made from a length is zero-filled. The literal needs its explicit 4, since a
    // string_view built from the bare pointer would stop at the first zero byte.
    ZEPBuffer zeros(4);
    EXPECT_EQ(zeros, ZEPBuffer(std::string_view("\0\0\0\0", 4)));
}

TEST(String, WipeEmpties) {
    ZEPString s("password");
    s.wipe();
    EXPECT_TRUE(s.isEmpty());
    EXPECT_EQ(ZEPString(static_cast<const char*>(nullptr)), "");
}

TEST(Memory, Helpers) {
    unsigned char bytes[8];
    zep_memset(bytes, 0xA5, sizeof bytes, nullptr);
    for (unsigned char c : bytes) EXPECT_EQ(c, 0xA5);
    zep_memset(bytes, 0, sizeof bytes, nullptr);
    for (unsigned char c : bytes) EXPECT_EQ(c, 0);
    EXPECT_EQ(zep_memset(nullptr, 0, 4, nullptr), nullptr);
    EXPECT_EQ(zep_strdup(nullptr, nullptr), nullptr);
    // Even a request for nothing gives a real pointer, and it has to be freed like any other.
    void* p = zep_calloc(0, 0, nullptr);
    EXPECT_NE(p, nullptr);
    zep_free(p, nullptr);
    int counter = 5;
    // The call adds its second argument and returns the value from before: 5 + 3 stores 8 and
    // returns 5, then 8 - 8 stores 0 and returns 8.
    EXPECT_EQ(zep_atomic_swap_deprecated(&counter, 3), 5);
    EXPECT_EQ(zep_atomic_swap_deprecated(&counter, -8), 8);
    EXPECT_EQ(counter, 0);
}

TEST(Files, NamesAndPaths) {
    struct Case {
        const char* path;
        const char* base;
        const char* ext;
    } cases[] = {
        {"a/b/c.kdb", "c.kdb", ".kdb"}, {"c.kdb", "c.kdb", ".kdb"}, {"dir.d/key", "key", ""},
        {"a.b.c", "a.b.c", ".c"},        {".hidden", ".hidden", ""}, {"dir/", "", ""},
        {"", "", ""},
    };
    // A dot counts as the start of an extension only in the last path component and not as its
    // first character, so "dir.d/key" and ".hidden" have none.
    for (const auto& c : cases) {
        EXPECT_EQ(zep_basename(c.path), c.base) << c.path;
        EXPECT_EQ(zep_extnname(c.path), c.ext) << c.path;
    }
    EXPECT_EQ(zep_basename(nullptr), "");
    EXPECT_EQ(zep_fullpath("/abs/x"), "/abs/x");
    char cwd[PATH_MAX];
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    EXPECT_EQ(zep_fullpath("rel/x"), std::string(cwd) + "/rel/x");
    EXPECT_EQ(zep_fullpath(nullptr), "");
    EXPECT_NE(zep_access("/", F_OK), -1);
    EXPECT_EQ(zep_access(nullptr, F_OK), -1);
    EXPECT_EQ(zep_unlink(nullptr), -1);
    struct tm out;
    // 86400 seconds is one whole day after the epoch, so the UTC date is 2 January 1970.
    time_t t = 86400;
    ASSERT_NE(zep_gmtime(&t, &out), nullptr);
    EXPECT_EQ(out.tm_mday, 2);
    EXPECT_EQ(zep_gmtime(nullptr, &out), nullptr);
    EXPECT_EQ(zep_localtime(&t, nullptr), nullptr);
}

TEST(Exceptions, KindsAndTheirTrace) {
    struct Case {
        std::function<void()> raise;
        const char* kind;
    } cases[] = {
        {[] { ZEP_THROW(ZEPException, 571001, "a"); }, "ZEPException"},
        {[] { ZEP_THROW(ZEPASNException, 82313217, "a"); }, "ZEPASNException"},
        {[] { ZEP_THROW(ZEPDBException, 574001, "a"); }, "ZEPDBException"},
        {[] { ZEP_THROW(ZEPKRYException, 572001, "a"); }, "ZEPKRYException"},
        {[] { ZEP_THROW(ZEPVALException, 575002, "a"); }, "ZEPVALException"},
        {[] { ZEP_THROW(ZEPDIRException, 576004, "a"); }, "ZEPDIRException"},
        {[] { ZEP_THROW(ZEPPKCS11Exception, 577007, "a"); }, "ZEPPKCS11Exception"},
    };
    // Everything is caught through the base class, so the kind, file and line must still be right
    // when the handler knows only ZEPException.
    for (const auto& c : cases) {
        try {
            c.raise();
            ADD_FAILURE();
        } catch (const ZEPException& e) {
            EXPECT_STREQ(e.getKind(), c.kind);
            EXPECT_GT(e.getLine(), 0);
            EXPECT_NE(std::string(e.getFile()).find("test_platform.cpp"), std::string::npos);
        }
    }
    zepkmtest::TraceCapture trace(0x80);
    ZEPDBException e("store.cpp", 7, 574030, "exists");
    e.trace(ZEPTrace::s_defaultTracePtr, "zepkmqax", 99, 0x80);
    e.trace(ZEPTrace::s_defaultTracePtr, "zepkmqax", 99, 0x01);  // component not traced: nothing
    auto records = trace.records();
    ASSERT_EQ(records.size(), 1u);
    // The record carries the source and line given to trace(), while its text names the place
    // where the exception was raised.
    EXPECT_EQ(records[0].source, "zepkmqax");
    EXPECT_EQ(records[0].line, 99);
    EXPECT_EQ(records[0].text, "ZEPDBException 574030: exists (raised at store.cpp:7)");
}

TEST(Mutex, RecursiveAndFailuresRaise) {
    ZEPMutex m;
    m.lock();
    m.lock();
    EXPECT_TRUE(m.try_lock());
    m.unlock();
    m.unlock();
    m.unlock();
    try {
        m.unlock();  // not held
        ADD_FAILURE();
    } catch (const ZEPException& e) {
        EXPECT_EQ(e.getError(), ZEP_ERR_MUTEX);
    }
    EXPECT_NE(m.unlock_nothrow(), 0);
    // Starts as true so the final check fails if the thread never stores a result. A second thread
    // is needed because the owner's own try_lock would succeed.
    bool other = true;
    {
        ZEPMutexLock hold(m);
        std::thread([&] { other = m.try_lock(); }).join();
    }
    EXPECT_FALSE(other);
}
