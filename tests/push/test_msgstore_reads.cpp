// The message store layer as the push library builds it: reading push
// properties back within the record's fields, and attaching to a store
// the inbox hands over.
#include <gtest/gtest.h>

#include <string>

#include "msgstore.h"
#include "plat/clock.h"
#include "plat/registry.h"
#include "testsupport.h"

#if !defined(KIVO_MSGSTORE_READS)
#error "the push library's build of the message store layer has the read operations"
#endif

using namespace plat;

namespace {

// Leaves the count as it found it and returns it, provided the object is already held elsewhere.
std::int32_t Refs(IUnknown* object) {
    object->AddRef();
    return static_cast<std::int32_t>(object->Release());
}

// Each test gets an open session and one fresh inbox message without push properties. Teardown
// then requires the thread's start counts to be back where they were before the session was
// opened.
class MsgStoreReads : public ::testing::Test {
protected:
    void SetUp() override {
        MessagingReset();
        ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Inbox\\Svc\\PUSH", u"DLL", u"push.dll"), 0);
        // Read before the session opens, so a start that MsgStore_Close fails to end shows up in
        // TearDown.
        com_ = ComThreadStarts();
        messaging_ = MessagingThreadStarts();
        ASSERT_EQ(MsgStore_Open(&s_), S_OK);
        message_ = MsgStore_CreateMessage(&s_, kMsgStoreInbox);
        ASSERT_NE(message_, nullptr);
    }
    void TearDown() override {
        // The message must go before the session it was created through is closed.
        if (message_) message_->Release();
        MsgStore_Close(&s_);
        EXPECT_EQ(ComThreadStarts(), com_);
        EXPECT_EQ(MessagingThreadStarts(), messaging_);
        MessagingReset();
    }
    // A failed ASSERT in here leaves only this helper; the calling test carries on.
    void SetText(std::uint32_t tag, const std::u16string& text) {
        ASSERT_EQ(MsgStore_SetProp(&s_, tag, PT_UNICODE, text.c_str(), message_), S_OK);
    }

    kivotest::TempDevice dev_;
    MsgStoreSession s_{};
    IMessage* message_ = nullptr;
    std::int32_t com_ = 0;
    std::int32_t messaging_ = 0;
};

// Fills every field with a value no test stores, so an overwritten field can be told from one left
// alone. copy() adds no terminator; the texts end because the record is zeroed first.
PushMsgProps Sentinels() {
    PushMsgProps p{};
    std::u16string href = u"keep-href", si = u"keep-si";
    href.copy(p.href, href.size());
    si.copy(p.siId, si.size());
    p.isSL = -5;
    p.action = -6;
    p.indication = reinterpret_cast<char16_t*>(0x1234);  // never read through
    return p;
}

}  // namespace

TEST_F(MsgStoreReads, WrittenPushPropertiesReadBack) {
    PushMsgProps in{};
    // The 15 and 4 are the lengths of the two texts without their terminators, which the zeroed
    // record supplies.
    std::u16string(u"http://a.test/p").copy(in.href, 15);
    std::u16string(u"si-9").copy(in.siId, 4);
    // The surrogate pair is one character in two units and must come back whole.
    char16_t text[] = u"Hello \xD83D\xDE00";
    in.indication = text;
    in.isSL = 0;
    in.action = 3;
    std::uint32_t word = 1;
    ASSERT_EQ(MsgStore_SetPushProps(&s_, in, message_, &word), S_OK);
    ASSERT_EQ(MsgStore_SetStatus(&s_, message_, kMsgStoreListenerStatus), S_OK);

    PushMsgProps out = Sentinels();
    ASSERT_EQ(MsgStore_GetPushProps(&s_, message_, &out), S_OK);
    EXPECT_EQ(std::u16string(out.href), u"http://a.test/p");
    EXPECT_EQ(std::u16string(out.siId), u"si-9");
    ASSERT_NE(out.indication, nullptr);
    EXPECT_EQ(std::u16string(out.indication), text);
    // A text that was read back is a new array owned by the caller, unlike the local one lent to
    // the record for writing.
    delete[] out.indication;
    EXPECT_EQ(out.isSL, 0);
    EXPECT_EQ(out.action, 3);
    std::int32_t status = 0;
    EXPECT_EQ(MsgStore_GetStatus(&s_, message_, &status), S_OK);
    EXPECT_EQ(status, kMsgStoreListenerStatus);

    MsgStoreValue v{7, nullptr};
    EXPECT_EQ(MsgStore_GetProp(&s_, PR_MESSAGE_CLASS, PT_UNICODE, &v, message_), S_OK);
    EXPECT_EQ(std::u16string(v.text), kMsgStorePushClass);
    delete[] v.text;
    // The value still carries the pointer deleted above. The read replaces it with null and does
    // not free it, so a caller must free an earlier text before using the value again.
    EXPECT_EQ(MsgStore_GetProp(&s_, PR_PUSH_ACTION, PT_LONG, &v, message_), S_OK);
    EXPECT_EQ(v.number, 3);
    EXPECT_EQ(v.text, nullptr);
}

