// Object creation from the registration table, and the BSTR and VARIANT values
// the objects' interfaces pass.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "plat/comobject.h"
#include "plat/xmldom.h"

namespace {

using namespace plat;

// Checks object creation through CoCreateInstance, and the GUID text, BSTR and VARIANT helpers
// used beside it. The creation tests start COM on their own thread and end by stopping it, while
// the text tests call the helpers without starting it. Tables of cases carry the expected HRESULT
// for creation and for conversion to text. Where a failure is expected, the out pointer is often
// preloaded with 1, so that a null afterwards proves the call cleared it.
const Guid kUnknownClass = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

TEST(ComCreate, MakesListedClassesOnStartedThreadsOnly) {
    void* out = reinterpret_cast<void*>(1);
    // This must run before CoInitializeEx: it needs a thread on which COM has not been started.
    EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument, &out),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(out, nullptr);

    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    struct Case {
        const char* what;
        const Guid* clsid;
        IUnknown* outer;
        std::uint32_t context;
        const Guid* iid;
        HRESULT expected;
    };
    // A live object that serves as the non-null outer of the "aggregated" case, so it is released
    // only after the loop.
    IUnknown* outer = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&outer)),
              S_OK);
    // "out of process" asks for a listed class and still gets REGDB_E_CLASSNOTREG, the same answer
    // as an unlisted one, because the context does not match.
    const Case cases[] = {
        {"document", &CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, &IID_IXMLDOMDocument, S_OK},
        {"as a node", &CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, &IID_IXMLDOMNode, S_OK},
        {"unknown class", &kUnknownClass, nullptr, CLSCTX_INPROC_SERVER, &IID_IUnknown, REGDB_E_CLASSNOTREG},
        {"out of process", &CLSID_DOMDocument, nullptr, 0x4, &IID_IUnknown, REGDB_E_CLASSNOTREG},
        {"aggregated", &CLSID_DOMDocument, outer, CLSCTX_INPROC_SERVER, &IID_IUnknown, CLASS_E_NOAGGREGATION},
        {"missing interface", &CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, &IID_IXMLDOMNodeList,
         E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        IUnknown* object = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(CoCreateInstance(*c.clsid, c.outer, c.context, *c.iid, reinterpret_cast<void**>(&object)),
                  c.expected)
            << c.what;
        if (c.expected == S_OK) {
            ASSERT_NE(object, nullptr) << c.what;
            // One reference is the caller's.
            EXPECT_EQ(object->AddRef(), 2u) << c.what;
            // The first Release undoes the AddRef above and the second gives up the caller's
            // reference. Reaching 0 shows that creation kept no extra reference of its own.
            EXPECT_EQ(object->Release(), 1u) << c.what;
            EXPECT_EQ(object->Release(), 0u) << c.what;
        } else {
            EXPECT_EQ(object, nullptr) << c.what;
        }
    }
    outer->Release();
    // Done while COM is still started, so the null out pointer is the reason for the failure and
    // not the thread's state.
    EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);
    // Another thread has its own start.
    HRESULT other = S_OK;
    std::thread([&] {
        void* object = nullptr;
        other = CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object);
    }).join();
    EXPECT_EQ(other, CO_E_NOTINITIALIZED);
    CoUninitialize();
    // One start and one stop balance to 0; the refused call on the other thread must not have
    // counted as a start.
    EXPECT_EQ(ComThreadStarts(), 0);
}

