// The configuration runner: the real program over device images of its own,
// with the configuration manager scripted. What a run leaves is read back
// whole: the log, the console, the debugger output, the manager's table and
// the start-up shortcut.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kelbrin.h"
#include "plat/configmgr.h"
#include "plat/debugout.h"
#include "plat/device.h"
#include "testsupport.h"

namespace {

using kivotest::ReadFile;
using kivotest::WriteFile;

// The tests compare the log byte for byte, so the blank before each CR LF LF ending belongs to the
// expected text. Both banners are expected in every case that checks the whole log, including
// those where no document was found.
constexpr const char* kBegin = "Kelbrin Setup: Beginning \r\n\n";
constexpr const char* kEnd = "Kelbrin Setup: Ending \r\n\n";
constexpr const char* kShortcut = "Windows/StartUp/Kelbrin.lnk";

// One run's three outputs, each read from a file once the program has ended: the log from inside
// the device image, the console from the file its output was sent to, the debugger output from the
// path the platform layer gives.
struct RunOutput {
    std::string log, console, debug;
};

// Owns one temporary device image and starts the runner on it as a child process. The tests create
// an object per case, so no log, shortcut or manager state carries over, and they make their
// plat::Config calls while that object is alive.
class KelbrinDevice {
public:
    // Plants the shortcut before any run, so that finding it gone afterwards can only be the
    // runner's work. Creating the start-up folder also creates "Windows", which Document and Link
    // rely on for push.xml.
    KelbrinDevice() {
        std::filesystem::create_directories(device_.host("Windows/StartUp"));
        WriteFile(device_.host(kShortcut), "shortcut");
    }
    // Stores the bytes as they are. An empty string still makes a file, which is a different case
    // from not calling this at all: the runner logs an absent document but not an empty one.
    void Document(const std::string& bytes) { WriteFile(device_.host("Windows/push.xml"), bytes); }
    // Runs the program to its end and then collects what it left. Exit code 0 is expected whatever
    // happens to the document, so outcomes have to be told apart by the log, the console and the
    // shortcut. The checks are EXPECT and not ASSERT because ASSERT can't be used in a function
    // that returns a value.
    RunOutput Start() {
        kivotest::ChildProcess child;
        // The console file is a sibling of the image root, not a file inside it, so it can't be
        // mistaken for something the runner wrote on the device.
        const std::string out = device_.root() + ".console";
        EXPECT_TRUE(child.start({KIVO_KELBRIN}, {{"KIVO_DEVICE", device_.root()}}, out));
        EXPECT_EQ(child.wait(30000), 0);
        // Read after the wait, when the child has ended and can write no more.
        return {ReadFile(device_.host("kelbrin_setup.txt")), ReadFile(out), ReadFile(plat::DebugOutputPath())};
    }
    // The argument order follows create_symlink: first the host path pointed at, then the name in
    // the image. It throws if that name exists already, so a test uses either Document or Link for
    // push.xml.
    void Link(const char* device, const std::string& target) {
        std::filesystem::create_symlink(target, device_.host(device));
    }
    std::string Root() const { return device_.root(); }
    bool ShortcutThere() const { return kivotest::PathExists(device_.host(kShortcut)); }

private:
    kivotest::TempDevice device_;
};

// A valid document with one parm whose name is not a secret one, so it is expected in the log
// unmasked and can be compared as it stands.
constexpr const char* kDoc = "<wap-provisioningdoc><characteristic type=\"NAP\">"
                             "<parm name=\"NAME\" value=\"Kivo\"/></characteristic></wap-provisioningdoc>";

// Four inputs and what each leaves. A document that was read, even an empty one, costs the
// shortcut; one that was absent or too long leaves it in place.
TEST(KelbrinRun, DocumentPresentAbsentOrEmpty) {
    {
        KelbrinDevice device;
        device.Document(kDoc);
        const RunOutput run = device.Start();
        // The document is framed by two line feeds before it and three after it, then comes the
        // result line. Comparing the whole log also catches any extra line.
        EXPECT_EQ(run.log, std::string(kBegin) + "\n\n" + kDoc + "\n\n\n" +
                               "Configure : ProcessPushXML hr [0x0]\n\n" + kEnd);
        EXPECT_FALSE(device.ShortcutThere());
        // Asked in the test's process after the runner has ended, so the manager's record has to
        // outlive the process that delivered the document.
        EXPECT_EQ(plat::ConfigReceivedDocuments().size(), 1u);
    }
    {
        KelbrinDevice device;
        const RunOutput run = device.Start();
        EXPECT_EQ(run.log, std::string(kBegin) + "Configure : Could not find xml file\n\n" + kEnd);
        EXPECT_TRUE(device.ShortcutThere());
        // With no document there is no result to report, so the "1" that stands for success must
        // not appear.
        EXPECT_EQ(run.console, "");
    }
    {
        KelbrinDevice device;
        device.Document("");
        const RunOutput run = device.Start();
        // An empty document gives neither a result line nor the "could not find" line, and the
        // manager receives nothing. It still counts as read, so the shortcut goes.
        EXPECT_EQ(run.log, std::string(kBegin) + kEnd);
        EXPECT_FALSE(device.ShortcutThere());
        EXPECT_TRUE(plat::ConfigReceivedDocuments().empty());
    }
    {
        // Over the bound the document counts as unreadable.
        KelbrinDevice device;
        // One byte over the bound is the smallest size that must be refused. The outcome matches
        // that of an absent file: the same log line, and the shortcut stays.
        device.Document(std::string(kRunnerMaxDocumentBytes + 1, ' '));
        const RunOutput run = device.Start();
        EXPECT_EQ(run.log, std::string(kBegin) + "Configure : Could not find xml file\n\n" + kEnd);
        EXPECT_TRUE(device.ShortcutThere());
    }
}

// Links in the image lead nowhere: the log is not appended to the host
// file a linked "\kelbrin_setup.txt" names, and a linked document is not read.
TEST(KelbrinRun, LinkedLogAndDocumentStayUntouched) {
    KelbrinDevice device;
    // Both targets lie beside the image root, outside the device, and so have to be removed by
    // hand at the end.
    const std::string hostLog = device.Root() + ".hostlog";
    const std::string hostDoc = device.Root() + ".hostdoc";
    // Known content in the host file makes an append visible: any added byte breaks the comparison
    // with "host".
    WriteFile(hostLog, "host");
    // The linked document is a valid one, so if the runner followed the link, the manager would
    // have a record of it.
    WriteFile(hostDoc, kDoc);
    device.Link("kelbrin_setup.txt", hostLog);
    device.Link("Windows/push.xml", hostDoc);
    // The returned output is dropped, since what matters is the host file, checked below by its
    // own path.
    device.Start();
    EXPECT_EQ(ReadFile(hostLog), "host");
    EXPECT_TRUE(plat::ConfigReceivedDocuments().empty());
    EXPECT_TRUE(device.ShortcutThere());  // no document was read
    std::remove(hostLog.c_str());
    std::remove(hostDoc.c_str());
}

// An HRESULT is a failure when its top bit is set. 0x42005 is not zero but has that bit clear, so
// it counts as success and prints "1"; 0x80004005 has it set and prints nothing. The log shows the
// code in hex without leading zeros in all three cases.
TEST(KelbrinRun, ConsoleHearsOneForSuccessResultsOnly) {
    struct Case {
        std::uint32_t code;
        const char* console;
        const char* logged;
    };
    const Case cases[] = {
        {0x0, "1", "[0x0]"},
        {0x00042005, "1", "[0x42005]"},
        {0x80004005, "", "[0x80004005]"},
    };
    for (const auto& c : cases) {
        KelbrinDevice device;
        device.Document(kDoc);
        // The runner is a separate process, so the result has to be scripted before Start, on the
        // device that run will use.
        plat::ConfigScriptResult(static_cast<plat::HRESULT>(c.code));
        const RunOutput run = device.Start();
        EXPECT_EQ(run.console, c.console) << std::hex << c.code;
        EXPECT_NE(run.log.find(std::string("Configure : ProcessPushXML hr ") + c.logged + "\n"), std::string::npos)
            << run.log;
        // The result document goes to the debugger output whatever the result.
        EXPECT_NE(run.debug.find("<parm name=\"NAME\" value=\"Kivo\"/>"), std::string::npos) << run.debug;
        // A failure still removes the shortcut.
        EXPECT_FALSE(device.ShortcutThere());
    }
}

// Four secrets, each written differently: double quotes, single quotes, a prefixed element, a
// prefixed value attribute. USER is the control that must come through. The manager still has to
// apply the real values, so masking concerns what is logged and recorded, not what is configured.
TEST(KelbrinRun, SecretsReachNeitherLogNorDebuggerNorTable) {
    KelbrinDevice device;
    device.Document("<wap-provisioningdoc><characteristic type=\"NAP\"><characteristic type=\"Kivo\">"
                    "<parm name=\"PASSWORD\" value=\"hunter2\"/>"
                    "<parm name='PXAUTH-PW' value='px-9981'/>"
                    "<parm name=\"USER\" value=\"anna\"/>"
                    "<p:parm xmlns:p=\"urn:x\" name=\"PASSWORD2\" value=\"ns-4471\"/>"
                    "<parm xmlns:p=\"urn:x\" name=\"WPA-SECRET\" p:value=\"ns-5582\"/>"
                    "</characteristic></characteristic></wap-provisioningdoc>");
    const RunOutput run = device.Start();
    for (const std::string* text : {&run.log, &run.debug}) {
        EXPECT_EQ(text->find("hunter2"), std::string::npos) << *text;
        EXPECT_EQ(text->find("px-9981"), std::string::npos) << *text;
        EXPECT_EQ(text->find("ns-4471"), std::string::npos) << *text;
        EXPECT_EQ(text->find("ns-5582"), std::string::npos) << *text;
        // Without this check the four searches above would also pass on an empty text or on one
        // with every value masked.
        EXPECT_NE(text->find("value=\"anna\""), std::string::npos) << *text;
    }
    // The mask has eight asterisks though both secrets have seven characters, so it doesn't give
    // away their length. The quotes keep the kind the document used.
    EXPECT_NE(run.log.find("<parm name=\"PASSWORD\" value=\"********\"/><parm name='PXAUTH-PW' value='********'/>"),
              std::string::npos);
    const auto rows = plat::ConfigRows();
    // All five parms are applied, the prefixed ones included. Rows are expected in order of path,
    // not of the document: PASSWORD2 comes fourth there and second here.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].path, "NAP/Kivo/PASSWORD");
    EXPECT_EQ(rows[1].path, "NAP/Kivo/PASSWORD2");
    EXPECT_EQ(rows[2].path, "NAP/Kivo/PXAUTH-PW");
    EXPECT_EQ(rows[3].path, "NAP/Kivo/USER");
    EXPECT_EQ(rows[4].path, "NAP/Kivo/WPA-SECRET");
    // Received documents and row values are gathered in one list so that a single loop searches
    // both. Copying a value element by element into a byte string is enough here, as the secrets
    // are plain ASCII.
    std::vector<std::string> kept = plat::ConfigReceivedDocuments();
    for (const auto& row : rows) kept.emplace_back(row.value.begin(), row.value.end());
    for (const std::string& stored : kept)
        for (const char* secret : {"hunter2", "px-9981", "ns-4471", "ns-5582"})
            EXPECT_EQ(stored.find(secret), std::string::npos) << secret << " in " << stored;
    std::u16string value;
    // A query by exact path still gives the real value, so the hidden row value is a matter of
    // listing and not of storage.
    ASSERT_TRUE(plat::ConfigQuery(u"NAP/Kivo/PXAUTH-PW", &value));
    EXPECT_EQ(value, u"px-9981");
}

// A document whose internal subset gives a parm its name, its value or the
// text of a reference: the manager refuses it, and neither the log, the
// debugger output nor the manager's record holds the secret.
TEST(KelbrinRun, SecretsFromASubsetReachNoLog) {
    const std::string doc = "<wap-provisioningdoc><characteristic type=\"NAP\">";
    const std::string end = "</characteristic></wap-provisioningdoc>";
    // The five ways tried: a default name, a fixed name, a default value, an entity in the value
    // and an entity in the name. In each, the parm tag alone doesn't show both a secret name and
    // its value.
    const std::string cases[] = {
        "<!DOCTYPE wap-provisioningdoc [<!ATTLIST parm name CDATA \"PWD\">]>" + doc + "<parm value=\"hunter2\"/>" + end,
        "<!DOCTYPE wap-provisioningdoc [<!ATTLIST parm name CDATA #FIXED \"PWD\">]>" + doc +
            "<parm value='hunter2'/>" + end,
        "<!DOCTYPE wap-provisioningdoc [<!ATTLIST parm value CDATA \"hunter2\">]>" + doc + "<parm name=\"PWD\"/>" + end,
        "<!DOCTYPE wap-provisioningdoc [<!ENTITY p \"hunter2\">]>" + doc + "<parm name=\"PWD\" value=\"&p;\"/>" + end,
        "<!DOCTYPE wap-provisioningdoc [<!ENTITY n \"PWD\">]>" + doc + "<parm name=\"&n;\" value=\"hunter2\"/>" + end,
    };
    for (const std::string& c : cases) {
        SCOPED_TRACE(c);
        KelbrinDevice device;
        device.Document(c);
        const RunOutput run = device.Start();
        // Shows that the document did reach the log, so the missing secret is due to masking and
        // not to a missing line.
        EXPECT_NE(run.log.find("<wap-provisioningdoc><characteristic type=\"NAP\">"), std::string::npos) << run.log;
        EXPECT_NE(run.log.find("ProcessPushXML hr [0x80042001]"), std::string::npos) << run.log;
        EXPECT_EQ(run.log.find("hunter2"), std::string::npos) << run.log;
        EXPECT_EQ(run.debug.find("hunter2"), std::string::npos) << run.debug;
        // The refusal is complete: no parm of the document gets into the table.
        EXPECT_TRUE(plat::ConfigRows().empty());
        for (const std::string& received : plat::ConfigReceivedDocuments())
            EXPECT_EQ(received.find("hunter2"), std::string::npos) << received;
    }
}

TEST(KelbrinRun, LongDocumentLineIsCutAtTheBuffer) {
    KelbrinDevice device;
    // The secret sits past the cut: masking must come first all the same.
    const std::string filler(kRunnerLogUnits, 'f');
    device.Document("<wap-provisioningdoc><characteristic type=\"" + filler +
                    "\"><parm name=\"SECRET\" value=\"zz-top\"/></characteristic></wap-provisioningdoc>");
    const RunOutput run = device.Start();
    const std::string head = std::string(kBegin) + "\n\n<wap-provisioningdoc><characteristic type=\"";
    ASSERT_EQ(run.log.compare(0, head.size(), head), 0);
    // The search starts after the head because the banner and the frame hold line feeds of their
    // own.
    const std::size_t lineEnd = run.log.find('\n', head.size());
    // The logged line holds buffer - 1 units: the frame's two line feeds and the document's start.
    EXPECT_EQ(lineEnd - std::string(kBegin).size(), kRunnerLogUnits - 1);
    EXPECT_EQ(run.debug.find("zz-top"), std::string::npos);
    EXPECT_EQ(run.log.find("zz-top"), std::string::npos);
}

// Calls the masking function directly, without a child process. Each row gives an input and the
// exact text expected back, so markup, spacing and quotes outside the masked parts must come
// through unchanged.
TEST(KelbrinMask, SecretValuesOnly) {
    struct Case {
        const char16_t* in;
        const char16_t* out;
    };
    // Letter case and attribute order don't matter, and &#87; is read as W, so PASS&#87;ORD counts
    // as PASSWORD. AUTHPW is masked but PWX is kept. A value whose quote is never closed stays as
    // it is. A subset's mask is the shorter of eight asterisks and the subset's own length: " <!E>
    // " has six characters and becomes six asterisks. A subset that is never closed is masked to
    // the end of the text, taking the parm after it along.
    const Case cases[] = {
        {u"<parm name=\"GPRS PassWord\" value=\"a\"/>", u"<parm name=\"GPRS PassWord\" value=\"********\"/>"},
        {u"<parm value='x y' name='pwd'/>", u"<parm value='********' name='pwd'/>"},
        {u"<parm-query name=\"AUTHPW\" value=\"q\"/>", u"<parm-query name=\"AUTHPW\" value=\"********\"/>"},
        {u"<parm name=\"PASS&#87;ORD\" value=\"v\"/>", u"<parm name=\"PASS&#87;ORD\" value=\"********\"/>"},
        {u"<parm\n name = \"Secret\"\tvalue = \"v\" >", u"<parm\n name = \"Secret\"\tvalue = \"********\" >"},
        {u"<parm name=\"PWX\" value=\"keep\"/>", u"<parm name=\"PWX\" value=\"keep\"/>"},
        {u"<parmset name=\"PW\" value=\"keep\"/>", u"<parmset name=\"PW\" value=\"keep\"/>"},
        {u"<parm name=\"PW\" value=\"cut", u"<parm name=\"PW\" value=\"cut"},
        {u"<parm name=\"PW\"", u"<parm name=\"PW\""},
        // A quote closed only inside the next tag: that tag belongs to the masked value.
        {u"<parm name=\"PW\" value=\"x/><parm name=\"PW\" value=\"y\"/>",
         u"<parm name=\"PW\" value=\"********\"PW\" value=\"y\"/>"},
        // Names by their local part, whatever the prefix; every value the manager may read is masked.
        {u"<p:parm xmlns:p=\"urn:x\" name=\"PASSWORD\" value=\"v\"/>",
         u"<p:parm xmlns:p=\"urn:x\" name=\"PASSWORD\" value=\"********\"/>"},
        {u"<parm name=\"PASSWORD\" p:value=\"v\" value=\"w\"/>",
         u"<parm name=\"PASSWORD\" p:value=\"********\" value=\"********\"/>"},
        {u"<q:parm-query q:name=\"pwd\" value=\"v\"/>", u"<q:parm-query q:name=\"pwd\" value=\"********\"/>"},
        {u"<p:parmset name=\"PW\" value=\"keep\"/>", u"<p:parmset name=\"PW\" value=\"keep\"/>"},
        {u"", u""},
        // A subset that declares anything: it and every parm's value are masked, the
        // subset never longer than it was.
        {u"<!DOCTYPE d [<!ATTLIST parm name CDATA \"PWD\">]><d><parm value=\"v\"/><parm name=\"USER\" value='u'/></d>",
         u"<!DOCTYPE d [********]><d><parm value=\"********\"/><parm name=\"USER\" value='********'/></d>"},
        {u"<!DOCTYPE d SYSTEM \"x[y\" [ <!E> ]><parm value=\"v\"/>",
         u"<!DOCTYPE d SYSTEM \"x[y\" [******]><parm value=\"********\"/>"},
        {u"<!DOCTYPE d [<!ENTITY p \"a]b\"><!-- ] --><?pi ]?>]><parm name=\"x\" value=\"&p;\"/>",
         u"<!DOCTYPE d [********]><parm name=\"x\" value=\"********\"/>"},
        {u"<!DOCTYPE d [<![IGNORE[ ] ]]><!ENTITY p \"s\">]><parm value=\"v\"/>",
         u"<!DOCTYPE d [********]><parm value=\"********\"/>"},
        {u"<!-- <!DOCTYPE x --><!DOCTYPE d [<!ENTITY p \"s\">]><parm value=\"v\"/>",
         u"<!-- <!DOCTYPE x --><!DOCTYPE d [********]><parm value=\"********\"/>"},
        {u"<!DOCTYPE d [<!ENTITY p \"s\"><parm value=\"v\"/>", u"<!DOCTYPE d [********"},
        // A subset of comments and instructions declares nothing; without a parm nothing is masked.
        {u"<!DOCTYPE d [ <!-- c --> <?p q?> ]><parm name=\"x\" value=\"v\"/>",
         u"<!DOCTYPE d [ <!-- c --> <?p q?> ]><parm name=\"x\" value=\"v\"/>"},
        {u"<!DOCTYPE d [<!ENTITY p \"s\">]><d/>", u"<!DOCTYPE d [<!ENTITY p \"s\">]><d/>"},
    };
    for (const auto& c : cases) EXPECT_EQ(Runner_MaskSecrets(c.in), c.out) << plat::Utf16ToUtf8(c.in);
}

}  // namespace
