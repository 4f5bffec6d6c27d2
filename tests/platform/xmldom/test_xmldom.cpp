// The XML document object: loading from UTF-16 text in the safe mode, and
// reading the tree through first children, sibling and child lists, and
// attributes by index in document order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/comobject.h"
#include "plat/device.h"
#include "plat/xmldom.h"
#include "testsupport.h"

namespace {

using namespace plat;

class XmlDom : public ::testing::Test {
protected:
    void SetUp() override {
        // COM must be up before the document is created, and TearDown releases the document before
        // closing COM again.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                   reinterpret_cast<void**>(&doc_)),
                  S_OK);
    }
    void TearDown() override {
        // Null when creation failed or when a test has already released the document itself.
        if (doc_) {
            EXPECT_EQ(doc_->Release(), 0u);
        }
        CoUninitialize();
    }
    bool Load(const std::u16string& text) {
        BSTR b = SysAllocStringLen(text.data(), static_cast<std::uint32_t>(text.size()));
        // Starts as true so that a failed load has to write false itself, or the comparison below
        // fails.
        VARIANT_BOOL loaded = VARIANT_TRUE;
        const HRESULT hr = doc_->loadXML(b, &loaded);
        SysFreeString(b);
        EXPECT_EQ(hr == S_OK, loaded == VARIANT_TRUE);
        return hr == S_OK;
    }
    IXMLDOMDocument* doc_ = nullptr;
};

// The returned string belongs to the caller, so it is copied by its stored length and then freed.
std::u16string Name(IXMLDOMNode* n) {
    BSTR b = nullptr;
    EXPECT_EQ(n->get_nodeName(&b), S_OK);
    std::u16string out(b, SysStringLen(b));
    SysFreeString(b);
    return out;
}

// "null" for a node without a value.
std::u16string Value(IXMLDOMNode* n) {
    VARIANT v;
    n->get_nodeValue(&v);
    std::u16string out = v.vt == VT_BSTR ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : u"null";
    // Frees the string held by the variant, which is why the copy is made first.
    VariantClear(&v);
    return out;
}

// Returns null when there are no children. Otherwise the caller owns the reference and must
// release it.
IXMLDOMNode* First(IXMLDOMNode* n) {
    IXMLDOMNode* c = nullptr;
    n->get_firstChild(&c);
    return c;
}

// name=value pairs of an element's attributes, by index.
std::u16string Attributes(IXMLDOMNode* n) {
    IXMLDOMNamedNodeMap* map = nullptr;
    // Nodes other than elements answer S_FALSE and give no map, so there is nothing to release on
    // this path.
    if (n->get_attributes(&map) != S_OK) return u"none";
    std::int32_t count = 0;
    map->get_length(&count);
    std::u16string out;
    for (std::int32_t i = 0; i < count; ++i) {
        IXMLDOMNode* a = nullptr;
        EXPECT_EQ(map->get_item(i, &a), S_OK);
        out += Name(a) + u"=" + Value(a) + u";";
        a->Release();
    }
    // The pointer starts non-null so that a null afterwards proves the call wrote it. The index
    // equals the count, which is one past the last attribute.
    IXMLDOMNode* past = reinterpret_cast<IXMLDOMNode*>(1);
    EXPECT_EQ(map->get_item(count, &past), S_FALSE);
    EXPECT_EQ(past, nullptr);
    map->Release();
    return out;
}

// The tree as text: names, values of text nodes, attributes, children in
// brackets, read through the child lists.
std::u16string Dump(IXMLDOMNode* n) {
    DOMNodeType type = NODE_INVALID;
    n->get_nodeType(&type);
    std::u16string out = Name(n);
    if (type == NODE_TEXT || type == NODE_CDATA_SECTION || type == NODE_COMMENT) out += u"'" + Value(n) + u"'";
    if (type == NODE_ELEMENT) out += u"{" + Attributes(n) + u"}";
    IXMLDOMNodeList* list = nullptr;
    EXPECT_EQ(n->get_childNodes(&list), S_OK);
    std::int32_t count = 0;
    list->get_length(&count);
    // Brackets appear only when there are children, and each child is followed by a space, so a
    // document holding an empty c reads "#document[c{} ]".
    if (count) {
        out += u"[";
        for (std::int32_t i = 0; i < count; ++i) {
            IXMLDOMNode* c = nullptr;
            EXPECT_EQ(list->get_item(i, &c), S_OK);
            out += Dump(c) + u" ";
            c->Release();
        }
        out += u"]";
    }
    list->Release();
    return out;
}

