// Status codes of the display engine (family 0x202), of its navigation
// history list (family 0x203), and the neighbours' codes it passes on.
// Callers compare against these names, never against the numbers.
#pragma once
#include <cstdint>

// ---- Continuation results: not errors, they travel as return values.
// Stop here and wait (for the user, more data or an outstanding request).
inline constexpr int32_t kDeWait = -0x20201;  // -131585
// The layout slice was used up; resume on the timer event.
inline constexpr int32_t kDeSliceUsed = -0x20202;  // -131586

// ---- Codes that cross the display engine's interface.
inline constexpr int32_t kDeAccessDenied = -0x20203;     // -131587
inline constexpr int32_t kDeTypeNotShown = -0x20204;     // -131588
inline constexpr int32_t kDeContentTooLarge = -0x20205;  // -131589
inline constexpr int32_t kDeEventNotHandled = -0x20207;  // -131591
inline constexpr int32_t kDeTakenByApp = -0x20208;       // -131592
inline constexpr int32_t kDeNotDisplayed = -0x20209;     // -131593
inline constexpr int32_t kDeNotFound = -0x2020A;         // -131594
// Error code of a redirect placeholder content node.
inline constexpr int32_t kDeRedirectPlaceholder = -0x2020C;  // -131596
inline constexpr int32_t kDeTooManyRedirects = -0x2020D;     // -131597
inline constexpr int32_t kDeHttpError = -0x2020E;            // -131598
inline constexpr int32_t kDeEmptyContent = -0x2020F;         // -131599
inline constexpr int32_t kDeSchemeNotFetched = -0x20212;     // -131602
inline constexpr int32_t kDeNothingToRedraw = -0x20215;      // -131605
inline constexpr int32_t kDeHistoryFailed = -0x20217;        // -131607
// An unknown page-operation or inline-URL filter kind.
inline constexpr int32_t kDeUnknownOperation = -0x20219;  // -131609
inline constexpr int32_t kDeCopyFailed = -0x2021B;        // -131611
inline constexpr int32_t kDeNothingToStop = -0x2021C;     // -131612

// ---- Navigation history list.
// No current entry, no entry in the asked direction, or an unknown selector.
inline constexpr int32_t kDeNavNoEntry = -0x20301;     // -131841
inline constexpr int32_t kDeNavNoPrevious = -0x20302;  // -131842
inline constexpr int32_t kDeNavNoNext = -0x20303;      // -131843

// ---- WML variables.
// A variable name that is not a letter or "_" followed by letters, digits, "_".
inline constexpr int32_t kDeBadVarName = -0x20921;  // -133409

// ---- Common codes of the porting layer and the utilities.
// Declines, and the route of an operation that a later part of the engine
// finishes: until then it answers this.
inline constexpr int32_t kDeNotSupported = -0xA0C05;     // -658437
inline constexpr int32_t kDeBadArgument = -0xA0C06;      // -658438
inline constexpr int32_t kDeNullArgument = -0xA0C07;     // -658439
inline constexpr int32_t kDeOutOfMemory = -0xA0C08;      // -658440
inline constexpr int32_t kDeMissingArgument = -0xA0C0B;  // -658443
// A frame's display ended because its page is fetched again.
inline constexpr int32_t kDeStoppedFrame = -0xA0C0C;  // -658444
// The result of a page stopped by the user.
inline constexpr int32_t kDeStopped = -0xA0C0E;  // -658446
// The application answers later (through an event).
inline constexpr int32_t kDeAnswerLater = -0xA0C11;  // -658449

// ---- File family of the porting layer.
inline constexpr int32_t kDeFileWriteFailed = -0xA0505;   // -656645
inline constexpr int32_t kDeFileOpenFailed = -0xA0507;    // -656647
inline constexpr int32_t kDeFileReadFailed = -0xA050C;    // -656652
inline constexpr int32_t kDeFileSystemFailed = -0xA050D;  // -656653
inline constexpr int32_t kDeFileMissing = -0xA0511;       // -656657

// Log module id of the display engine and layout.
inline constexpr uint32_t kDeLogModule = 0x20200;
