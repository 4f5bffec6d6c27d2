// The authentication dialog against the recording engine: challenges read into the credential
// record the engine gets, the dialog answered and cancelled under a key script, a proxy's
// challenge, and the credentials the Java installer may use afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app_auth.h"
#include "app_shell.h"
#include "be_recorder.h"
#include "plat/controls.h"
#include "plat/device.h"
#include "plat/dialog.h"
#include "plat/keyscript.h"
#include "plat/process.h"
#include "plat/resource.h"
#include "plat/screen.h"
#include "plat/thread.h"
#include "shell_resources.h"
#include "testsupport.h"

namespace {

using namespace plat;
namespace fs = std::filesystem;

// A response header list, names and values kept by the test.
struct Headers {
  std::vector<std::string> names, values;
  std::vector<CUtilsNVList> nodes;
  Headers(std::initializer_list<std::pair<const char*, const char*>> list) {
    for (const auto& [n, v] : list) {
      names.emplace_back(n);
      values.emplace_back(v);
    }
    nodes.resize(names.size() + 1);
    for (std::size_t i = 0; i < names.size(); ++i) {
      nodes[i].name = names[i].data();
      nodes[i].type = kNVTypeStr;
      nodes[i].value.str = values[i].data();
      nodes[i].next = &nodes[i + 1];
    }
    nodes.back() = CUtilsNVList{};  // the list ends at a node without a name
  }
  const CUtilsNVList* list() const { return nodes.data(); }
};

std::string Typed(const std::string& text) { return "type \"" + text + "\"\n"; }

class Auth : public ::testing::Test {
 protected:
  void SetUp() override {
    RecorderReset();
    std::string error;
    module_ = apptest::LoadShellResources(&error);
    ASSERT_NE(module_, nullptr) << error;
    App_SetResourceModule(module_);
    RegisterControlClasses();
    ScreenConfigure(kDefaultScreenWidth, kDefaultScreenHeight, kDefaultDpi);
    app_.engine = RecorderEngine();
    Auth_WipeLastCredentials();
  }
  void TearDown() override {
    Auth_WipeLastCredentials();
    App_SetResourceModule(nullptr);
    if (module_) FreeLibrary(module_);
  }
  std::vector<std::string> Fetches() {
    std::vector<std::string> out;
    for (const BeCall& c : Recorder().calls)
      if (c.name == "beFetchUrl") out.push_back(Utf16ToUtf8(c.text) + " | " + c.credentials);
    return out;
  }
  // Runs the callback's code with the challenge under the key script.
  void Challenge(std::int32_t code, const char16_t* url, const Headers& headers, const std::string& keys) {
    DeAuthChallengeRecord record{url, nullptr, nullptr, 0, headers.list(), 0};
    std::string error;
    ASSERT_EQ(KeyScriptLoad(keys, &error), kKeyScriptOk) << error;
    EXPECT_EQ(App_EngineCallback(&app_, nullptr, code, &record), 0);
    EXPECT_EQ(KeyScriptStatus(), kKeyScriptOk);
    EXPECT_FALSE(KeyScriptPending()) << "the dialog ended before the script";
    EXPECT_EQ(App_GetTopDialog(), nullptr);
  }

