// The token tables of the listener's WBXML decoder, as data in the order of
// the code pages that define them, one row per token (tokens without a row are
// unknown), and the rule that chooses a table for a document type and code
// page. The SI, SL and CO rows and the WML tag and value tables are complete;
// the other tables hold the rows of their standards within the token ranges
// the listener knows.
#include <iterator>

#include "push_wbxml.h"

namespace {

// One row pairs a token byte with its text. The rows are constants that live as long as the
// program, so a pointer handed out by a lookup stays valid and must not be freed.
struct PushWBXMLToken {
  // Compared for exact equality. Tag rows hold the token without its attribute and content bits,
  // so they stay at 0x3F or below; the decoder masks with 0x3F before it asks, and 0x45 in the
  // body becomes 0x05.
  uint8_t code;
  const char* text;
};

// A view of one token table, passed by value. It owns nothing and points into the constant arrays
// above.
struct PushWBXMLTable {
  // May be null, but only together with a count of 0, so that find never reads through it.
  const PushWBXMLToken* rows;
  size_t count;
};

// Settings (characteristic-list) tags.
constexpr PushWBXMLToken kSettingsTags[] = {
    {0x05, "characteristic-list"},
    {0x06, "characteristic"},
    {0x07, "parm"},
};

// Settings attribute starts, 06-7F.
constexpr PushWBXMLToken kSettingsAttrStarts[] = {
    {0x06, "type=\"ADDRESS\""},
    {0x07, "type=\"URL\""},
    {0x08, "type=\"NAME\""},
    {0x10, "name"},
    {0x11, "value"},
    {0x12, "name=\"BEARER\""},
    {0x13, "name=\"PROXY\""},
    {0x14, "name=\"PORT\""},
    {0x15, "name=\"NAME\""},
    {0x16, "name=\"PROXY_TYPE\""},
    {0x17, "name=\"URL\""},
    {0x18, "name=\"PROXY_AUTHNAME\""},
    {0x19, "name=\"PROXY_AUTHSECRET\""},
    {0x1A, "name=\"SMS_SMSC_ADDRESS\""},
    {0x1B, "name=\"USSD_SERVICECODE\""},
    {0x1C, "name=\"GPRS_ACCESSPOINTNAME\""},
    {0x1D, "name=\"PPP_LOGINTYPE\""},
    {0x1E, "name=\"PROXY_LOGINTYPE\""},
    {0x21, "name=\"CSD_DIALSTRING\""},
    {0x22, "name=\"PPP_AUTHTYPE\""},
    {0x23, "name=\"PPP_AUTHNAME\""},
    {0x24, "name=\"PPP_AUTHSECRET\""},
    {0x28, "name=\"CSD_CALLTYPE\""},
    {0x29, "name=\"CSD_CALLSPEED\""},
    {0x45, "value=\"GSM/CSD\""},
    {0x46, "value=\"GSM/SMS\""},
    {0x47, "value=\"GSM/USSD\""},
    {0x48, "value=\"IS-136/USSD\""},
    {0x49, "value=\"GPRS\""},
    {0x60, "value=\"9200\""},
    {0x61, "value=\"9201\""},
    {0x62, "value=\"9202\""},
    {0x63, "value=\"9203\""},
    {0x64, "value=\"AUTOMATIC\""},
    {0x65, "value=\"MANUAL\""},
    {0x6A, "value=\"AUTO\""},
    {0x6B, "value=\"9600\""},
    {0x6C, "value=\"14400\""},
    {0x6D, "value=\"19200\""},
    {0x6E, "value=\"28800\""},
    {0x6F, "value=\"38400\""},
    {0x70, "value=\"PAP\""},
    {0x71, "value=\"CHAP\""},
    {0x72, "value=\"ANALOGUE\""},
    {0x73, "value=\"ISDN\""},
    {0x74, "value=\"43200\""},
    {0x75, "value=\"57600\""},
    {0x76, "value=\"MSISDN_NO\""},
    {0x77, "value=\"IPV4\""},
    {0x78, "value=\"MS_CHAP\""},
    {0x7C, "type=\"MMSURL\""},
    {0x7D, "type=\"ID\""},
    {0x7E, "type=\"ISP_NAME\""},
    {0x7F, "type=\"BOOKMARK\""},
};

// WML 1.3 tags, 1B-3F.
constexpr PushWBXMLToken kWmlTags[] = {
    {0x1B, "pre"},
    {0x1C, "a"},
    {0x1D, "td"},
    {0x1E, "tr"},
    {0x1F, "table"},
    {0x20, "p"},
    {0x21, "postfield"},
    {0x22, "anchor"},
    {0x23, "access"},
    {0x24, "b"},
    {0x25, "big"},
    {0x26, "br"},
    {0x27, "card"},
    {0x28, "do"},
    {0x29, "em"},
    {0x2A, "fieldset"},
    {0x2B, "go"},
    {0x2C, "head"},
    {0x2D, "i"},
    {0x2E, "img"},
    {0x2F, "input"},
    {0x30, "meta"},
    {0x31, "noop"},
    {0x32, "prev"},
    {0x33, "onevent"},
    {0x34, "optgroup"},
    {0x35, "option"},
    {0x36, "refresh"},
    {0x37, "select"},
    {0x38, "small"},
    {0x39, "strong"},
    {0x3B, "template"},
    {0x3C, "timer"},
    {0x3D, "u"},
    {0x3E, "setvar"},
    {0x3F, "wml"},
};

// WML 1.3 attribute starts, 05-61.
constexpr PushWBXMLToken kWmlAttrStarts[] = {
    {0x05, "accept-charset"},
    {0x06, "align=\"bottom\""},
    {0x07, "align=\"center\""},
    {0x08, "align=\"left\""},
    {0x09, "align=\"middle\""},
    {0x0A, "align=\"right\""},
    {0x0B, "align=\"top\""},
    {0x0C, "alt"},
    {0x0D, "content"},
    {0x0F, "domain"},
    {0x10, "emptyok=\"false\""},
    {0x11, "emptyok=\"true\""},
    {0x12, "format"},
    {0x13, "height"},
    {0x14, "hspace"},
    {0x15, "ivalue"},
    {0x16, "iname"},
    {0x18, "label"},
    {0x19, "localsrc"},
    {0x1A, "maxlength"},
    {0x1B, "method=\"get\""},
    {0x1C, "method=\"post\""},
    {0x1D, "mode=\"nowrap\""},
    {0x1E, "mode=\"wrap\""},
    {0x1F, "multiple=\"false\""},
    {0x20, "multiple=\"true\""},
    {0x21, "name"},
    {0x22, "newcontext=\"false\""},
    {0x23, "newcontext=\"true\""},
    {0x24, "onpick"},
    {0x25, "onenterbackward"},
    {0x26, "onenterforward"},
    {0x27, "ontimer"},
    {0x28, "optional=\"false\""},
    {0x29, "optional=\"true\""},
    {0x2A, "path"},
    {0x2E, "scheme"},
    {0x2F, "sendreferer=\"false\""},
    {0x30, "sendreferer=\"true\""},
    {0x31, "size"},
    {0x32, "src"},
    {0x33, "ordered=\"true\""},
    {0x34, "ordered=\"false\""},
    {0x35, "tabindex"},
    {0x36, "title"},
    {0x37, "type"},
    {0x38, "type=\"accept\""},
    {0x39, "type=\"delete\""},
    {0x3A, "type=\"help\""},
    {0x3B, "type=\"password\""},
    {0x3C, "type=\"onpick\""},
    {0x3D, "type=\"onenterbackward\""},
    {0x3E, "type=\"onenterforward\""},
    {0x3F, "type=\"ontimer\""},
    {0x45, "type=\"options\""},
    {0x46, "type=\"prev\""},
    {0x47, "type=\"reset\""},
    {0x48, "type=\"text\""},
    {0x49, "type=\"vnd."},
    {0x4A, "href"},
    {0x4B, "href=\"http://"},
    {0x4C, "href=\"https://"},
    {0x4D, "value"},
    {0x4E, "vspace"},
    {0x4F, "width"},
    {0x50, "xml:lang"},
    {0x52, "align"},
    {0x53, "columns"},
    {0x54, "class"},
    {0x55, "id"},
    {0x56, "forua=\"false\""},
    {0x57, "forua=\"true\""},
    {0x58, "src=\"http://"},
    {0x59, "src=\"https://"},
    {0x5A, "http-equiv"},
    {0x5B, "http-equiv=\"Content-Type\""},
    {0x5C, "content=\"application/vnd.wap.wmlc;charset="},
    {0x5D, "http-equiv=\"Expires\""},
    {0x5E, "accesskey"},
    {0x5F, "enctype"},
    {0x60, "enctype=\"application/x-www-form-urlencoded\""},
    {0x61, "enctype=\"multipart/form-data\""},
};

// WML 1.3 attribute values, 85-A1: the value table of every document type but provisioning.
constexpr PushWBXMLToken kWmlAttrValues[] = {
    {0x85, ".com/"},
    {0x86, ".edu/"},
    {0x87, ".net/"},
    {0x88, ".org/"},
    {0x89, "accept"},
    {0x8A, "bottom"},
    {0x8B, "clear"},
    {0x8C, "delete"},
    {0x8D, "help"},
    {0x8E, "http://"},
    {0x8F, "http://www."},
    {0x90, "https://"},
    {0x91, "https://www."},
    {0x93, "middle"},
    {0x94, "nowrap"},
    {0x95, "onpick"},
    {0x96, "onenterbackward"},
    {0x97, "onenterforward"},
    {0x98, "ontimer"},
    {0x99, "options"},
    {0x9A, "password"},
    {0x9B, "reset"},
    {0x9D, "text"},
    {0x9E, "top"},
    {0x9F, "unknown"},
    {0xA0, "wrap"},
    {0xA1, "www."},
};

// Service Indication tags.
constexpr PushWBXMLToken kSiTags[] = {
    {0x05, "si"},
    {0x06, "indication"},
    {0x07, "info"},
    {0x08, "item"},
};

// Service Indication attribute starts.
constexpr PushWBXMLToken kSiAttrStarts[] = {
    {0x05, "action=\"signal-none\""},
    {0x06, "action=\"signal-low\""},
    {0x07, "action=\"signal-medium\""},
    {0x08, "action=\"signal-high\""},
    {0x09, "action=\"delete\""},
    {0x0A, "created"},
    {0x0B, "href"},
    {0x0C, "href=\"http://"},
    {0x0D, "href=\"http://www."},
    {0x0E, "href=\"https://"},
    {0x0F, "href=\"https://www."},
    {0x10, "si-expires"},
    {0x11, "si-id"},
    {0x12, "class"},
};

// Service Loading tags.
constexpr PushWBXMLToken kSlTags[] = {
    {0x05, "sl"},
};

// Service Loading attribute starts.
constexpr PushWBXMLToken kSlAttrStarts[] = {
    {0x05, "action=\"execute-low\""},
    {0x06, "action=\"execute-high\""},
    {0x07, "action=\"cache\""},
    {0x08, "href"},
    {0x09, "href=\"http://"},
    {0x0A, "href=\"http://www."},
    {0x0B, "href=\"https://"},
    {0x0C, "href=\"https://www."},
};

// Cache Operation tags.
constexpr PushWBXMLToken kCoTags[] = {
    {0x05, "co"},
    {0x06, "invalidate-object"},
    {0x07, "invalidate-service"},
};

// Cache Operation attribute starts.
constexpr PushWBXMLToken kCoAttrStarts[] = {
    {0x05, "uri"},
    {0x06, "uri=\"http://"},
    {0x07, "uri=\"http://www."},
    {0x08, "uri=\"https://"},
    {0x09, "uri=\"https://www."},
};

// Provisioning tags, both code pages.
constexpr PushWBXMLToken kProvTags[] = {
    {0x05, "wap-provisioningdoc"},
    {0x06, "characteristic"},
    {0x07, "parm"},
};

// Provisioning attribute starts, code page 0, 05-5B.
constexpr PushWBXMLToken kProvAttrStarts0[] = {
    {0x05, "name"},
    {0x06, "value"},
    {0x07, "name=\"NAME\""},
    {0x08, "name=\"NAP-ADDRESS\""},
    {0x09, "name=\"NAP-ADDRTYPE\""},
    {0x0A, "name=\"CALLTYPE\""},
    {0x0B, "name=\"VALIDUNTIL\""},
    {0x0C, "name=\"AUTHTYPE\""},
    {0x0D, "name=\"AUTHNAME\""},
    {0x0E, "name=\"AUTHSECRET\""},
    {0x0F, "name=\"LINGER\""},
    {0x10, "name=\"BEARER\""},
    {0x11, "name=\"NAPID\""},
    {0x12, "name=\"COUNTRY\""},
    {0x13, "name=\"NETWORK\""},
    {0x14, "name=\"INTERNET\""},
    {0x15, "name=\"PROXY-ID\""},
    {0x16, "name=\"PROXY-PROVIDER-ID\""},
    {0x17, "name=\"DOMAIN\""},
    {0x18, "name=\"PROVURL\""},
    {0x19, "name=\"PXAUTH-TYPE\""},
    {0x1A, "name=\"PXAUTH-ID\""},
    {0x1B, "name=\"PXAUTH-PW\""},
    {0x1C, "name=\"STARTPAGE\""},
    {0x1D, "name=\"BASAUTH-ID\""},
    {0x1E, "name=\"BASAUTH-PW\""},
    {0x1F, "name=\"PUSHENABLED\""},
    {0x20, "name=\"PXADDR\""},
    {0x21, "name=\"PXADDRTYPE\""},
    {0x22, "name=\"TO-NAPID\""},
    {0x23, "name=\"PORTNBR\""},
    {0x24, "name=\"SERVICE\""},
    {0x25, "name=\"LINKSPEED\""},
    {0x26, "name=\"DNLINKSPEED\""},
    {0x27, "name=\"LOCAL-ADDR\""},
    {0x28, "name=\"LOCAL-ADDRTYPE\""},
    {0x29, "name=\"CONTEXT-ALLOW\""},
    {0x2A, "name=\"TRUST\""},
    {0x2B, "name=\"MASTER\""},
    {0x2C, "name=\"SID\""},
    {0x2D, "name=\"SOC\""},
    {0x2E, "name=\"WSP-VERSION\""},
    {0x2F, "name=\"PHYSICAL-PROXY-ID\""},
    {0x30, "name=\"CLIENT-ID\""},
    {0x31, "name=\"DELIVERY-ERR-SDU\""},
    {0x32, "name=\"DELIVERY-ORDER\""},
    {0x33, "name=\"TRAFFIC-CLASS\""},
    {0x34, "name=\"MAX-SDU-SIZE\""},
    {0x35, "name=\"MAX-BITRATE-UPLINK\""},
    {0x36, "name=\"MAX-BITRATE-DNLINK\""},
    {0x37, "name=\"RESIDUAL-BER\""},
    {0x38, "name=\"SDU-ERROR-RATIO\""},
    {0x39, "name=\"TRAFFIC-HANDL-PRIO\""},
    {0x3A, "name=\"TRANSFER-DELAY\""},
    {0x3B, "name=\"GUARANTEED-BITRATE-UPLINK\""},
    {0x3C, "name=\"GUARANTEED-BITRATE-DNLINK\""},
    {0x3D, "name=\"PXADDR-FQDN\""},
    {0x3E, "name=\"PROXY-PW\""},
    {0x3F, "name=\"PPGAUTH-TYPE\""},
    {0x45, "version"},
    {0x46, "version=\"1.0\""},
    {0x47, "name=\"PULLENABLED\""},
    {0x48, "name=\"DNS-ADDR\""},
    {0x49, "name=\"MAX-NUM-RETRY\""},
    {0x4A, "name=\"FIRST-RETRY-TIMEOUT\""},
    {0x4B, "name=\"REREG-THRESHOLD\""},
    {0x4C, "name=\"T-BIT\""},
    {0x4E, "name=\"AUTH-ENTITY\""},
    {0x4F, "name=\"SPI\""},
    {0x50, "type"},
    {0x51, "type=\"PXLOGICAL\""},
    {0x52, "type=\"PXPHYSICAL\""},
    {0x53, "type=\"PORT\""},
    {0x54, "type=\"VALIDITY\""},
    {0x55, "type=\"NAPDEF\""},
    {0x56, "type=\"BOOTSTRAP\""},
    {0x57, "type=\"VENDORCONFIG\""},
    {0x58, "type=\"CLIENTIDENTITY\""},
    {0x59, "type=\"PXAUTHINFO\""},
    {0x5A, "type=\"NAPAUTHINFO\""},
    {0x5B, "type=\"ACCESS\""},
};

// Provisioning attribute starts, code page 1, 05-59.
constexpr PushWBXMLToken kProvAttrStarts1[] = {
    {0x05, "name"},
    {0x06, "value"},
    {0x07, "name=\"NAME\""},
    {0x14, "name=\"INTERNET\""},
    {0x1C, "name=\"STARTPAGE\""},
    {0x22, "name=\"TO-NAPID\""},
    {0x23, "name=\"PORTNBR\""},
    {0x24, "name=\"SERVICE\""},
    {0x2E, "name=\"AACCEPT\""},
    {0x2F, "name=\"AAUTHDATA\""},
    {0x30, "name=\"AAUTHLEVEL\""},
    {0x31, "name=\"AAUTHNAME\""},
    {0x32, "name=\"AAUTHSECRET\""},
    {0x33, "name=\"AAUTHTYPE\""},
    {0x34, "name=\"ADDR\""},
    {0x35, "name=\"ADDRTYPE\""},
    {0x36, "name=\"APPID\""},
    {0x37, "name=\"APROTOCOL\""},
    {0x38, "name=\"PROVIDER-ID\""},
    {0x39, "name=\"TO-PROXY\""},
    {0x3A, "name=\"URI\""},
    {0x3B, "name=\"RULE\""},
    {0x50, "type"},
    {0x53, "type=\"PORT\""},
    {0x55, "type=\"APPLICATION\""},
    {0x56, "type=\"APPADDR\""},
    {0x57, "type=\"APPAUTH\""},
    {0x58, "type=\"CLIENTIDENTITY\""},
    {0x59, "type=\"RESOURCE\""},
};

// Provisioning attribute values, code page 0, 85-D3.
constexpr PushWBXMLToken kProvAttrValues0[] = {
    {0x85, "IPV4"},
    {0x86, "IPV6"},
    {0x87, "E164"},
    {0x88, "ALPHA"},
    {0x89, "APN"},
    {0x8A, "SCODE"},
    {0x8B, "TETRA-ITSI"},
    {0x8C, "MAN"},
    {0x90, "ANALOG-MODEM"},
    {0x91, "V.120"},
    {0x92, "V.110"},
    {0x93, "X.31"},
    {0x94, "BIT-TRANSPARENT"},
    {0x95, "DIRECT-ASYNCHRONOUS-DATA-SERVICE"},
    {0x9A, "PAP"},
    {0x9B, "CHAP"},
    {0x9C, "HTTP-BASIC"},
    {0x9D, "HTTP-DIGEST"},
    {0x9E, "WTLS-SS"},
    {0x9F, "MD5"},
    {0xA2, "GSM-USSD"},
    {0xA3, "GSM-SMS"},
    {0xA4, "ANSI-136-GUTS"},
    {0xA5, "IS-95-CDMA-SMS"},
    {0xA6, "IS-95-CDMA-CSD"},
    {0xA7, "IS-95-CDMA-PACKET"},
    {0xA8, "ANSI-136-CSD"},
    {0xA9, "ANSI-136-GPRS"},
    {0xAA, "GSM-CSD"},
    {0xAB, "GSM-GPRS"},
    {0xAC, "AMPS-CDPD"},
    {0xAD, "PDC-CSD"},
    {0xAE, "PDC-PACKET"},
    {0xAF, "IDEN-SMS"},
    {0xB0, "IDEN-CSD"},
    {0xB1, "IDEN-PACKET"},
    {0xB2, "FLEX/REFLEX"},
    {0xB3, "PHS-SMS"},
    {0xB4, "PHS-CSD"},
    {0xB5, "TETRA-SDS"},
    {0xB6, "TETRA-PACKET"},
    {0xB7, "ANSI-136-GHOST"},
    {0xB8, "MOBITEX-MPAK"},
    {0xC5, "AUTOBAUDING"},
    {0xCA, "CL-WSP"},
    {0xCB, "CO-WSP"},
    {0xCC, "CL-SEC-WSP"},
    {0xCD, "CO-SEC-WSP"},
    {0xCE, "CL-SEC-WTA"},
    {0xCF, "CO-SEC-WTA"},
    {0xD0, "OTA-HTTP-TO"},
    {0xD1, "OTA-HTTP-TLS-TO"},
    {0xD2, "OTA-HTTP-PO"},
    {0xD3, "OTA-HTTP-TLS-PO"},
};

// Provisioning attribute values, code page 1, 80-CF.
constexpr PushWBXMLToken kProvAttrValues1[] = {
    {0x80, ","},
    {0x81, "HTTP-"},
    {0x82, "BASIC"},
    {0x83, "DIGEST"},
    {0x86, "IPV6"},
    {0x87, "E164"},
    {0x88, "ALPHA"},
    {0x8D, "APPSRV"},
    {0x8E, "OBEX"},
    {0x90, ","},
    {0x91, "HTTP-"},
    {0x92, "BASIC"},
    {0x93, "DIGEST"},
    {0xCA, "CL-WSP"},
    {0xCB, "CO-WSP"},
    {0xCC, "CL-SEC-WSP"},
    {0xCD, "CO-SEC-WSP"},
    {0xCE, "CL-SEC-WTA"},
    {0xCF, "CO-SEC-WTA"},
};

// WTA-WML tags of code page 1.
constexpr PushWBXMLToken kWtaTags[] = {
    {0x3F, "wta-wml"},
};

// WTA-WML attribute starts of code page 1, 05-70.
constexpr PushWBXMLToken kWtaAttrStarts[] = {
    {0x05, "href=\"wtai://"},
    {0x06, "href=\"wtai://wp/mc;"},
    {0x07, "href=\"wtai://wp/sd;"},
    {0x08, "href=\"wtai://wp/ap;"},
    {0x09, "href=\"wtai://ms/ec;"},
    {0x10, "type=\"wtaev-"},
    {0x11, "type=\"wtaev-cc/"},
    {0x12, "type=\"wtaev-cc/ic\""},
    {0x13, "type=\"wtaev-cc/cl\""},
    {0x14, "type=\"wtaev-cc/co\""},
    {0x15, "type=\"wtaev-cc/oc\""},
    {0x16, "type=\"wtaev-cc/cc\""},
    {0x17, "type=\"wtaev-cc/dtmf\""},
    {0x20, "type=\"wtaev-nt\""},
    {0x21, "type=\"wtaev-nt/it\""},
    {0x22, "type=\"wtaev-nt/st\""},
    {0x30, "type=\"wtaev-pb/"},
    {0x38, "type=\"wtaev-lg/"},
    {0x50, "type=\"wtaev-ms/"},
    {0x51, "type=\"wtaev-ms/ns\""},
    {0x58, "type=\"wtaev-gsm/"},
    {0x59, "type=\"wtaev-gsm/ru\""},
    {0x5A, "type=\"wtaev-gsm/ch\""},
    {0x5B, "type=\"wtaev-gsm/ca\""},
    {0x60, "type=\"wtaev-pdc/"},
    {0x68, "type=\"wtaev-ansi136/"},
    {0x69, "type=\"wtaev-ansi136/ia\""},
    {0x6A, "type=\"wtaev-ansi136/if\""},
    {0x70, "type=\"wtaev-cdma/"},
};
// Channel (WTA channel, both versions) tags.
constexpr PushWBXMLToken kChannelTags[] = {
    {0x05, "channel"},
    {0x06, "title"},
    {0x07, "abstract"},
    {0x08, "resource"},
};

// Channel attribute starts, 05-16.
constexpr PushWBXMLToken kChannelAttrStarts[] = {
    {0x05, "maxspace"},
    {0x06, "base"},
    {0x07, "href"},
    {0x08, "href=\"http://"},
    {0x09, "href=\"https://"},
    {0x0A, "lastmod"},
    {0x0B, "etag"},
    {0x0C, "md5"},
    {0x0D, "success"},
    {0x0E, "success=\"http://"},
    {0x0F, "success=\"https://"},
    {0x10, "failure"},
    {0x11, "failure=\"http://"},
    {0x12, "failure=\"https://"},
    {0x13, "eventid"},
    {0x14, "eventid=\"wtaev-"},
    {0x15, "channelid"},
    {0x16, "useraccessible"},
};

// Takes the array by reference so that N comes from its type: table(kSiTags) gives a count of 4,
// and a row added to an array is counted without another edit. The view keeps the array's address,
// so pass only arrays with static lifetime, never a local one.
template <size_t N>
constexpr PushWBXMLTable table(const PushWBXMLToken (&rows)[N]) {
  return {rows, N};
}

// Stands for "no tokens defined". An array cannot have zero rows, so table() could not produce
// this. A lookup in it ends as an unknown token instead of needing a separate error path.
constexpr PushWBXMLTable kNoTable{nullptr, 0};

// In code page 1 every document but provisioning uses the WTA-WML tables,
// and WTA-WML's own code page 0 is WML; other code pages define nothing.
uint32_t effectiveType(uint32_t publicId, uint32_t page) {
  // This test comes first because page 1 overrides the document type. An SI push (5) that switches
  // to page 1 is looked up as WTA-WML (12), while provisioning (11) stays 11 and picks its own
  // page 1 rows later.
  if (page == 1) return publicId == kPushDocProvisioning ? publicId : kPushDocWtaWml;
  // 0 matches none of the document constants, which run from 1 to 13, so the table choosers fall
  // through to kNoTable. The decoder reads the page from one byte, so pages 2 to 255 end here.
  if (page != 0) return 0;
  // On page 0 the identifier passes through unchecked, even one with no tables such as
  // kPushDocNone or 99. As WTA-WML is turned into WML 1.3 here, the type kPushDocWtaWml reaches
  // the choosers below only for page 1.
  return publicId == kPushDocWtaWml ? kPushDocWml13 : publicId;
}

// The four WML versions share one set of tag and attribute rows. Both choosers below ask here, so
// a version added to this test gets both tables at once.
bool isWml(uint32_t type) {
  return type == kPushDocWml10 || type == kPushDocWml11 || type == kPushDocWml12 || type == kPushDocWml13;
}

// Expects the result of effectiveType, not a raw public identifier; given 12 directly for page 0,
// it would pick the WTA-WML tags instead of the WML ones. The type matters because numbers are
// reused: 0x05 is "si", "sl", "co" or "channel" depending on the document.
PushWBXMLTable tagTable(uint32_t type) {
  if (type == kPushDocSettings) return table(kSettingsTags);
  // Also serves page 0 of a WTA-WML document, which arrives here as WML 1.3.
  if (isWml(type)) return table(kWmlTags);
  if (type == kPushDocSi) return table(kSiTags);
  if (type == kPushDocSl) return table(kSlTags);
  if (type == kPushDocCo) return table(kCoTags);
  if (type == kPushDocChannel || type == kPushDocChannel12) return table(kChannelTags);
  // The same rows serve pages 0 and 1, so this function needs no page. The decoder keeps one page
  // number for tags and attributes alike, so a switch to page 1 inside an attribute list is still
  // in force at the next tag, and "parm" is found there all the same.
  if (type == kPushDocProvisioning) return table(kProvTags);
  // Holds a single tag, 0x3F. Any other tag token met on page 1 outside provisioning is unknown,
  // unless it is a literal, whose name the decoder takes from the string table without a lookup.
  if (type == kPushDocWtaWml) return table(kWtaTags);
  // Reached by type 0 and by identifiers without a table. Such a document can still be decoded as
  // long as its tags and attribute names are literals.
  return kNoTable;
}

// Expects the type from effectiveType together with the same page that was given to it. Only
// provisioning looks at the page here; for the others the page is already settled in the type.
PushWBXMLTable attrStartTable(uint32_t type, uint32_t page) {
  if (type == kPushDocSettings) return table(kSettingsAttrStarts);
  if (isWml(type)) return table(kWmlAttrStarts);
  if (type == kPushDocSi) return table(kSiAttrStarts);
  if (type == kPushDocSl) return table(kSlAttrStarts);
  if (type == kPushDocCo) return table(kCoAttrStarts);
  if (type == kPushDocChannel || type == kPushDocChannel12) return table(kChannelAttrStarts);
  // The page must be told apart because the numbers overlap: 0x55 is `type="NAPDEF"` on page 0 and
  // `type="APPLICATION"` on page 1. The else branch means page 0, since effectiveType has already
  // turned pages above 1 into type 0.
  if (type == kPushDocProvisioning) return page == 1 ? table(kProvAttrStarts1) : table(kProvAttrStarts0);
  if (type == kPushDocWtaWml) return table(kWtaAttrStarts);
  return kNoTable;
}

// Scans from the first row, so the order of the rows does not affect correctness, but if a code
// appeared twice in one table the earlier row would win.
const char* find(PushWBXMLTable t, uint8_t token) {
  // With kNoTable the count is 0 and the loop body never runs, so the null rows pointer is not
  // touched.
  for (size_t i = 0; i < t.count; ++i)
    if (t.rows[i].code == token) return t.rows[i].text;
  // The decoder turns null into kPushWBXMLUnknownTag or kPushWBXMLUnknownAttribute, which ends the
  // decoding and frees the result. A missing row therefore rejects the whole push rather than
  // skipping one token.
  return nullptr;
}

}  // namespace