TEST_F(MsgStoreReads, MissingOrUnreadablePropertiesLeaveTheCallersFields) {
    // Both fields start with junk to show that a failed read resets them, to -1 and null, without
    // following the old pointer.
    MsgStoreValue v{7, reinterpret_cast<char16_t*>(0x1)};
    // Absent (the warning with an error entry), of a type the layer does
    // not read, and asked with the wrong type.
    EXPECT_EQ(MsgStore_GetProp(&s_, PR_SUBJECT, PT_UNICODE, &v, message_), E_FAIL);
    EXPECT_EQ(v.number, -1);
    EXPECT_EQ(v.text, nullptr);
    EXPECT_EQ(MsgStore_GetProp(&s_, PR_MESSAGE_DELIVERY_TIME, PT_SYSTIME, &v, message_), E_FAIL);
    EXPECT_EQ(MsgStore_GetProp(&s_, PR_MESSAGE_CLASS, PT_LONG, &v, message_), E_FAIL);
    EXPECT_EQ(MsgStore_GetProp(&s_, PR_SUBJECT, PT_UNICODE, nullptr, message_), E_INVALIDARG);
    EXPECT_EQ(MsgStore_GetProp(&s_, PR_SUBJECT, PT_UNICODE, &v, nullptr), E_INVALIDARG);
    std::int32_t status = 42;
    // Unlike MsgStore_GetProp, a failed status read leaves the caller's number as it was.
    EXPECT_EQ(MsgStore_GetStatus(&s_, message_, &status), E_FAIL);
    EXPECT_EQ(status, 42);

    PushMsgProps out = Sentinels();
    // Success says nothing about which properties exist: with none stored, the result is still
    // S_OK and every field keeps its value. Callers must set their defaults beforehand.
    EXPECT_EQ(MsgStore_GetPushProps(&s_, message_, &out), S_OK);
    EXPECT_EQ(std::u16string(out.href), u"keep-href");
    EXPECT_EQ(std::u16string(out.siId), u"keep-si");
    EXPECT_EQ(out.indication, reinterpret_cast<char16_t*>(0x1234));
    EXPECT_EQ(out.isSL, -5);
    EXPECT_EQ(out.action, -6);
    EXPECT_EQ(MsgStore_GetPushProps(&s_, nullptr, &out), E_INVALIDARG);
    EXPECT_EQ(MsgStore_GetPushProps(&s_, message_, nullptr), E_INVALIDARG);
}

