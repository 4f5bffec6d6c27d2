// Fuzzes the setup document's XML reader. The first byte's low bit splits
// the rest in two: all of it as the text, or its first half as the text and
// the second half through the read-more function. A parse that succeeds must
// hand back a tree the iterators walk consistently (counts, parents, the
// document pointer, names of every node); a failed one returns none with a
// negative status.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "setup_xml.h"

namespace {

struct Feed {
    const char* data;
    size_t size;
    size_t at;
};

int32_t ReadMore(void* context, char* buffer, int32_t capacity) {
    auto* f = static_cast<Feed*>(context);
    size_t n = f->size - f->at;
    if (n > static_cast<size_t>(capacity)) n = static_cast<size_t>(capacity);
    std::memcpy(buffer, f->data + f->at, n);
    f->at += n;
    return static_cast<int32_t>(n);
}

void Walk(XmlElement* e, XmlElement* doc, int depth) {
    if (depth > 2 * kXmlMaxDepth || !e->name) std::abort();
    int32_t status = 0;
    XmlIterator* attrs = Xml_Attributes(e, nullptr, &status);
    int32_t attrCount = 0;
    while (XmlAttribute* a = Xml_NextAttribute(attrs, &status)) {
        if (!a->name || !a->value || std::strlen(a->value) > kXmlMaxDecodedText) std::abort();
        XmlIterator* same = Xml_Attributes(e, a->name, &status);
        if (same->count != 1) std::abort();  // names are never repeated
        Xml_FreeAttributes(same);
        ++attrCount;
    }
    if (status != XML_E_ATTR_END || attrCount != e->attributeCount || attrs->count != attrCount) std::abort();
    Xml_FreeAttributes(attrs);
    XmlIterator* children = Xml_Children(e, nullptr, &status);
    int32_t childCount = 0;
    while (XmlElement* c = Xml_NextChild(children, &status)) {
        if (Xml_GetParent(c, &status) != e || c->document != doc) std::abort();
        if (c->type == XML_TEXT && (!c->text || std::strcmp(c->name, kXmlInlineData) != 0)) std::abort();
        if (c->type == XML_CDATA && (!c->text || std::strlen(c->text) != static_cast<size_t>(c->cdataLength)))
            std::abort();
        Walk(c, doc, depth + 1);
        ++childCount;
    }
    if (status != XML_E_CHILD_END || childCount != e->childCount || children->count != childCount) std::abort();
    Xml_FreeChildren(children);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool split = data[0] & 1;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    text.resize(std::strlen(text.c_str()));
    Feed feed{nullptr, 0, 0};
    std::string first = text;
    if (split) {
        first = text.substr(0, text.size() / 2);
        feed = {text.data() + first.size(), text.size() - first.size(), 0};
    }
    const XmlReadMore more{ReadMore, &feed};
    XmlElement doc;
    int32_t status = 0;
    XmlElement* root = Xml_Parse(first.c_str(), split ? &more : nullptr, &doc, nullptr, &status);
    if (!root) {
        if (status >= 0) std::abort();
        return 0;
    }
    if (root != &doc || status != XML_OK || doc.readBuffer || doc.entities) std::abort();
    Walk(root, &doc, 1);
    Xml_Free(root);
    return 0;
}
