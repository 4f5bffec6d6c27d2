// The xmldom room holds the XML document object.
//
// The XML document object: a document loaded from UTF-16 text and read as a
// tree of nodes (elements, their attributes in document order, text).
//
// Made with CoCreateInstance(CLSID_DOMDocument, ..., IID_IXMLDOMDocument).
// Loading parses in a safe mode: nothing is fetched from the network, no DTD
// is loaded, and a document that declares entities is refused, as is one past
// kXmlDomMaxDocumentBytes. Text nodes that hold only white space are dropped.
// Namespace declarations are not listed among an element's attributes.
// A node keeps its document's tree alive; loading again gives a new tree and
// leaves nodes of the old one valid. A tree's texts are wiped when it is freed.
#pragma once

#include <cstdint>

#include "plat/com.h"
#include "plat/comobject.h"

namespace plat {

extern const Guid CLSID_DOMDocument;
extern const Guid IID_IXMLDOMDocument;
extern const Guid IID_IXMLDOMNode;
extern const Guid IID_IXMLDOMNodeList;
extern const Guid IID_IXMLDOMNamedNodeMap;

// A document larger than this (as UTF-8) does not load.
constexpr std::size_t kXmlDomMaxDocumentBytes = 1u << 20;

enum DOMNodeType : std::int32_t {
    NODE_INVALID = 0,
    NODE_ELEMENT = 1,
    NODE_ATTRIBUTE = 2,
    NODE_TEXT = 3,
    NODE_CDATA_SECTION = 4,
    NODE_ENTITY_REFERENCE = 5,
    NODE_PROCESSING_INSTRUCTION = 7,
    NODE_COMMENT = 8,
    NODE_DOCUMENT = 9,
    NODE_DOCUMENT_TYPE = 10,
};

class IXMLDOMNodeList;
class IXMLDOMNamedNodeMap;

// Every node. Calls that answer a node answer S_FALSE and null when there is
// none; out texts are new BSTRs the caller frees.
class IXMLDOMNode : public IUnknown {
public:
    // An element's or attribute's name; "#text", "#cdata-section", "#comment",
    // "#document" for the others.
    virtual HRESULT get_nodeName(BSTR* name) = 0;
    // VT_BSTR for attributes, text, comments and processing instructions;
    // VT_NULL for elements and the document.
    virtual HRESULT get_nodeValue(VARIANT* value) = 0;
    virtual HRESULT get_nodeType(DOMNodeType* type) = 0;
    virtual HRESULT get_firstChild(IXMLDOMNode** child) = 0;
    virtual HRESULT get_nextSibling(IXMLDOMNode** sibling) = 0;
    virtual HRESULT get_childNodes(IXMLDOMNodeList** children) = 0;
    // An element's attributes; S_FALSE and null for other nodes.
    virtual HRESULT get_attributes(IXMLDOMNamedNodeMap** attributes) = 0;

protected:
    ~IXMLDOMNode() = default;
};

class IXMLDOMNodeList : public IUnknown {
public:
    virtual HRESULT get_length(std::int32_t* length) = 0;
    // S_FALSE and null for an index outside the list.
    virtual HRESULT get_item(std::int32_t index, IXMLDOMNode** item) = 0;

protected:
    ~IXMLDOMNodeList() = default;
};

// An element's attributes in document order.
class IXMLDOMNamedNodeMap : public IUnknown {
public:
    virtual HRESULT get_length(std::int32_t* length) = 0;
    virtual HRESULT get_item(std::int32_t index, IXMLDOMNode** item) = 0;
    // The attribute of that exact name; S_FALSE and null when there is none.
    virtual HRESULT getNamedItem(BSTR name, IXMLDOMNode** item) = 0;

protected:
    ~IXMLDOMNamedNodeMap() = default;
};

class IXMLDOMDocument : public IXMLDOMNode {
public:
    // Replaces the document by the one in `text`. S_OK and VARIANT_TRUE when it
    // loaded; S_FALSE and VARIANT_FALSE, with an empty document, when it did not.
    virtual HRESULT loadXML(BSTR text, VARIANT_BOOL* loaded) = 0;

protected:
    ~IXMLDOMDocument() = default;
};

}  // namespace plat
