// The media player control in its container window: what it reports for good, cut, damaged,
// missing and outside files on the virtual clock, and that every object it made is released.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/clock.h"
#include "plat/device.h"
#include "plat/mediaplayer.h"
#include "plat/message.h"
#include "testsupport.h"

namespace {

using namespace plat;

// A sink that takes the events as direct calls and notes them.
class Sink final : public IWMPEvents {
public:
    // Clears the result before checking the id, so a refused caller is left with null. A granted
    // interface counts as one more reference, which the caller must release.
    HRESULT QueryInterface(const Guid& iid, void** out) override {
        *out = nullptr;
        if (!(iid == IID_IUnknown || iid == IID_IWMPEvents)) return E_NOINTERFACE;
        AddRef();
        *out = this;
        return S_OK;
    }
    std::uint32_t AddRef() override { return ++refs; }
    // Nothing is deleted at zero, because the sink lives on the test's stack.
    std::uint32_t Release() override { return --refs; }
    void OpenStateChange(std::int32_t s) override { events.push_back("open " + std::to_string(s)); }
    void PlayStateChange(std::int32_t s) override { events.push_back("state " + std::to_string(s)); }
    // Goes from the media to its error item and on to the text, each step only if the one before
    // succeeded. What was obtained is released whether or not the chain got to the end; if it did
    // not, no event is noted and the comparison in the test fails.
    void MediaError(IDispatch* media) override {
        IWMPMedia2* m2 = nullptr;
        IWMPErrorItem* item = nullptr;
        BSTR text = nullptr;
        if (media && Succeeded(media->QueryInterface(IID_IWMPMedia2, reinterpret_cast<void**>(&m2))) &&
            Succeeded(m2->get_error(&item)) && Succeeded(item->get_errorDescription(&text)))
            events.push_back("error " + Utf16ToUtf8(text));
        SysFreeString(text);
        if (item) item->Release();
        if (m2) m2->Release();
    }
    // Starts at 1 for the test itself, so a count of 1 at the end shows that the player gave back
    // every reference it took.
    std::uint32_t refs = 1;
    std::vector<std::string> events;
};

// Builds a PCM file with one 8-bit channel. declared is the length written in the data chunk and
// present the number of bytes that really follow, so 12000 and 4000 make a file cut short.
std::string Wav(std::uint32_t byteRate, std::uint32_t declared, std::uint32_t present) {
    // Lowest byte first, as RIFF wants: 8000 is 0x1F40 and becomes 40 1F 00 00.
    auto u32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    // With one byte per sample the sample rate equals the byte rate, so the value is written
    // twice. The explicit lengths of 4 keep the zero bytes, at which a plain literal would end.
    std::string fmt = std::string("\x01\x00\x01\x00", 4) + u32(byteRate) + u32(byteRate) + std::string("\x01\x00\x08\x00", 4);
    std::string body = "WAVEfmt " + u32(16) + fmt + "data" + u32(declared) + std::string(present, '\x80');
    return "RIFF" + u32(std::uint32_t(body.size())) + body;
}

class MediaPlayerTest : public ::testing::Test {
protected:
    // The reset comes first so that the journal a test compares holds only its own entries, and
    // the clock starts before any player is made.
    void SetUp() override {
        MediaPlayerReset();
        VirtualClockStart(1000, 1700000000);
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_TRUE(AtlAxWinInit());
    }
    void TearDown() override {
        CoUninitialize();
        VirtualClockStop();
        MediaPlayerReset();
        // A player that a test forgot to release makes that same test fail here.
        EXPECT_EQ(MediaPlayerLiveCount(), 0);
    }
    // Moves the clock, then empties the message queue so that whatever became due is delivered
    // before the test looks. Advance(0) only delivers what is already waiting.
    void Advance(std::uint64_t ms) {
        VirtualClockAdvance(ms);
        Msg m;
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    }
    kivotest::TempDevice device_;
};

// Made by class id in a container window; the control goes with the window.
TEST_F(MediaPlayerTest, ContainerMakesTheControlByClassId) {
    HWND view = CreateWindowEx(0, kAxWinClassName, nullptr, 0, 0, 0, 10, 10, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(view, nullptr);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(AtlAxGetHost(view, &unknown), S_OK);
    IAxWinHostWindow* host = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_IAxWinHostWindow, reinterpret_cast<void**>(&host)), S_OK);
    unknown->Release();
    // A well-formed id that names no known class.
    EXPECT_EQ(host->CreateControl(u"{12345678-1234-1234-1234-123456789ABC}", view, nullptr), REGDB_E_CLASSNOTREG);
    // The closing brace is missing, so the text is no id at all and gets a different error.
    EXPECT_EQ(host->CreateControl(u"{6BF52A52-394A-11d3-B153-00C04F79FAA6", view, nullptr), E_INVALIDARG);
    // The same id in small letters is accepted, so the hex digits match without case.
    ASSERT_EQ(host->CreateControl(u"{6bf52a52-394a-11d3-b153-00c04f79faa6}", view, nullptr), S_OK);
    IWMPPlayer* player = nullptr;
    ASSERT_EQ(host->QueryControl(IID_IWMPPlayer, reinterpret_cast<void**>(&player)), S_OK);
    host->Release();
    EXPECT_EQ(MediaPlayerLiveCount(), 1);
    DestroyWindow(view);
    EXPECT_EQ(MediaPlayerLiveCount(), 1);  // the caller's reference keeps it
    player->Release();
    // Exactly one entry: the player ended with the last reference, not when its window was
    // destroyed.
    EXPECT_EQ(MediaPlayerJournal(), std::vector<std::string>{"release"});
    IUnknown* none = nullptr;
    EXPECT_EQ(AtlAxGetHost(view, &none), E_INVALIDARG);
}

