// The shell's DRM store: turns a downloaded OMA DRM message or DRM content object into the
// protected file the device plays, and tells the media type of what it holds.
//
// The input file starts with one header line naming what follows ("Content-type:
// application/vnd.oma.drm.message;" or "...drm.content;"), then a blank line, then the object:
// - a message: a MIME multipart whose first line is "--" and the boundary; an optional rights
//   part (application/vnd.oma.drm.rights+xml or +wbxml) and then exactly one media part
//   (binary, 7bit, 8bit or base64), closed by the final delimiter;
// - a content object: version 1, type length, URI length, type, URI, headers length and data
//   length (uintvars), headers, data, ending at the file's end.
//
// The protected file has the content object's form: version 1, the media type, a "cid:" URI
// (the part's Content-ID, or a fresh random one), headers, and the object sealed with the
// data-protection service in pieces of kDrmSealPieceBytes (each one ProtectData blob). A rights
// part is checked for its type but neither kept nor logged: the device key seals the content.
//
// Every length read from the input is checked against what is there; anything else fails and
// leaves no destination file behind. Safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

constexpr std::int32_t kDrmStoreOk = 0;
constexpr std::int32_t kDrmStoreBadArgument = -1;
constexpr std::int32_t kDrmStoreUnreadable = -2;     // the source cannot be opened or read
constexpr std::int32_t kDrmStoreBadObject = -3;      // not a message or content object we take
constexpr std::int32_t kDrmStoreTooLarge = -4;       // the source is over kDrmStoreMaxBytes
constexpr std::int32_t kDrmStoreWriteFailed = -5;    // the destination cannot be written
constexpr std::int32_t kDrmStoreSealFailed = -6;     // the data-protection service failed
constexpr std::int32_t kDrmStoreRefused = -7;        // the test switch said so
constexpr std::int32_t kDrmStoreBufferTooSmall = -8;

// The largest source file read.
constexpr std::size_t kDrmStoreMaxBytes = 16u * 1024 * 1024 + 8 * 1024;
// The header line and each part header line.
constexpr std::size_t kDrmHeaderLineMax = 8 * 1024;
// All of one part's header lines.
constexpr std::size_t kDrmPartHeadMax = 64 * 1024;
// A MIME boundary (RFC 2046).
constexpr std::size_t kDrmBoundaryMax = 70;
// The media type and the URI are kept in one byte each.
constexpr std::size_t kDrmTypeMax = 255;
constexpr std::size_t kDrmUriMax = 255;
// The protected data is sealed in pieces of this many bytes (the last one shorter).
constexpr std::size_t kDrmSealPieceBytes = 64 * 1024;

// What the reader found in a source.
struct DrmObject {
    std::string type;       // the media type
    std::string uri;        // "cid:..." or empty (a message part without Content-ID)
    std::string headers;    // a content object's headers, as they stand
    std::vector<std::uint8_t> data;  // the media object's bytes
    bool hadRights = false;
};

// Reads a whole source (header line, blank line, object) from memory.
std::int32_t DrmReadObject(const std::uint8_t* bytes, std::size_t size, DrmObject* out);

// The store call. With `type` null: *typeUnits becomes the type's length in UTF-16 units (no
// terminator) and nothing is written. With a buffer of *typeUnits units: the protected file is
// written at `destination` (replacing a file there), the type is copied in without a terminator,
// *typeUnits is set to its length, and the answer is 0. kDrmStoreBufferTooSmall (length set)
// when the buffer is shorter than the type.
std::int32_t DrmStoreObject(const char16_t* source, const char16_t* destination, char16_t* type,
                            std::uint32_t* typeUnits);

// Test switch: while set, every store call fails with kDrmStoreRefused and writes nothing.
void DrmStoreSetFailing(bool failing);

}  // namespace plat