  kivotest::TempDevice dev;
  HMODULE module_ = nullptr;
  AppContext app_{};
};

// Each challenge as the engine's credential record carries it (user "u" and password "p").
TEST_F(Auth, ChallengesBecomeTheCredentialRecord) {
  const std::string longNonce(300, 'n');
  struct Case {
    Headers headers;
    std::string record;
  } cases[] = {
      {{{"WWW-Authenticate", "Basic realm=\"shop\""}}, "scheme=1 user=u realm= nonce= qop="},
      {{{"www-authenticate", "Digest realm=\"a,b\", nonce=\"n\", qop=auth"}}, "scheme=0 user=u realm=a,b nonce=n qop=auth"},
      {{{"Content-Type", "text/html"}, {"WWW-AUTHENTICATE", "Digest REALM=\"r\", Nonce=\"x\", QOP=\"auth,auth-int\""}},
       "scheme=0 user=u realm=r nonce=x qop=auth,auth-int"},
      // The scheme's name in any case: never the password in the clear for a Digest server.
      {{{"WWW-Authenticate", "digest realm=\"r\", nonce=\"y\""}}, "scheme=0 user=u realm=r nonce=y qop="},
      // The first header of the name counts; a later value of a parameter replaces the earlier.
      {{{"WWW-Authenticate", "Digest realm=\"one\", realm=\"two\", nonce=z"}, {"WWW-Authenticate", "Basic"}},
       "scheme=0 user=u realm=two nonce=z qop="},
      {{{"WWW-Authenticate", ("Digest nonce=\"" + longNonce + "\", realm=\"after\"").c_str()}},
       "scheme=0 user=u realm=after nonce=" + std::string(255, 'n') + " qop="},
      // Without the header: Digest with nothing parsed.
      {{{"Server", "test"}}, "scheme=0 user=u realm= nonce= qop="},
      {{}, "scheme=0 user=u realm= nonce= qop="},
      {{{"WWW-Authenticate", "Digest"}}, "scheme=0 user=u realm= nonce= qop="},
      {{{"WWW-Authenticate", "Digest realm=\"open"}}, "scheme=0 user=u realm=open nonce= qop="},
  };
  for (const Case& c : cases) {
    RecorderReset();
    auto* challenge = static_cast<AuthChallenge*>(std::calloc(1, sizeof(AuthChallenge)));
    challenge->engine = RecorderEngine();
    DeAuthChallengeRecord record{u"http://h/x", nullptr, nullptr, 0, c.headers.list(), 0};
    ASSERT_EQ(Auth_ParseChallenge(challenge, &record), 0);
    std::memcpy(challenge->user, u"u", 4);
    std::memcpy(challenge->password, u"p", 4);
    EXPECT_EQ(Auth_Resend(challenge, challenge->url), 0);
    ASSERT_EQ(Fetches().size(), 1u);
    EXPECT_EQ(Fetches()[0], "http://h/x | server " + c.record + " password=present") << c.headers.values.size();
    Auth_FreeCopies(challenge);
    std::free(challenge);
  }
}

TEST_F(Auth, ParamsKeepQuotedCommasAndStopAtTheNextOne) {
  struct {
    const char* text;
    const char* value;
    std::size_t left;  // where the position stays
  } cases[] = {
      {"realm=\"a,b\", nonce=n", "a,b", 11}, {"realm = plain , x", "plain ", 14},
      {"realm=\",x\"", "", 7},               {"realm", "", 5},
      {"realm=\"\"", "", 8},
  };
  for (const auto& c : cases) {
    char field[kAuthParamBytes];
    const char* at = c.text;
    EXPECT_EQ(Auth_GetParam("realm", field, &at), 5);
    EXPECT_STREQ(field, c.value) << c.text;
    EXPECT_EQ(static_cast<std::size_t>(at - c.text), c.left) << c.text;
  }
}

// Done sends the request again with what was typed, keeps it for the installer of that host
// and shows no typed character of the password; Cancel sends nothing.
TEST_F(Auth, TheDialogSendsWhatWasTypedAndCancelSendsNothing) {
  const Headers basic{{"WWW-Authenticate", "Basic realm=\"shop\""}};
  const std::string png = dev.root() + "/auth.png";
  ASSERT_NO_FATAL_FAILURE(Challenge(kBeAppAuthChallenge, u"http://shop.example/in", basic,
                                    Typed("Ann") + "key down\n" + Typed("P,w:4\\\"2") + "png " + png + "\ndump\nkey f1\n"));
  EXPECT_EQ(Fetches(), (std::vector<std::string>{
                           "http://shop.example/in | server scheme=1 user=Ann realm= nonce= qop= password=present"}));
  const std::string dump = KeyScriptDumps().at(0);
  EXPECT_NE(dump.find("Dialog id=0 \"Log on\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("left=50100:Done right=50099:Cancel"), std::string::npos) << dump;
  const char16_t *url = nullptr, *user = nullptr, *password = nullptr;
  Auth_GetLastCredentials(&url, &user, &password);
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(std::u16string(url), u"http://shop.example/in");
  EXPECT_EQ(std::u16string(user), u"Ann");
  EXPECT_EQ(std::u16string(password), u"P,w:4\"2");

  // The back key deletes in the field; the fields take 255 characters at most.
  RecorderReset();
  ASSERT_NO_FATAL_FAILURE(Challenge(kBeAppAuthChallenge, u"http://shop.example/in", basic,
                                    Typed("abc") + "key back\nkey 66 100\nkey 66 100\nkey 66 100\nkey f1\n"));
  ASSERT_EQ(Recorder().calls.size(), 1u);
  // "ab" and 253 more letters of the 300 pressed.
  EXPECT_EQ(Recorder().calls[0].credentials.find("user=ab" + std::string(253, 'b') + " "), 16u)
      << Recorder().calls[0].credentials;

  RecorderReset();
  ASSERT_NO_FATAL_FAILURE(Challenge(kBeAppAuthChallenge, u"http://other.example/", basic, Typed("eve") + "key f2\n"));
  EXPECT_TRUE(Fetches().empty());
  Auth_GetLastCredentials(&url, &user, &password);
  EXPECT_EQ(std::u16string(url), u"http://shop.example/in");

  namespace fs = std::filesystem;
  const fs::path ref = fs::path(KIVO_FIXTURES) / "app" / "auth_dialog.png";
  if (const char* u = std::getenv("KIVO_UPDATE_REFERENCE"); u && *u == '1')
    fs::copy_file(png, ref, fs::copy_options::overwrite_existing);
  EXPECT_TRUE(kivotest::ReadFile(png) == kivotest::ReadFile(ref.string()))
      << "the dialog differs from " << ref << "; see " << png;
}

// A proxy's challenge is read from its own header, answered into the proxy-credentials word and
// never kept for the installer.
TEST_F(Auth, AProxysChallengeAnswersTheProxyOnly) {
  Auth_SetLastCredentials(u"http://shop.example/in", u"ann", u"pw");
  const Headers headers{{"WWW-Authenticate", "Digest realm=\"server\", nonce=s"},
                        {"Proxy-Authenticate", "Basic realm=\"proxy\""}};
  ASSERT_NO_FATAL_FAILURE(Challenge(kBeAppProxyAuthChallenge, u"http://far.example/", headers,
                                    Typed("bob") + "key down\n" + Typed("x") + "key f1\n"));
  EXPECT_EQ(Fetches(), (std::vector<std::string>{
                           "http://far.example/ | proxy scheme=1 user=bob realm= nonce= qop= password=present"}));
  const char16_t *url = nullptr, *user = nullptr, *password = nullptr;
  Auth_GetLastCredentials(&url, &user, &password);
  EXPECT_EQ(std::u16string(user), u"ann");
}

void InstallMidpDouble() {
  std::string host;
  ASSERT_TRUE(MapDevicePath("\\Windows\\midp.exe", &host));
  fs::create_directories(fs::path(host).parent_path());
  fs::remove(host);
  fs::create_symlink(KIVO_BINARY_DIR "/tests/midp_double", host);
}

std::vector<std::string> MidpArguments() {
  std::vector<std::string> out;
  for (const ProcessStart& s : ReadProcessJournal())
    if (s.program == "midp.exe") out.push_back(s.parameters);
  return out;
}

// What the dialog confirmed goes to installs from its own host only; the next confirmation, for
// another host, replaces it.
TEST_F(Auth, TheInstallerGetsWhatWasTypedForItsHostOnly) {
  ASSERT_NO_FATAL_FAILURE(InstallMidpDouble());
  const Headers basic{{"WWW-Authenticate", "Basic realm=\"A\""}};
  struct Install {
    const char16_t* url;
    const char* arguments;
  };
  auto install = [&](const std::vector<Install>& list) {
    for (const Install& i : list) {
      const std::size_t before = MidpArguments().size();
      Midlet_StartInstall(i.url);
      for (int n = 0; n < 400 && MidpArguments().size() == before; ++n) Sleep(10);
      ASSERT_EQ(MidpArguments().size(), before + 1);
      EXPECT_EQ(MidpArguments().back(), i.arguments);
      // The start is journalled before the worker ends: let it end before the next, and before
      // the process does.
      for (int n = 0; n < 2000 && Midlet_InstallsRunning() > 0; ++n) Sleep(10);
      ASSERT_EQ(Midlet_InstallsRunning(), 0);
    }
  };
  ASSERT_NO_FATAL_FAILURE(Challenge(kBeAppAuthChallenge, u"http://a.example:8080/login", basic,
                                    Typed("ann") + "key down\n" + Typed("pw1") + "key f1\n"));
  install({{u"http://a.example:8080/x.jad", "-install http://a.example:8080/x.jad ann pw1"},
           {u"http://evila.example:8080/x.jad", "-install http://evila.example:8080/x.jad  "},
           {u"http://a.example.evil:8080/x.jad", "-install http://a.example.evil:8080/x.jad  "},
           {u"http://x/?a.example:8080", "-install http://x/?a.example:8080  "}});
  ASSERT_NO_FATAL_FAILURE(Challenge(kBeAppAuthChallenge, u"http://b.example/login", basic,
                                    Typed("bob") + "key down\n" + Typed("pw2") + "key f1\n"));
  install({{u"http://a.example:8080/x.jad", "-install http://a.example:8080/x.jad  "},
           {u"http://b.example/y.jad", "-install http://b.example/y.jad bob pw2"}});
}

}  // namespace