TEST_F(XmlDom, ReadsTreeInDocumentOrderWithoutBlankText) {
    ASSERT_TRUE(Load(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     u"<wap-provisioningdoc>\n\t<characteristic type=\"A &amp; B\" z=\"1\" a=\"&#10;\">\n"
                     u"\t\t<parm name=\"n\" value=\"  v \"/>\n\t\t<!--c-->text <![CDATA[ <x> ]]>\u00E9\U0001F600\n"
                     u"\t</characteristic>\r\n</wap-provisioningdoc>"));
    // The line breaks and tabs between tags are gone, but text with other content keeps its edges,
    // such as the space after "text" and the newline and tab after the emoji. The entity and the
    // character reference show as "&" and a newline, and the XML declaration gives no node.
    EXPECT_EQ(Dump(doc_), u"#document[wap-provisioningdoc{}[characteristic{type=A & B;z=1;a=\n;}["
                          u"parm{name=n;value=  v ;} #comment'c' #text'text ' #cdata-section' <x> ' "
                          u"#text'\u00E9\U0001F600\n\t' ] ] ]");
    DOMNodeType type = NODE_INVALID;
    doc_->get_nodeType(&type);
    EXPECT_EQ(type, NODE_DOCUMENT);
    EXPECT_EQ(Value(doc_), u"null");

    // First children and siblings give the same walk.
    IXMLDOMNode* root = First(doc_);
    ASSERT_NE(root, nullptr);
    // The line break and tab ahead of this element were dropped, so the first child is the element
    // and not a text node.
    IXMLDOMNode* ch = First(root);
    IXMLDOMNode* parm = First(ch);
    EXPECT_EQ(Name(parm), u"parm");
    EXPECT_EQ(Value(ch), u"null");
    IXMLDOMNode* next = nullptr;
    ASSERT_EQ(parm->get_nextSibling(&next), S_OK);
    EXPECT_EQ(Name(next), u"#comment");
    IXMLDOMNode* none = reinterpret_cast<IXMLDOMNode*>(1);
    EXPECT_EQ(root->get_nextSibling(&none), S_FALSE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(First(parm), nullptr);
    // An attribute by name; attributes have no siblings, other nodes no attributes.
    IXMLDOMNamedNodeMap* map = nullptr;
    ASSERT_EQ(ch->get_attributes(&map), S_OK);
    IXMLDOMNode* z = nullptr;
    BSTR zname = SysAllocString(u"z");
    ASSERT_EQ(map->getNamedItem(zname, &z), S_OK);
    EXPECT_EQ(Value(z), u"1");
    none = reinterpret_cast<IXMLDOMNode*>(1);
    EXPECT_EQ(z->get_nextSibling(&none), S_FALSE);
    BSTR upper = SysAllocString(u"Z");
    // Attribute names are matched with case, so "Z" does not find "z".
    EXPECT_EQ(map->getNamedItem(upper, &none), S_FALSE);
    SysFreeString(zname);
    SysFreeString(upper);
    IXMLDOMNamedNodeMap* noMap = reinterpret_cast<IXMLDOMNamedNodeMap*>(1);
    EXPECT_EQ(next->get_attributes(&noMap), S_FALSE);
    EXPECT_EQ(noMap, nullptr);
    // Each of these pointers came with a reference of its own, which has to be given back.
    for (IUnknown* u : std::vector<IUnknown*>{z, map, next, parm, ch, root}) u->Release();
}

TEST_F(XmlDom, NodesOutliveTheirDocumentAndAReload) {
    ASSERT_TRUE(Load(u"<a><b k=\"secret-value\"/></a>"));
    IXMLDOMNode* a = First(doc_);
    // Replaces the tree while a still points into the old one.
    ASSERT_TRUE(Load(u"<c/>"));
    EXPECT_EQ(Dump(doc_), u"#document[c{} ]");
    // The count reaches zero although a is still held, so nodes do not add to the document's own
    // count and must keep their tree alive in another way.
    EXPECT_EQ(doc_->Release(), 0u);
    // Keeps TearDown from releasing the document a second time.
    doc_ = nullptr;
    IXMLDOMNode* b = First(a);
    EXPECT_EQ(Attributes(b), u"k=secret-value;");
    b->Release();
    a->Release();
}

TEST_F(XmlDom, RefusesUnsafeOrBrokenDocuments) {
    kivotest::TempDevice device;
    // The file really exists, so the external entity case cannot fail merely because its target is
    // missing.
    kivotest::WriteFile(device.host("outside.txt"), "OUTSIDE");
    struct Case {
        const char* what;
        std::u16string text;
    };
    // The filler alone reaches the limit at one byte per character, and the two tags add seven
    // more.
    const std::u16string big = u"<a>" + std::u16string(kXmlDomMaxDocumentBytes, u'x') + u"</a>";
    const Case cases[] = {
        {"empty", u""},
        {"not closed", u"<a><b></a>"},
        {"text only", u"just text"},
        {"two roots", u"<a/><b/>"},
        {"undeclared entity", u"<a>&e;</a>"},
        {"internal entity", u"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>"},
        {"external entity",
         u"<!DOCTYPE a [<!ENTITY e SYSTEM \"file://" + Utf8ToUtf16(device.host("outside.txt")) + u"\">]><a>&e;</a>"},
        {"parameter entity", u"<!DOCTYPE a [<!ENTITY % p \"\">]><a/>"},
        {"lone surrogate", u"<a>\xD800</a>"},
        {"too large", big},
    };
    for (const Case& c : cases) {
        // Each case starts from a good document, so finding no child afterwards shows that the
        // failed load also dropped the old tree.
        ASSERT_TRUE(Load(u"<old/>")) << c.what;
        EXPECT_FALSE(Load(c.text)) << c.what;
        // A failed load leaves an empty document.
        IXMLDOMNode* none = reinterpret_cast<IXMLDOMNode*>(1);
        EXPECT_EQ(doc_->get_firstChild(&none), S_FALSE) << c.what;
        EXPECT_EQ(none, nullptr) << c.what;
    }
    // A declaration without entities loads; its type node comes first.
    ASSERT_TRUE(Load(u"<!DOCTYPE a SYSTEM \"http://127.0.0.1:9/none.dtd\"><a/>"));
    // The first "a" is the type node, which carries the name of the root. It has no braces because
    // Dump writes those for elements only.
    EXPECT_EQ(Dump(doc_), u"#document[a a{} ]");
    VARIANT_BOOL loaded = VARIANT_TRUE;
    // A null string counts as a failed load and does not crash, and the flag is still written.
    EXPECT_EQ(doc_->loadXML(nullptr, &loaded), S_FALSE);
    EXPECT_EQ(loaded, VARIANT_FALSE);
}

}  // namespace
