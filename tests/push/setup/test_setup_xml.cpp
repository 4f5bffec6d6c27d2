// The setup document's XML reader: the tree it builds, its iterators, text
// decoding, every result code by a small document, its bounds, and input
// cut at every byte.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "setup_xml.h"

namespace {

// Parses into a document that frees itself.
struct Parsed {
    // The tree's root lives in this struct: a good parse returns the address of doc, so root
    // points into the same object. Keep a Parsed where it was built, because a copy's root would
    // still point at the first one's doc.
    XmlElement doc{};
    XmlElement* root = nullptr;
    std::int32_t status = 0;
    // The text is handed over without a length and is often a temporary that is gone once
    // construction ends. Tests read names and values after that, so the tree must not point into
    // the input.
    explicit Parsed(const std::string& text, const XmlReadMore* more = nullptr) {
        root = Xml_Parse(text.c_str(), more, &doc, nullptr, &status);
    }
    // After a failed parse root is null, so the cases that expect an error also run Xml_Free on
    // null.
    ~Parsed() { Xml_Free(root); }
};

// Walks the iterator to its end and returns the elements in document order; a null name takes them
// all. The end code is checked as well, so a walk that stops for another reason fails the calling
// test.
std::vector<XmlElement*> Children(XmlElement* e, const char* name = nullptr) {
    std::vector<XmlElement*> out;
    std::int32_t status = 0;
    XmlIterator* it = Xml_Children(e, name, &status);
    while (XmlElement* c = Xml_NextChild(it, &status)) out.push_back(c);
    EXPECT_EQ(status, XML_E_CHILD_END);
    // This frees the iterator alone. The collected elements belong to the tree and last as long as
    // the caller's Parsed.
    Xml_FreeChildren(it);
    return out;
}

std::string Attribute(XmlElement* e, const char* name) {
    std::int32_t status = 0;
    XmlIterator* it = Xml_Attributes(e, name, &status);
    XmlAttribute* a = Xml_NextAttribute(it, &status);
    std::string value = a ? Xml_GetValue(a, &status) : "<none>";
    Xml_FreeAttributes(it);
    return value;
}

TEST(SetupXmlTree, ElementsTextCDataAndAttributesInOrder) {
    // What surrounds the root must leave no trace: the byte order mark, the declaration and the
    // comment before it, and the word after its end tag.
    Parsed p("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- head -->\n"
             "<setup a=\"1\" b='two'>\n  <k>text &amp;\n more</k><![CDATA[<raw> &amp;]]>"
             "<e x = \"y\" /><!-- mid --><e/><f/></setup>trailing");
    ASSERT_NE(p.root, nullptr) << p.status;
    EXPECT_EQ(p.status, XML_OK);
    EXPECT_EQ(p.root, &p.doc);
    EXPECT_EQ(p.doc.encoding, XML_ENCODING_UTF8);
    EXPECT_STREQ(p.root->name, "setup");
    EXPECT_EQ(p.root->type, XML_START_TAG);
    EXPECT_EQ(p.root->attributeCount, 2);
    EXPECT_EQ(Attribute(p.root, "a"), "1");
    EXPECT_EQ(Attribute(p.root, "b"), "two");
    EXPECT_EQ(Attribute(p.root, "c"), "<none>");

    const auto all = Children(p.root);
    // The five are k, the CDATA section, e, e and f. The comment and the line break before k make
    // no nodes.
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(p.root->childCount, 5);
    EXPECT_STREQ(all[0]->name, "k");
    EXPECT_STREQ(all[1]->name, kXmlInlineCData);
    EXPECT_EQ(all[1]->type, XML_CDATA);
    EXPECT_STREQ(all[1]->text, "<raw> &amp;");
    // "<raw> &amp;" is 5 + 1 + 5 = 11 characters: inside CDATA the reference stays as written,
    // while in k's text below it becomes "&".
    EXPECT_EQ(all[1]->cdataLength, 11);
    EXPECT_EQ(all[2]->type, XML_EMPTY_ELEMENT);
    EXPECT_EQ(Attribute(all[2], "x"), "y");
    EXPECT_STREQ(all[4]->name, "f");
    for (XmlElement* c : all) {
        std::int32_t status = 0;
        EXPECT_EQ(Xml_GetParent(c, &status), p.root);
        EXPECT_EQ(c->document, &p.doc);
    }
    const auto text = Children(all[0]);
    ASSERT_EQ(text.size(), 1u);
    EXPECT_STREQ(text[0]->name, kXmlInlineData);
    EXPECT_EQ(text[0]->type, XML_TEXT);
    // The line break and the space after it collapse into one space.
    EXPECT_STREQ(text[0]->text, "text & more");
    EXPECT_EQ(Children(p.root, "e").size(), 2u);

    std::int32_t status = 0;
    XmlIterator* it = Xml_Children(p.root, "e", &status);
    ASSERT_NE(it, nullptr);
    // The iterator knows its number of matches before the first step.
    EXPECT_EQ(it->count, 2);
    EXPECT_STREQ(Xml_GetName(Xml_NextChild(it, &status), &status), "e");
    Xml_FreeChildren(it);
}

TEST(SetupXmlTree, IteratorsAndAccessorsReportTheirCodes) {
    std::int32_t status = 0;
    // Null input has its own codes: the child and attribute calls answer with their "none" code,
    // the accessors with the argument code.
    EXPECT_EQ(Xml_Children(nullptr, nullptr, &status), nullptr);
    EXPECT_EQ(status, XML_E_CHILD_NONE);
    EXPECT_EQ(Xml_NextChild(nullptr, &status), nullptr);
    EXPECT_EQ(status, XML_E_CHILD_NONE);
    EXPECT_EQ(Xml_Attributes(nullptr, nullptr, &status), nullptr);
    EXPECT_EQ(status, XML_E_ATTR_NONE);
    EXPECT_EQ(Xml_NextAttribute(nullptr, &status), nullptr);
    EXPECT_EQ(status, XML_E_ATTR_NONE);
    EXPECT_EQ(Xml_GetName(nullptr, &status), nullptr);
    EXPECT_EQ(status, XML_E_ARGUMENT);
    EXPECT_EQ(Xml_GetValue(nullptr, &status), nullptr);
    EXPECT_EQ(status, XML_E_ARGUMENT);

    Parsed p("<a x='1'><b/></a>");
    ASSERT_NE(p.root, nullptr);
    XmlIterator* children = Xml_Children(p.root, nullptr, &status);
    EXPECT_NE(Xml_NextChild(children, &status), nullptr);
    EXPECT_EQ(Xml_NextChild(children, &status), nullptr);
    EXPECT_EQ(status, XML_E_CHILD_END);
    // Stepping past the end again must repeat the end code, so a caller may ask more than once.
    EXPECT_EQ(Xml_NextChild(children, &status), nullptr);
    EXPECT_EQ(status, XML_E_CHILD_END);
    Xml_FreeChildren(children);
    XmlIterator* attributes = Xml_Attributes(p.root, nullptr, &status);
    EXPECT_NE(Xml_NextAttribute(attributes, &status), nullptr);
    EXPECT_EQ(Xml_NextAttribute(attributes, &status), nullptr);
    EXPECT_EQ(status, XML_E_ATTR_END);
    Xml_FreeAttributes(attributes);
    // A name that matches nothing still yields an iterator, with count 0 and the end code at its
    // first step; only the null element above gives no iterator.
    XmlIterator* none = Xml_Children(p.root, "zzz", &status);
    EXPECT_EQ(none->count, 0);
    EXPECT_EQ(Xml_NextChild(none, &status), nullptr);
    EXPECT_EQ(status, XML_E_CHILD_END);
    Xml_FreeChildren(none);
}

TEST(SetupXmlText, ReferencesAndWhitespace) {
    struct Case {
        const char* value;
        std::string want;
    } cases[] = {
        {"&#65;", "A"},
        {"&#x41;&#X42;", "AB"},
        {"&nbsp;", " "},
        {"&copy;", "\xC2\xA9"},
        {"&#169;", "\xC2\xA9"},
        {"&#x20AC;", "\xE2\x82\xAC"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"a&#0;b", "ab"},
        {"a&#xD800;b", "ab"},
        {"a&#x110000;b", "ab"},
        {"a&#99999999999999999999;b", "ab"},
        {"a&#12z;b", "ab"},
        {"a&#;b", "ab"},
        {"a&unknown;b", "ab"},
        {"&lt;&gt;&quot;&apos;&amp;&semi;", "<>\"'&;"},
        {"a \t\r\n b", "a b"},
        {" lead", " lead"},
        {"&mine;", "declared"},
        {"&both;", "[declared]"},
    };
    // Each value is read back as an attribute. Bad references vanish and the text around them
    // stays: "a&#xD800;b" (a surrogate), "a&#x110000;b" (past the last code point) and "a&#12z;b"
    // all give "ab". A run of blanks becomes one space, even at the start of a value.
    for (const Case& c : cases) {
        // The comment and the ELEMENT declaration stand between the two entities, so the reader
        // must pass over both to reach the second. "both" refers to "mine", so "&both;" expands in
        // two steps: "[&mine;]", then "[declared]".
        const std::string doc = std::string("<!DOCTYPE setup [ <!ENTITY mine \"declared\"> <!-- c -->"
                                            " <!ELEMENT setup ANY> <!ENTITY both '[&mine;]'> ]>"
                                            "<setup v=\"") +
                                c.value + "\"/>";
        Parsed p(doc);
        ASSERT_NE(p.root, nullptr) << c.value << " " << p.status;
        EXPECT_EQ(Attribute(p.root, "v"), c.want) << c.value;
    }
}

TEST(SetupXmlCodes, EachCodeByASmallDocument) {
    struct Case {
        const char* doc;
        std::int32_t status;
    } cases[] = {
        {"<a></b>", XML_E_END_TAG},
        {"<setup></se>", XML_E_END_TAG},
        {"</a>", XML_E_END_TAG},
        {"", XML_E_UNTERMINATED},
        {"<a>", XML_E_UNTERMINATED},
        {"<a", XML_E_UNTERMINATED},
        {"<a>text", XML_E_UNTERMINATED},
        {"<a><?pi x?></a>", XML_E_UNTERMINATED},
        {"<a><!-- open</a>", XML_E_COMMENT},
        {"<a><![CDATA[open</a>", XML_E_CDATA_END},
        {"<?xml version='1.0'", XML_E_PI},
        {"<!DOCTYPE a [ <!ENTITY x 'y'> <a/>", XML_E_DOCTYPE},
        {"<!DOCTYPE a [<!ENTITY x 'a&x;b'>]><a/>", XML_E_ENTITY_LOOP},
        {"<a b></a>", XML_E_ATTRIBUTE},
        {"<a b=c/>", XML_E_ATTRIBUTE},
        {"<a b='1></a>", XML_E_ATTRIBUTE},
        {"<a b*='1'/>", XML_E_ATTRIBUTE},
        {"<a / b='1'></a>", XML_E_ATTRIBUTE},
        {"<!ENTITY x 'y'><a/>", XML_E_ENTITY_DECL},
        {"<a><!ENTITY x 'y'></a>", XML_E_ENTITY_DECL},
        {"<!DOCTYPE a [<!ENTITY x>]><a/>", XML_E_ENTITY_DECL},
        {"<!DOCTYPE a [<!ENTITY x 'y' z>]><a/>", XML_E_ENTITY_DECL},
        {"<a>&amp</a>", XML_E_REFERENCE},
        {"<a v='&amp'/>", XML_E_REFERENCE},
        {"<!DOCTYPE a [<!ENTITY x 'y'>] x><a/>", XML_E_REFERENCE},
        {"<!DOCTYPE a [ junk ]><a/>", XML_E_REFERENCE},
        {"<a*b/>", XML_E_NAME},
        {"<>", XML_E_NAME},
        {"<a.b/>", XML_E_NAME},
        {"text<a/>", XML_E_NO_ELEMENT},
        {"<![CDATA[x]]><a/>", XML_E_CDATA},
        {"<a b='1' b='2'/>", XML_E_REPEATED},
    };
    // A failure must give both a null root and the exact code. Compare "&amp" without its
    // semicolon, which is an error here, with "&unknown;" in the test above, which is merely
    // dropped.
    for (const Case& c : cases) {
        Parsed p(c.doc);
        EXPECT_EQ(p.root, nullptr) << c.doc;
        EXPECT_EQ(p.status, c.status) << c.doc;
    }
    std::int32_t status = 0;
    EXPECT_EQ(Xml_Parse("<a/>", nullptr, nullptr, nullptr, &status), nullptr);
    EXPECT_EQ(status, XML_E_NO_DOCUMENT);
    XmlElement doc{}, parent{};
    // The document and a parent are both given here, and the call refuses the pair.
    EXPECT_EQ(Xml_Parse("<a/>", nullptr, &doc, &parent, &status), nullptr);
    EXPECT_EQ(status, XML_E_ARGUMENT);
    EXPECT_EQ(Xml_Parse(nullptr, nullptr, &doc, nullptr, &status), nullptr);
    EXPECT_EQ(status, XML_E_ARGUMENT);
}

TEST(SetupXmlBounds, NestingEntitiesAndTextPastTheirLimitsFailAtOnce) {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    for (int i = 0; i < 100000; ++i) deep += "</a>";
    EXPECT_EQ(Parsed(deep).status, XML_E_MEMORY);

    // Builds depth nested elements, to test the limit exactly: kXmlMaxDepth levels parse, one more
    // does not.
    auto nested = [](int depth) {
        std::string d;
        for (int i = 0; i < depth; ++i) d += "<a>";
        for (int i = 0; i < depth; ++i) d += "</a>";
        return d;
    };
    EXPECT_EQ(Parsed(nested(kXmlMaxDepth)).status, XML_OK);
    EXPECT_EQ(Parsed(nested(kXmlMaxDepth + 1)).status, XML_E_MEMORY);

    // Each entity ten of the one before: gigabytes by the ninth.
    std::string laughs = "<!DOCTYPE a [<!ENTITY e0 'lollollollo'>";
    // e0 has 11 characters, e1 has 110, and e9 would have 11 billion, so the parse has to stop
    // during expansion and not after it.
    for (int i = 1; i < 10; ++i) {
        laughs += "<!ENTITY e" + std::to_string(i) + " '";
        for (int k = 0; k < 10; ++k) laughs += "&e" + std::to_string(i - 1) + ";";
        laughs += "'>";
    }
    laughs += "]><a v='&e9;'>&e9;</a>";
    EXPECT_EQ(Parsed(laughs).status, XML_E_MEMORY);

    auto entities = [](int count) {
        std::string d = "<!DOCTYPE a [";
        for (int i = 0; i < count; ++i) d += "<!ENTITY n" + std::to_string(i) + " 'v'>";
        return d + "]><a/>";
    };
    EXPECT_EQ(Parsed(entities(kXmlMaxEntities)).status, XML_OK);
    EXPECT_EQ(Parsed(entities(kXmlMaxEntities + 1)).status, XML_E_MEMORY);

    // The bound is inclusive: exactly kXmlMaxDecodedText characters pass and one more fails, in
    // element text and in an attribute value alike.
    const std::string full(kXmlMaxDecodedText, 'x');
    EXPECT_EQ(Parsed("<a>" + full + "</a>").status, XML_OK);
    EXPECT_EQ(Parsed("<a>" + full + "x</a>").status, XML_E_MEMORY);
    EXPECT_EQ(Parsed("<a v='" + full + "x'/>").status, XML_E_MEMORY);

    // Short references to a long entity in many nodes: each node within
    // its bound, the document past its own.
    std::string many = "<!DOCTYPE a [<!ENTITY big '" + std::string(60000, 'b') + "'>]><a>";
    // 400 nodes of 60000 characters make 24 million decoded characters from an input of well under
    // 100 KB.
    for (int i = 0; i < 400; ++i) many += "<t>&big;</t>";
    EXPECT_EQ(Parsed(many + "</a>").status, XML_E_MEMORY);

    // With its two tags the input is 7 characters longer than kXmlMaxInput.
    std::string huge = "<a>" + std::string(kXmlMaxInput, ' ') + "</a>";
    EXPECT_EQ(Parsed(huge).status, XML_E_MEMORY);
    // One time limit covers every parse above, so a bound that is noticed only after the work is
    // done shows up here.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(20));
}

TEST(SetupXmlBounds, ManyAttributesAndSiblingsStayLinear) {
    std::string wide = "<a";
    // The names all differ, because a repeated one is an error. Comparing every pair of 60000
    // names would take about 1.8 billion comparisons.
    for (int i = 0; i < 60000; ++i) wide += " a" + std::to_string(i) + "=''";
    wide += "/>";
    Parsed attrs(wide);
    ASSERT_EQ(attrs.status, XML_OK);
    EXPECT_EQ(attrs.root->attributeCount, 60000);
    std::string flat = "<a>";
    // Finding the last sibling by a walk for each append would cost about 5 billion steps here.
    for (int i = 0; i < 100000; ++i) flat += "<b/>";
    Parsed siblings(flat + "</a>");
    ASSERT_EQ(siblings.status, XML_OK);
    EXPECT_EQ(siblings.root->childCount, 100000);
}

TEST(SetupXmlInput, EveryCutOfADocumentFailsCleanly) {
    const std::string doc =
        "\xEF\xBB\xBF<?xml version='1.0'?><!DOCTYPE setup [<!ENTITY r 'Kivo'><!-- c --><!ELEMENT x ANY>]>"
        "<setup><!-- note --><PATH-prefix><param name=\"path\" value=\"Software\\&r;\\\"/></PATH-prefix>"
        "<PUSH><param name='a' datatype='string' value='&#65;&nbsp;&copy;'/></PUSH>"
        "<x>t &amp; u<![CDATA[<raw>]]></x><include name=\"\\Windows\\more.xml\"/></setup>";
    // The whole document must parse first, otherwise the failures below would prove nothing about
    // the cuts.
    ASSERT_EQ(Parsed(doc).status, XML_OK);
    // Cuts run from the empty text to all but the final ">". Nothing may follow the root in doc:
    // text after the root is accepted, so a cut there would parse and fail this test.
    for (std::size_t cut = 0; cut < doc.size(); ++cut) {
        Parsed p(doc.substr(0, cut));
        EXPECT_EQ(p.root, nullptr) << cut;
        EXPECT_LT(p.status, 0) << cut;
    }
}

TEST(SetupXmlInput, ReadMoreAppendsChunksUntilItsEnd) {
    // The chunks break inside an attribute value and inside a text, so both have to be joined
    // across reads: "te" and "xt" become "text".
    struct Feed {
        std::vector<std::string> chunks;
        std::size_t next = 0;
    } feed{{"<b x='", "1'>te", "xt</b>", "</a>"}};
    // The callback fills the buffer and returns the number of bytes written, 0 at the end of input
    // and a negative number on failure. Its state travels through ctx.
    const XmlReadMore more{[](void* ctx, char* buffer, std::int32_t capacity) -> std::int32_t {
                               auto* f = static_cast<Feed*>(ctx);
                               if (f->next == f->chunks.size()) return 0;
                               const std::string& c = f->chunks[f->next++];
                               std::memcpy(buffer, c.data(), c.size());
                               return static_cast<std::int32_t>(c.size());
                           },
                           &feed};
    Parsed p("<a>", &more);
    ASSERT_EQ(p.status, XML_OK);
    const auto b = Children(p.root, "b");
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(Attribute(b[0], "x"), "1");
    EXPECT_STREQ(Children(b[0])[0]->text, "text");

    // The first text is complete in itself, yet a failed read still makes the parse fail.
    const XmlReadMore failing{[](void*, char*, std::int32_t) -> std::int32_t { return -1; }, nullptr};
    EXPECT_EQ(Parsed("<a/>", &failing).status, XML_E_UNTERMINATED);
}

TEST(SetupXmlTree, FreeingAChildUnlinksIt) {
    Parsed p("<a><b><c/></b><d/></a>");
    ASSERT_EQ(p.status, XML_OK);
    // This frees b together with its child c. The parent must drop its link to b, because p's
    // destructor later frees the rest of the tree from the root.
    Xml_Free(p.root->firstChild);
    EXPECT_EQ(p.root->childCount, 1);
    ASSERT_NE(p.root->firstChild, nullptr);
    EXPECT_STREQ(p.root->firstChild->name, "d");
}

}  // namespace