TEST_F(MsgStoreReads, StoredTextsAreReadWithinTheFieldsBounds) {
    const std::u16string pair = u"\xD83D\xDE00";
    struct Case {
        const char* what;
        std::uint32_t tag;
        std::u16string stored;
        std::u16string read;  // empty: the field keeps the sentinel
    };
    // An href that does not fit is dropped whole: 511 units are read, 512 leave the sentinel. The
    // other two are cut, at 99 and 1024 units, but never through a pair: 98 units and a pair make
    // 100, and a cut at 99 would split the pair, so 98 remain. With 1022 units, a pair and an x,
    // the pair ends exactly at 1024 and stays.
    const Case cases[] = {
        {"href of 511", PR_PUSH_HREF, std::u16string(511, u'h'), std::u16string(511, u'h')},
        {"href of 512", PR_PUSH_HREF, std::u16string(512, u'h'), u""},
        {"si-id of 99", PR_PUSH_SI_ID, std::u16string(99, u's'), std::u16string(99, u's')},
        {"si-id of 100", PR_PUSH_SI_ID, std::u16string(100, u's'), std::u16string(99, u's')},
        {"si-id pair at the cut", PR_PUSH_SI_ID, std::u16string(98, u's') + pair, std::u16string(98, u's')},
        {"indication of 1024", PR_PUSH_INDICATION, std::u16string(1024, u'i'), std::u16string(1024, u'i')},
        {"indication of 1025", PR_PUSH_INDICATION, std::u16string(1025, u'i'), std::u16string(1024, u'i')},
        {"indication pair at the cut", PR_PUSH_INDICATION, std::u16string(1023, u'i') + pair,
         std::u16string(1023, u'i')},
        {"indication pair before the cut", PR_PUSH_INDICATION, std::u16string(1022, u'i') + pair + u"x",
         std::u16string(1022, u'i') + pair},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetText(c.tag, c.stored);
        PushMsgProps out = Sentinels();
        ASSERT_EQ(MsgStore_GetPushProps(&s_, message_, &out), S_OK);
        if (c.tag == PR_PUSH_HREF) {
            // The href is the only field with an empty expectation in the table, so only it can
            // fall back to the sentinel.
            EXPECT_EQ(std::u16string(out.href), c.read.empty() ? u"keep-href" : c.read);
        }
        if (c.tag == PR_PUSH_SI_ID) {
            EXPECT_EQ(std::u16string(out.siId), c.read);
        }
        if (c.tag == PR_PUSH_INDICATION) {
            EXPECT_EQ(std::u16string(out.indication), c.read);
            // Deleted only in this branch: for the other tags the field still holds the sentinel
            // address, which was never allocated.
            delete[] out.indication;
        }
        std::uint32_t tag = c.tag;
        // All cases share one message, so each must remove its property before the next one reads.
        ASSERT_EQ(message_->DeleteProps(1, &tag), S_OK);
    }
}

TEST_F(MsgStoreReads, AttachOpensTheFoldersOfAHandedOverStoreAndLeavesItAlone) {
    IMsgStore* store = s_.store;
    const std::int32_t before = Refs(store);
    IMailSyncCallback* callback = reinterpret_cast<IMailSyncCallback*>(0x10);  // kept, never called
    MsgStoreSession attached{};
    ASSERT_EQ(MsgStore_Attach(&attached, callback, u"PUSH", store), S_OK);
    EXPECT_EQ(attached.shared, 1);
    // The attached record has neither a session nor a stores table of its own, because it was
    // given a store and logged on to nothing.
    EXPECT_EQ(attached.session, nullptr);
    EXPECT_EQ(attached.storesTable, nullptr);
    EXPECT_EQ(attached.store, store);
    EXPECT_EQ(attached.syncCallback, callback);
    for (IMessagingFolder* f : {attached.inbox, attached.outbox, attached.drafts, attached.sentItems,
                                attached.deletedItems})
        EXPECT_NE(f, nullptr);
    // Attaching takes no reference on the store, so whoever hands it over must keep it alive until
    // the record is closed. The sync handler holds its own reference for that time.
    EXPECT_EQ(Refs(store), before);
    // A message made through one record is read through the other.
    PushMsgProps out = Sentinels();
    std::int32_t one = 1;
    ASSERT_EQ(MsgStore_SetProp(&attached, PR_PUSH_IS_SL, PT_LONG, &one, message_), S_OK);
    ASSERT_EQ(MsgStore_GetPushProps(&attached, message_, &out), S_OK);
    EXPECT_EQ(out.isSL, 1);
    MsgStore_Close(&attached);
    EXPECT_EQ(Refs(store), before);
    // Closing clears the pointer in the record but releases nothing, as the unchanged count shows.
    EXPECT_EQ(attached.store, nullptr);
    EXPECT_EQ(attached.inbox, nullptr);

    // Without a store the attach fails and leaves the record closed.
    MsgStoreSession none{};
    EXPECT_EQ(MsgStore_Attach(&none, callback, u"PUSH", nullptr), E_FAIL);
    EXPECT_EQ(none.shared, 0);
    EXPECT_EQ(none.syncCallback, nullptr);
    // Fixture teardown checks that every start was ended.
}