// What each file gives: the open result, then the events as the clock moves.
TEST_F(MediaPlayerTest, ReportsWhatEachFileGives) {
    // 12000 bytes at 8000 a second play for 1500 ms. The cut file has 4000 and ends after 500, so
    // the bytes present count and not the length declared.
    ASSERT_TRUE(kivotest::WriteFile(device_.host("good.wav"), Wav(8000, 12000, 12000)));
    ASSERT_TRUE(kivotest::WriteFile(device_.host("cut.wav"), Wav(8000, 12000, 4000)));
    ASSERT_TRUE(kivotest::WriteFile(device_.host("nodata.wav"), Wav(8000, 12000, 0)));
    ASSERT_TRUE(kivotest::WriteFile(device_.host("rate0.wav"), Wav(0, 100, 100)));
    ASSERT_TRUE(kivotest::WriteFile(device_.host("text.wav"), "not a sound"));
    ASSERT_TRUE(kivotest::WriteFile(device_.host("clip.mp3"), "ID3 a clip"));
    // 20 of the 30 bytes are the headers up to the format chunk, so only 10 of its 16 bytes are
    // left.
    ASSERT_TRUE(kivotest::WriteFile(device_.host("riffcut.wav"), Wav(8000, 12000, 12000).substr(0, 30)));
    // The length used for the clip, whose few bytes tell nothing about how long it plays.
    MediaPlayerSetDefaultDuration(700);
    // A damaged file still opens with S_OK and reports its error as an event afterwards, while a
    // path that finds no device file fails in put_URL and raises no event. The name without a
    // leading backslash is among those refused, although good.wav exists.
    struct Case {
        const char16_t* url;
        HRESULT opened;
        std::uint64_t endsAfter;  // 0: no end; the error arrives at once
        std::vector<std::string> events;
    } cases[] = {
        {u"\\good.wav", S_OK, 1500, {"open 13", "state 3", "state 8"}},
        {u"\\cut.wav", S_OK, 500, {"open 13", "state 3", "state 8"}},
        {u"\\clip.mp3", S_OK, 700, {"open 13", "state 3", "state 8"}},
        {u"\\nodata.wav", S_OK, 0, {"open 13", "error The file cannot be played: it is damaged or not of its kind."}},
        {u"\\rate0.wav", S_OK, 0, {"open 13", "error The file cannot be played: it is damaged or not of its kind."}},
        {u"\\text.wav", S_OK, 0, {"open 13", "error The file cannot be played: it is damaged or not of its kind."}},
        {u"\\riffcut.wav", S_OK, 0, {"open 13", "error The file cannot be played: it is damaged or not of its kind."}},
        {u"\\missing.wav", NS_E_FILE_NOT_FOUND, 0, {}},
        {u"good.wav", NS_E_FILE_NOT_FOUND, 0, {}},
        {u"http://127.0.0.1/good.wav", NS_E_FILE_NOT_FOUND, 0, {}},
        {u"\\..\\..\\etc\\passwd", NS_E_FILE_NOT_FOUND, 0, {}},
    };
    for (const Case& c : cases) {
        IWMPPlayer* player = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_MediaPlayer, nullptr, CLSCTX_INPROC_SERVER, IID_IWMPPlayer,
                                   reinterpret_cast<void**>(&player)),
                  S_OK);
        IConnectionPointContainer* container = nullptr;
        IConnectionPoint* point = nullptr;
        ASSERT_EQ(player->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
        ASSERT_EQ(container->FindConnectionPoint(IID_IWMPEvents, &point), S_OK);
        // The connection point holds its own reference, so the container can go at once.
        container->Release();
        Sink sink;
        std::uint32_t cookie = 0;
        ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
        BSTR url = SysAllocString(c.url);
        EXPECT_EQ(player->put_URL(url), c.opened) << Utf16ToUtf8(c.url);
        SysFreeString(url);
        if (c.endsAfter) {
            Advance(c.endsAfter - 1);
            // One millisecond before the end the last event must still be missing: good.wav has
            // two of its three at 1499 ms.
            EXPECT_EQ(sink.events.size(), c.events.size() - 1) << Utf16ToUtf8(c.url);
            Advance(1);
        } else {
            // Delivers the error without moving the clock; the ten seconds after it must add
            // nothing more.
            Advance(0);
            Advance(10000);
        }
        EXPECT_EQ(sink.events, c.events) << Utf16ToUtf8(c.url);
        EXPECT_EQ(point->Unadvise(cookie), S_OK);
        // The cookie is used up by the first call, so the second finds no connection.
        EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
        point->Release();
        player->Release();
        EXPECT_EQ(sink.refs, 1u) << "the player keeps no sink";
    }
}

