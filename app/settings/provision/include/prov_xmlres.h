// Reading the configuration manager's result documents with the platform's XML document
// object: the parms of an answered entry query into a profile's entry block, and the
// preferred entry of a destination network.
#pragma once

#include <cstdint>

#include "plat/com.h"
#include "plat/xmldom.h"

struct ConnGprsEntry;
struct ConnCsdEntry;

// A node text the accessors copy: at most 260 characters and the terminator.
constexpr std::uint32_t kXmlResTextUnits = 261;

// Reads the answer into the GPRS block (gprsMode non-zero) or the dial-up block, whichever
// the mode names; the other is not touched. Every element below the root is examined,
// attribute by attribute: an attribute "name" whose value is a recognised parm name (ASCII
// case ignored) takes the value of the attribute after it ("DestID": two places after it),
// cut to its field. A document that does not load leaves the block as it was.
void XmlRes_ReadEntry(const char16_t* result, ConnGprsEntry* gprs, ConnCsdEntry* csd, std::int32_t gprsMode);
// S_OK and the preferred entry of `destination` copied into `out` (`units` units, cut to
// fit), else E_FAIL with `out` untouched.
plat::HRESULT XmlRes_ReadPreferred(const char16_t* result, const char16_t* destination, char16_t* out,
                                   std::uint32_t units);
// The preferred-connection answer in a loaded document, following first children only:
// "wap-provisioningdoc", characteristic "CM_Planner", characteristic "PreferredConnections",
// and its first "parm", whose "name" must equal `destination`. E_FAIL at the first step
// that does not match.
plat::HRESULT XmlRes_FindPreferred(plat::IXMLDOMNode* document, const char16_t* destination, char16_t* out,
                                   std::uint32_t units);

// The node accessors. The copies are cut to kXmlResTextUnits - 1 characters; each answers
// 1 when it copied, 0 otherwise (out then empty).
std::int32_t XmlRes_GetNodeName(plat::IXMLDOMNode* node, char16_t (&out)[kXmlResTextUnits]);
std::int32_t XmlRes_GetNodeValue(plat::IXMLDOMNode* node, char16_t (&out)[kXmlResTextUnits]);
// 1 when the node's name, or its attribute "type", equals the text exactly.
std::int32_t XmlRes_NameIs(plat::IXMLDOMNode* node, const char16_t* name);
std::int32_t XmlRes_TypeIs(plat::IXMLDOMNode* node, const char16_t* type);
// 1 and the attribute "value" copied into `out` (`units` units, cut to fit) when the parm's
// attribute "name" equals `name` exactly; else 0 with `out` untouched.
std::int32_t XmlRes_GetParmValue(plat::IXMLDOMNode* parm, const char16_t* name, char16_t* out,
                                 std::uint32_t units);