// The token must come without its two flag bits. For an SI push the byte 0xC6 has both set; the
// decoder masks it to 0x06, which finds "indication", while 0xC6 itself would find nothing.
const char* zdi_PushWBXMLTag(uint32_t publicId, uint32_t page, uint8_t token) {
  return find(tagTable(effectiveType(publicId, page)), token);
}

// The decoder handles the end, page switch and literal tokens before it calls this, so rows with
// the codes 0x00, 0x01 or 0x04 would never be reached from there.
const char* zdi_PushWBXMLAttrStart(uint32_t publicId, uint32_t page, uint8_t token) {
  uint32_t type = effectiveType(publicId, page);
  // The page goes along a second time because the type alone cannot tell the two provisioning
  // pages apart.
  return find(attrStartTable(type, page), token);
}

// The decoder asks only for bytes from 0x80 up. On page 0 it takes 0x80 to 0x83 itself as
// variables and table strings; on page 1 they arrive here. 0xC3 is opaque data on every page, so a
// row with that code would never be used.
const char* zdi_PushWBXMLAttrValue(uint32_t publicId, uint32_t page, uint8_t token) {
  uint32_t type = effectiveType(publicId, page);
  // Each result is appended to the value, so on page 1 the tokens 0x81 and 0x82 build "HTTP-" and
  // then "HTTP-BASIC". The page decides again: 0x90 is "ANALOG-MODEM" on page 0 and "," on page 1.
  if (type == kPushDocProvisioning) return find(page == 1 ? table(kProvAttrValues1) : table(kProvAttrValues0), token);
  // Needed because the last line no longer looks at the type. Without it, a token on page 2 or
  // above would be answered from the WML values. Provisioning on such a page also ends here, as
  // its type has become 0.
  if (type == 0) return nullptr;
  // Shared by pages 0 and 1, so 0x85 adds ".com/" on either. An identifier without tables of its
  // own gets these values too, for instance after an attribute whose name was a literal.
  return find(table(kWmlAttrValues), token);
}