// Stop ends the play at once and no end follows; a stop told to fail fails.
TEST_F(MediaPlayerTest, StopEndsThePlayOrFailsWhenTold) {
    ASSERT_TRUE(kivotest::WriteFile(device_.host("good.wav"), Wav(8000, 8000, 8000)));
    IWMPPlayer* player = nullptr;
    ASSERT_EQ(MediaPlayer_Create(IID_IWMPPlayer, reinterpret_cast<void**>(&player)), S_OK);
    BSTR url = SysAllocString(u"\\good.wav");
    ASSERT_EQ(player->put_URL(url), S_OK);
    SysFreeString(url);
    IWMPControls* controls = nullptr;
    ASSERT_EQ(player->get_controls(&controls), S_OK);
    // While the fault is set, stop fails and must leave the player playing. It is taken away again
    // before the stop that should work.
    MediaPlayerSetFault(MediaFault::Stop);
    EXPECT_EQ(controls->stop(), E_FAIL);
    MediaPlayerSetFault(MediaFault::None);
    std::int32_t state = 0;
    player->get_playState(&state);
    EXPECT_EQ(state, wmppsPlaying);
    EXPECT_EQ(controls->stop(), S_OK);
    player->get_playState(&state);
    EXPECT_EQ(state, wmppsStopped);
    // The sound lasts 1000 ms, so this goes well past its natural end; the state must stay stopped
    // and not turn into ended.
    Advance(5000);
    player->get_playState(&state);
    EXPECT_EQ(state, wmppsStopped);
    controls->Release();
    player->close();
    player->Release();
    // put_URL starts the play by itself, so play follows open with no call for it. The stop that
    // failed is in the journal too.
    EXPECT_EQ(MediaPlayerJournal(),
              (std::vector<std::string>{"open \\good.wav", "play", "stop", "stop", "close", "release"}));
}

}  // namespace
