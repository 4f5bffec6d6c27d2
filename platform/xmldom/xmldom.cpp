// The XML document object over libxml2. A loaded document is one tree shared
// by the document object and every node object made from it; the last of them
// to go wipes the tree's texts and frees it. Node lists and attribute maps are
// snapshots taken when they are asked for.
#include "plat/xmldom.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "com/com_classes.h"
#include "plat/codepage.h"
#include "plat/dataprotect.h"
#include "plat/device.h"

namespace plat {

// Turns UTF-16 text into a libxml2 tree and serves it through COM-style interfaces. loadXML passes
// the text to Parse, which converts it, refuses what may not load and drops blank text; the result
// goes into a shared Tree. NodeBase answers questions about whatever Node() returns, and NewNode
// wraps any further node it has to hand out. Nothing adds or removes nodes once Parse has
// returned, so node objects and snapshots can hold raw libxml2 pointers as long as they also hold
// a reference to the tree. Before a successful load the document answers as an empty one.
const Guid CLSID_DOMDocument = {0x2933BF90, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
const Guid IID_IXMLDOMDocument = {0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
const Guid IID_IXMLDOMNode = {0x7B3302CC, 0xD66A, 0x47B0, {0x80, 0x02, 0x74, 0x1E, 0x2B, 0x64, 0xF3, 0x17}};
const Guid IID_IXMLDOMNodeList = {0x08C085C4, 0x5029, 0x4233, {0x97, 0xBF, 0x6D, 0xA1, 0xA5, 0xDC, 0xF1, 0xD8}};
const Guid IID_IXMLDOMNamedNodeMap = {0xF4A7F992, 0xD2CB, 0x49A5, {0x90, 0x61, 0x6D, 0x50, 0x85, 0x5A, 0x50, 0x81}};

namespace {

// Every node below `top` (not `top` itself), in document order, without
// recursion: documents may nest as deep as the parser allows.
template <typename Visit>
void ForEachBelow(xmlNode* top, Visit visit) {
    // For <a><b/>t</a> under a document the visits are a, b, t; from t the climb goes through a to
    // the document and stops. The walk reads children, next and parent after the visit, so a
    // visitor must not unlink or free the node it is given.
    xmlNode* n = top->children;
    while (n) {
        visit(n);
        // The children of a DTD are declarations and those of an entity reference belong to the
        // entity, so neither is entered.
        if (n->children && n->type != XML_DTD_NODE && n->type != XML_ENTITY_REF_NODE) {
            n = n->children;
            continue;
        }
        while (n && n != top && !n->next) n = n->parent;
        // Reaching top ends the walk before its own next is followed, so siblings of top are never
        // visited.
        if (!n || n == top) break;
        n = n->next;
    }
}

void WipeText(xmlChar* text) {
    // The length comes from the terminator, so this must run while the text is still intact,
    // before it is freed.
    if (text) SecureWipe(text, std::strlen(reinterpret_cast<char*>(text)));
}

// Sole owner of one xmlDoc. Copying is deleted because two owners would free the same document
// twice; sharing goes through TreeRef.
struct Tree {
    xmlDoc* doc = nullptr;
    Tree() = default;
    explicit Tree(xmlDoc* d) : doc(d) {}
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
    ~Tree() {
        if (!doc) return;
        ForEachBelow(reinterpret_cast<xmlNode*>(doc), [](xmlNode* n) {
            if (n->type == XML_ELEMENT_NODE) {
                // Attributes hang off properties, not children, so ForEachBelow does not reach
                // them. Their values are text nodes below each attribute and are wiped here.
                for (xmlAttr* a = n->properties; a; a = a->next)
                    for (xmlNode* t = a->children; t; t = t->next) WipeText(t->content);
            } else if (n->type != XML_DTD_NODE) {
                WipeText(n->content);
            }
        });
        xmlFreeDoc(doc);
    }
};
using TreeRef = std::shared_ptr<const Tree>;

// Tests for the four characters XML counts as white space. A no-break space is therefore text,
// while a null or empty text counts as blank.
bool OnlySpace(const xmlChar* text) {
    for (; text && *text; ++text)
        if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n') return false;
    return true;
}

// Returns a document the caller must own, or null for every kind of refusal, so loadXML cannot
// tell a syntax error from an oversized text.
xmlDoc* Parse(BSTR text) {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
    const std::uint32_t units = SysStringLen(text);
    // Three bytes per unit at most: past that the bound is surely exceeded.
    if (units == 0 || units > kXmlDomMaxDocumentBytes) return nullptr;
    // The check above caps units at 1,048,576, so the cast cannot overflow.
    const auto length = static_cast<std::int32_t>(units);
    // The first call only measures. An unpaired surrogate makes it return 0, which refuses the
    // text instead of replacing the character. The byte count needs its own check: 500,000 units
    // of three-byte characters pass the first test but make 1,500,000 bytes and are refused here.
    const std::int32_t bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, nullptr, 0);
    if (bytes <= 0 || static_cast<std::size_t>(bytes) > kXmlDomMaxDocumentBytes) return nullptr;
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, utf8.data(), bytes);
    // No dictionary: every text of the tree is its own block and can be wiped.
    xmlDoc* doc = xmlReadMemory(utf8.data(), bytes, nullptr, "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NODICT);
    // Done before the result is looked at, so the UTF-8 copy is wiped when parsing fails too. The
    // tree has its own copies of the texts.
    SecureWipe(utf8.data(), utf8.size());
    if (!doc) return nullptr;
    // Guards the document until the end of the function: an early return or an exception from the
    // vector wipes and frees it.
    Tree tree(doc);
    // Entities are never substituted, and reading a value would expand them: a
    // document that declares any does not load.
    if (!xmlDocGetRootElement(doc) ||
        (doc->intSubset && (doc->intSubset->entities || doc->intSubset->pentities)))
        return nullptr;
    // Blank nodes are collected first and removed afterwards, because freeing one during the walk
    // would take away the links the walk follows next. White space in a CDATA section has another
    // node type and stays.
    std::vector<xmlNode*> blank;
    ForEachBelow(reinterpret_cast<xmlNode*>(doc), [&](xmlNode* n) {
        if (n->type == XML_TEXT_NODE && OnlySpace(n->content)) blank.push_back(n);
    });
    for (xmlNode* n : blank) {
        // xmlFreeNode does not detach the node, so without the unlink its parent and siblings
        // would keep pointing at freed memory.
        xmlUnlinkNode(n);
        xmlFreeNode(n);
    }
    // Takes the document back from the guard; otherwise the caller would receive a freed pointer.
    tree.doc = nullptr;
    return doc;
}

// Gives the name as written, prefix included: an attribute xlink:href yields "xlink:href", not
// "href". An element in a default namespace has no prefix and yields its bare name.
std::u16string NameOf(const xmlNode* n) {
    std::string name;
    if (n->ns && n->ns->prefix) name = std::string(reinterpret_cast<const char*>(n->ns->prefix)) + ":";
    if (n->name) name += reinterpret_cast<const char*>(n->name);
    return Utf8ToUtf16(name);
}

BSTR MakeBstr(const std::u16string& text) {
    return SysAllocStringLen(text.data(), static_cast<std::uint32_t>(text.size()));
}

// The nodes of a node list and of an attribute map.
bool Listed(const xmlNode* n) {
    // Children and get_nextSibling both filter through this, so stepping from sibling to sibling
    // meets the same nodes as the child list. Keep it the one place that decides.
    switch (n->type) {
        case XML_ELEMENT_NODE:
        case XML_ATTRIBUTE_NODE:
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_PI_NODE:
        case XML_COMMENT_NODE:
        case XML_DTD_NODE:
            return true;
        default:
            return false;
    }
}

// Declared early because NodeBase calls it, while its body needs TreeNode, which derives from
// NodeBase.
HRESULT NewNode(const TreeRef& tree, xmlNode* n, IXMLDOMNode** out);

// Shared behaviour of plain nodes and the document, with the interface as parameter so that both
// can use it. A derived class supplies only Node() and the interface ids it answers to.
template <class Interface>
class NodeBase : public ComObject<Interface> {
public:
    HRESULT get_nodeName(BSTR* name) override {
        if (!name) return E_POINTER;
        *name = nullptr;
        xmlNode* n = Node();
        std::u16string text;
        // A null node means an empty document, so it takes the document's name; get_nodeType
        // applies the same rule.
        switch (n ? n->type : XML_DOCUMENT_NODE) {
            case XML_ELEMENT_NODE:
            case XML_ATTRIBUTE_NODE:
            case XML_PI_NODE:
            case XML_DTD_NODE: text = NameOf(n); break;
            case XML_TEXT_NODE: text = u"#text"; break;
            case XML_CDATA_SECTION_NODE: text = u"#cdata-section"; break;
            case XML_COMMENT_NODE: text = u"#comment"; break;
            default: text = u"#document"; break;
        }
        *name = MakeBstr(text);
        return *name ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT get_nodeValue(VARIANT* value) override {
        if (!value) return E_POINTER;
        // Initialises without releasing anything, so a value the caller still had in the variant
        // must be cleared beforehand.
        VariantInit(value);
        xmlNode* n = Node();
        const bool hasValue = n && (n->type == XML_ATTRIBUTE_NODE || n->type == XML_TEXT_NODE ||
                                    n->type == XML_CDATA_SECTION_NODE || n->type == XML_PI_NODE ||
                                    n->type == XML_COMMENT_NODE);
        if (!hasValue) {
            value->vt = VT_NULL;
            return S_FALSE;
        }
        // Values may be secrets: converted straight into the BSTR, no copy left behind.
        xmlChar* raw = xmlNodeGetContent(n);
        const char* utf8 = raw ? reinterpret_cast<const char*>(raw) : "";
        const auto bytes = static_cast<std::int32_t>(std::strlen(utf8));
        // Conversion rejects a length of zero, so an empty value skips it and becomes an empty
        // BSTR, not an error. Otherwise this call counts units: two UTF-8 bytes for é give one.
        const std::int32_t units = bytes ? MultiByteToWideChar(CP_UTF8, utf8, bytes, nullptr, 0) : 0;
        BSTR copy = SysAllocStringLen(nullptr, static_cast<std::uint32_t>(units));
        if (copy && units) MultiByteToWideChar(CP_UTF8, utf8, bytes, copy, units);
        // xmlNodeGetContent returns a copy that belongs to the caller. It is wiped before the
        // allocation check, so running out of memory leaves no readable value behind.
        WipeText(raw);
        xmlFree(raw);
        if (!copy) return E_OUTOFMEMORY;
        value->vt = VT_BSTR;
        value->bstrVal = copy;
        return S_OK;
    }
    HRESULT get_nodeType(DOMNodeType* type) override {
        if (!type) return E_POINTER;
        xmlNode* n = Node();
        switch (n ? n->type : XML_DOCUMENT_NODE) {
            case XML_ELEMENT_NODE: *type = NODE_ELEMENT; break;
            case XML_ATTRIBUTE_NODE: *type = NODE_ATTRIBUTE; break;
            case XML_TEXT_NODE: *type = NODE_TEXT; break;
            case XML_CDATA_SECTION_NODE: *type = NODE_CDATA_SECTION; break;
            case XML_ENTITY_REF_NODE: *type = NODE_ENTITY_REFERENCE; break;
            case XML_PI_NODE: *type = NODE_PROCESSING_INSTRUCTION; break;
            case XML_COMMENT_NODE: *type = NODE_COMMENT; break;
            case XML_DOCUMENT_NODE: *type = NODE_DOCUMENT; break;
            case XML_DTD_NODE: *type = NODE_DOCUMENT_TYPE; break;
            default: *type = NODE_INVALID; break;
        }
        return S_OK;
    }
    HRESULT get_firstChild(IXMLDOMNode** child) override {
        if (!child) return E_POINTER;
        *child = nullptr;
        const std::vector<xmlNode*> all = Children();
        return all.empty() ? S_FALSE : NewNode(tree_, all.front(), child);
    }
    HRESULT get_nextSibling(IXMLDOMNode** sibling) override {
        if (!sibling) return E_POINTER;
        *sibling = nullptr;
        xmlNode* n = Node();
        // An attribute's next is the element's next attribute, which would otherwise be handed out
        // as a sibling.
        if (!n || n->type == XML_ATTRIBUTE_NODE || n->type == XML_DOCUMENT_NODE) return S_FALSE;
        for (xmlNode* s = n->next; s; s = s->next)
            if (Listed(s)) return NewNode(tree_, s, sibling);
        return S_FALSE;
    }
    HRESULT get_childNodes(IXMLDOMNodeList** children) override;
    HRESULT get_attributes(IXMLDOMNamedNodeMap** attributes) override;

protected:
    explicit NodeBase(TreeRef tree) : tree_(std::move(tree)) {}
    // The node this object stands for; null for a document that holds nothing.
    virtual xmlNode* Node() const = 0;
    // Attributes have children too: x="1" has one text node holding 1. Other kinds give an empty
    // list.
    std::vector<xmlNode*> Children() const {
        std::vector<xmlNode*> out;
        xmlNode* n = Node();
        if (n && (n->type == XML_ELEMENT_NODE || n->type == XML_DOCUMENT_NODE || n->type == XML_ATTRIBUTE_NODE))
            for (xmlNode* c = n->children; c; c = c->next)
                if (Listed(c)) out.push_back(c);
        return out;
    }
    // Keeps the memory behind Node() alive; every object made from this one receives its own
    // reference.
    TreeRef tree_;
};

// Each request makes a new object, so two different interface pointers may stand for the same
// node.
class TreeNode final : public NodeBase<IXMLDOMNode> {
public:
    TreeNode(TreeRef tree, xmlNode* n) : NodeBase(std::move(tree)), node_(n) {}

protected:
    xmlNode* Node() const override { return node_; }
    bool Answers(const Guid& iid) const override { return iid == IID_IUnknown || iid == IID_IXMLDOMNode; }

private:
    xmlNode* node_;
};

HRESULT NewNode(const TreeRef& tree, xmlNode* n, IXMLDOMNode** out) {
    auto* node = new (std::nothrow) TreeNode(tree, n);
    if (!node) return E_OUTOFMEMORY;
    *out = node;
    // The object goes out with the reference it was created with, which the caller must release.
    return S_OK;
}

// The nodes of a list or map, kept with their tree.
class NodeSnapshot {
protected:
    NodeSnapshot(TreeRef tree, std::vector<xmlNode*> nodes) : tree_(std::move(tree)), nodes_(std::move(nodes)) {}
    HRESULT Length(std::int32_t* length) const {
        if (!length) return E_POINTER;
        *length = static_cast<std::int32_t>(nodes_.size());
        return S_OK;
    }
    HRESULT Item(std::int32_t index, IXMLDOMNode** item) const {
        if (!item) return E_POINTER;
        *item = nullptr;
        // With three nodes, indexes 0 to 2 are valid; 3 and -1 both answer S_FALSE.
        if (index < 0 || static_cast<std::size_t>(index) >= nodes_.size()) return S_FALSE;
        return NewNode(tree_, nodes_[static_cast<std::size_t>(index)], item);
    }
    TreeRef tree_;
    std::vector<xmlNode*> nodes_;
};

class NodeList final : public ComObject<IXMLDOMNodeList>, NodeSnapshot {
public:
    NodeList(TreeRef tree, std::vector<xmlNode*> nodes) : NodeSnapshot(std::move(tree), std::move(nodes)) {}
    HRESULT get_length(std::int32_t* length) override { return Length(length); }
    HRESULT get_item(std::int32_t index, IXMLDOMNode** item) override { return Item(index, item); }

protected:
    bool Answers(const Guid& iid) const override { return iid == IID_IUnknown || iid == IID_IXMLDOMNodeList; }
};

class AttributeMap final : public ComObject<IXMLDOMNamedNodeMap>, NodeSnapshot {
public:
    AttributeMap(TreeRef tree, std::vector<xmlNode*> nodes) : NodeSnapshot(std::move(tree), std::move(nodes)) {}
    HRESULT get_length(std::int32_t* length) override { return Length(length); }
    HRESULT get_item(std::int32_t index, IXMLDOMNode** item) override { return Item(index, item); }
    HRESULT getNamedItem(BSTR name, IXMLDOMNode** item) override {
        if (!item) return E_POINTER;
        *item = nullptr;
        const std::u16string_view wanted(name ? name : u"", SysStringLen(name));
        // A linear search with case-sensitive comparison, in which a prefix must be part of the
        // wanted name.
        for (xmlNode* n : nodes_)
            if (NameOf(n) == wanted) return NewNode(tree_, n, item);
        return S_FALSE;
    }

protected:
    bool Answers(const Guid& iid) const override { return iid == IID_IUnknown || iid == IID_IXMLDOMNamedNodeMap; }
};

// Defined down here because it needs the complete NodeList. A node without children gets an empty
// list and S_OK, where get_firstChild answers S_FALSE.
template <class Interface>
HRESULT NodeBase<Interface>::get_childNodes(IXMLDOMNodeList** children) {
    if (!children) return E_POINTER;
    *children = new (std::nothrow) NodeList(tree_, Children());
    return *children ? S_OK : E_OUTOFMEMORY;
}

template <class Interface>
HRESULT NodeBase<Interface>::get_attributes(IXMLDOMNamedNodeMap** attributes) {
    if (!attributes) return E_POINTER;
    *attributes = nullptr;
    xmlNode* n = Node();
    if (!n || n->type != XML_ELEMENT_NODE) return S_FALSE;
    std::vector<xmlNode*> all;
    // The cast works because xmlAttr begins with the same fields as xmlNode, up to ns. Later
    // fields such as content differ and must not be read through this pointer; check the type
    // first.
    for (xmlAttr* a = n->properties; a; a = a->next) all.push_back(reinterpret_cast<xmlNode*>(a));
    *attributes = new (std::nothrow) AttributeMap(tree_, std::move(all));
    return *attributes ? S_OK : E_OUTOFMEMORY;
}

class Document final : public NodeBase<IXMLDOMDocument> {
public:
    Document() : NodeBase(nullptr) {}
    HRESULT loadXML(BSTR text, VARIANT_BOOL* loaded) override {
        if (loaded) *loaded = VARIANT_FALSE;
        // The old tree is let go before parsing, so a failed load leaves the document empty. Nodes
        // handed out earlier hold their own references and keep the old tree.
        tree_.reset();
        xmlDoc* doc = Parse(text);
        if (!doc) return S_FALSE;
        auto* tree = new (std::nothrow) Tree(doc);
        if (!tree) {
            // Wipes and frees.
            Tree discard(doc);
            return E_OUTOFMEMORY;
        }
        try {
            tree_ = TreeRef(tree);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;  // shared_ptr deletes the tree when it cannot count it
        }
        // Reported only once the tree is in place, so each failing path leaves the VARIANT_FALSE
        // set at the start.
        if (loaded) *loaded = VARIANT_TRUE;
        return S_OK;
    }

protected:
    xmlNode* Node() const override { return tree_ ? reinterpret_cast<xmlNode*>(tree_->doc) : nullptr; }
    bool Answers(const Guid& iid) const override {
        return iid == IID_IUnknown || iid == IID_IXMLDOMNode || iid == IID_IXMLDOMDocument;
    }
};

}  // namespace

HRESULT XmlDom_CreateDocument(const Guid& iid, void** out) {
    auto* doc = new (std::nothrow) Document();
    if (!doc) return E_OUTOFMEMORY;
    const HRESULT hr = doc->QueryInterface(iid, out);
    // Drops the creation reference. After a successful query the caller's reference is the only
    // one left; after a refused id this frees the document.
    doc->Release();
    return hr;
}

}  // namespace plat
