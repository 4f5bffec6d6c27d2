// The inbox host program with the library it loads by the transport's
// "DLL" value: the push messages it lists, and the per-thread starts it
// finds paired when the handler is gone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <string>

#include "msgstore.h"
#include "plat/registry.h"
#include "testsupport.h"

using namespace plat;

namespace {

struct HostRun {
    int status;
    std::string output;
};

HostRun RunTool(const kivotest::TempDevice& dev, const std::string& tool, const std::string& transport) {
    kivotest::TempDir logs("inboxhost");
    std::string log = logs.path() + "/out.txt";
    kivotest::ChildProcess host;
    std::vector<std::string> argv{tool};
    if (!transport.empty()) argv.push_back(transport);
    // The database stays with this process between runs; the child opens its own.
    RegistryReset();
    MessagingReset();
    if (!host.start(argv, {{"KIVO_DEVICE", dev.root()}}, log)) return {-1, ""};
    int status = host.wait(20000);
    return {status, kivotest::ReadFile(log)};
}

HostRun RunHost(const kivotest::TempDevice& dev, const std::string& transport) {
    return RunTool(dev, KIVO_INBOXHOST, transport);
}

}  // namespace

TEST(InboxHost, LoadsTheTransportsLibraryAndListsPushMessages) {
    kivotest::TempDevice dev;
    MessagingReset();
    ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Inbox\\Svc\\PUSH", u"DLL", u"push.dll"), 0);
    ASSERT_EQ(::mkdir(dev.host("Windows").c_str(), 0755) == 0 || errno == EEXIST, true);
    ASSERT_EQ(::symlink(KIVO_LIBPUSH, dev.host("Windows/libpush.so").c_str()), 0);

    MsgStoreSession s{};
    ASSERT_EQ(MsgStore_Open(&s), S_OK);
    struct Message {
        const char* folder;
        const char16_t* subject;
        const char16_t* href;
    };
    for (const Message& m : {Message{kMsgStoreInbox, u"First", u"http://a.test/1"},
                             Message{kMsgStoreDrafts, u"Draft", u"http://a.test/d"},
                             Message{kMsgStoreInbox, u"Second", u"http://a.test/2"}}) {
        IMessage* msg = MsgStore_CreateMessage(&s, m.folder);
        ASSERT_NE(msg, nullptr);
        MsgStore_SetSubject(&s, m.subject, msg);
        MsgStore_SetProp(&s, PR_PUSH_HREF, PT_UNICODE, m.href, msg);
        msg->Release();
    }
    // A message of another class in the same inbox is not listed.
    IMessage* other = MsgStore_CreateMessage(&s, kMsgStoreInbox);
    ASSERT_NE(other, nullptr);
    MsgStore_SetProp(&s, PR_MESSAGE_CLASS, PT_UNICODE, u"IPM.SMS", other);
    other->Release();
    MsgStore_Close(&s);

    HostRun run = RunHost(dev, "");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output,
              "IPM.PUSH\tFirst\thttp://a.test/1\n"
              "IPM.PUSH\tSecond\thttp://a.test/2\n"
              "inboxhost: starts left: COM 0, messaging 0\n");

    // The dump tool shows the same messages with their properties.
    run = RunTool(dev, KIVO_MSGDUMP, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("store 7 in 0\n  3001001F \"PUSH\"\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("  0037001F \"Second\"\n  0E060040 "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("  001A001F \"IPM.SMS\"\n"), std::string::npos) << run.output;

    // No library under that name, or no key at all: the host says so.
    ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Inbox\\Svc\\PUSH", u"DLL", u"gone.dll"), 0);
    run = RunHost(dev, "");
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.output.find("cannot load"), std::string::npos) << run.output;
    run = RunHost(dev, "MMS");
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.output.find("no transport key"), std::string::npos) << run.output;
}