TEST(ComCreate, QueryInterfaceCountsAndRefuses) {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    IXMLDOMDocument* doc = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                               reinterpret_cast<void**>(&doc)),
              S_OK);
    IXMLDOMNode* node = nullptr;
    ASSERT_EQ(doc->QueryInterface(IID_IXMLDOMNode, reinterpret_cast<void**>(&node)), S_OK);
    EXPECT_EQ(static_cast<IXMLDOMNode*>(doc), node);
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(doc->QueryInterface(IID_IXMLDOMNamedNodeMap, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    // The document held two references, one from creation and one from the query for the node. The
    // counts 1 and then 0 also show that the refused query added none.
    EXPECT_EQ(node->Release(), 1u);
    EXPECT_EQ(doc->Release(), 0u);
    CoUninitialize();
}

TEST(ComText, GuidInRegistryForm) {
    // Braces, 32 hex digits and four hyphens make 38 characters, and the terminator makes 39. The
    // returned count includes the terminator, and a buffer of 38 gives 0.
    char16_t text[39];
    EXPECT_EQ(StringFromGUID2({0x436EF144, 0xB4FB, 0x4863, {0xA0, 0x41, 0x8F, 0x90, 0x5A, 0x62, 0xC5, 0x72}}, text, 39),
              39);
    EXPECT_EQ(std::u16string(text), u"{436EF144-B4FB-4863-A041-8F905A62C572}");
    EXPECT_EQ(StringFromGUID2(kUnknownClass, text, 38), 0);
}

TEST(ComText, BstrKeepsItsLength) {
    BSTR empty = SysAllocString(u"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    EXPECT_EQ(empty[0], 0);
    SysFreeString(empty);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);

    // A zero unit inside counts; a terminator always follows.
    BSTR inner = SysAllocStringLen(u"a\0b", 3);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(SysStringLen(inner), 3u);
    // The length is passed on both sides because a string built from the bare pointer would stop
    // at the zero after "a".
    EXPECT_EQ(std::u16string(inner, 3), std::u16string(u"a\0b", 3));
    EXPECT_EQ(inner[3], 0);
    SysFreeString(inner);
    BSTR zeroed = SysAllocStringLen(nullptr, 2);
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(zeroed[0], 0);
    EXPECT_EQ(zeroed[2], 0);
    SysFreeString(zeroed);
    // 0x7FFFFFFF units take 0xFFFFFFFE bytes, so the length prefix and terminator no longer fit in
    // 32 bits. The source has one unit, so the refusal must come before any copying.
    EXPECT_EQ(SysAllocStringLen(u"x", 0x7FFFFFFFu), nullptr);
}

TEST(ComText, VariantsBecomeText) {
    struct Case {
        VARIANT from;
        HRESULT expected;
        const char16_t* text;
    };
    VARIANT number{};
    number.vt = VT_I4;
    number.lVal = -42;
    VARIANT yes{};
    yes.vt = VT_BOOL;
    yes.boolVal = VARIANT_TRUE;
    VARIANT empty{};
    VARIANT null{};
    null.vt = VT_NULL;
    VARIANT odd{};
    odd.vt = 0x4003;  // a reference
    const Case cases[] = {
        {number, S_OK, u"-42"}, {yes, S_OK, u"True"},  {empty, S_OK, u""},
        {null, DISP_E_TYPEMISMATCH, nullptr}, {odd, DISP_E_TYPEMISMATCH, nullptr},
    };
    for (const Case& c : cases) {
        VARIANT to;
        // The conversion may release what the destination held, so it must start as a valid empty
        // value. The failing cases then expect it to be VT_EMPTY still.
        VariantInit(&to);
        EXPECT_EQ(VariantChangeType(&to, &c.from, 0, VT_BSTR), c.expected) << c.from.vt;
        if (c.text) {
            ASSERT_EQ(to.vt, VT_BSTR);
            EXPECT_EQ(std::u16string(to.bstrVal, SysStringLen(to.bstrVal)), c.text);
        } else {
            EXPECT_EQ(to.vt, VT_EMPTY);
        }
        VariantClear(&to);
    }
    // In place: the value's own text is replaced by its copy.
    VARIANT text;
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(u"same");
    EXPECT_EQ(VariantChangeType(&text, &text, 0, VT_BSTR), S_OK);
    EXPECT_EQ(std::u16string(text.bstrVal), u"same");
    // The source already is a VT_I4, yet VT_I4 as the target is refused.
    EXPECT_EQ(VariantChangeType(&text, &number, 0, VT_I4), DISP_E_TYPEMISMATCH);
    VariantClear(&text);
    EXPECT_EQ(text.vt, VT_EMPTY);
}

}  // namespace
