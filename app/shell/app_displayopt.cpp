// Display options: view mode, zoom, images, scrolling, access keys and the per-mode
// layout-adaptation sets, read from the registry (writing what is missing with its default) and
// handed to the engine as its display options.
#include <cstdint>

#include "app_shell.h"
#include "be_instance.h"
#include "plat/registry.h"

namespace {

constexpr char16_t kDisplayKey[] = u"\\Software\\Kivo\\User\\DisplayOption";
constexpr std::int32_t kRegOk = 0;
// The registry stores a position in this table, not a percentage: a stored 3 means 150.
constexpr std::uint16_t kZoomPercent[5] = {50, 75, 100, 150, 200};
constexpr std::uint32_t kZoomDefaultIndex = 2;

// The order is shared with the columns of kArrDefaults: entry 9, Link, defaults to 0, 0 and 2 in
// the three sets. Moving a name without its column would give values the wrong defaults.
constexpr const char16_t* kArrNames[kArrValues] = {
    u"General", u"Form",       u"Button",      u"Image",    u"Table",     u"ImageMap",   u"Frame",
    u"NoFrame", u"InlineFrame", u"Link",       u"Fontsize", u"Margin",    u"Padding",    u"Position",
    u"Percentage", u"Indentation", u"Wraptext", u"Lineheight", u"FloatText"};
// Defaults per set: normal, fit to screen, best fit.
constexpr std::uint32_t kArrDefaults[3][kArrValues] = {
    {2, 1, 1, 1, 0, 1, 1, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0},
    {0, 0, 0, 0, 1, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1, 0, 1, 1, 1},
    {0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 1, 1, 1, 1, 1, 0, 1, 1, 1},
};

// The set a view mode reads: an unknown mode is laid out like fit to screen.
int ArrSetOf(std::uint32_t viewMode) { return viewMode == 0 ? 0 : viewMode == 2 ? 2 : 1; }
constexpr const char16_t* kArrKeys[3] = {u"\\Software\\Kivo\\User\\ARR\\ARR-NORMAL",
                                         u"\\Software\\Kivo\\User\\ARR\\ARR-FITSCREEN",
                                         u"\\Software\\Kivo\\User\\ARR\\ARR-BESTFIT"};

// Opens or creates the key; `fresh` tells whether this call made it.
bool OpenOrCreate(const char16_t* path, plat::HKEY* key, bool* fresh) {
    std::uint32_t disposition = 0;
    // One call both opens and creates; the disposition it reports is what separates a new, empty
    // key from one that may hold the user's values.
    if (plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, plat::KEY_ALL_ACCESS, nullptr, key,
                             &disposition) != kRegOk)
        return false;
    *fresh = disposition == plat::REG_CREATED_NEW_KEY;
    return true;
}

bool WriteDword(plat::HKEY key, const char16_t* name, std::uint32_t value) {
    return plat::RegSetValueEx(key, name, 0, plat::REG_DWORD, reinterpret_cast<const std::uint8_t*>(&value),
                               sizeof value) == kRegOk;
}

}  // namespace

// With `read` nonzero a stored value is taken as it is, without a range check, provided it is a
// DWORD of full size. Otherwise `fallback` goes to `*out` and into the registry, replacing a value
// of another type. The result is 0 only when that write fails, and `*out` is filled even then.
std::int32_t DisplayOpt_RegDword(plat::HKEY key, const char16_t* name, std::uint32_t* out, std::uint32_t fallback,
                                 std::int32_t read) {
    if (read) {
        std::uint32_t value = 0, type = 0, size = sizeof value;
        if (plat::RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<std::uint8_t*>(&value), &size) ==
                kRegOk &&
            type == plat::REG_DWORD && size == sizeof value) {
            *out = value;
            return 1;
        }
    }
    *out = fallback;
    return WriteDword(key, name, fallback) ? 1 : 0;
}

// Returns 0 and leaves `options` untouched when the key can be neither opened nor created.
// Failures of single values are ignored, because DisplayOpt_RegDword fills each field in any case.
std::int32_t DisplayOpt_Read(AppContext*, DisplayOptions* options) {
    if (!options) return 0;
    plat::HKEY key = nullptr;
    bool fresh = false;
    if (!OpenOrCreate(kDisplayKey, &key, &fresh)) return 0;
    const std::int32_t read = fresh ? 0 : 1;
    // The default depends on the key's history: a key just created starts in view mode 1, while an
    // existing key that lacks this value gets 0.
    DisplayOpt_RegDword(key, u"DisplayViewMode", &options->viewMode, fresh ? 1 : 0, read);
    DisplayOpt_RegDword(key, u"DisplayModeZoomIndex", &options->zoomIndex, 2, read);
    DisplayOpt_RegDword(key, u"DisplayModeShowImage", &options->showImage, 0, read);
    DisplayOpt_RegDword(key, u"DisplayModeScrollMode", &options->scrollMode, 1, read);
    plat::RegCloseKey(key);
    return 1;
}

void DisplayOpt_ArrDefaults(std::uint32_t viewMode, ArrSet* set) {
    const int which = ArrSetOf(viewMode);
    for (std::uint32_t i = 0; i < kArrValues; ++i) set->values[i] = kArrDefaults[which][i];
}

// The defaults go in first, so the set is complete even when the key cannot be opened. Each of
// them then serves as the fallback of its own value: in view mode 2 a missing Link is written to
// ARR-BESTFIT as 2. The fallback is passed by value, so it may come from the slot being filled.
void DisplayOpt_ReadArr(std::uint32_t viewMode, ArrSet* set) {
    DisplayOpt_ArrDefaults(viewMode, set);
    plat::HKEY key = nullptr;
    bool fresh = false;
    if (!OpenOrCreate(kArrKeys[ArrSetOf(viewMode)], &key, &fresh)) return;
    for (std::uint32_t i = 0; i < kArrValues; ++i)
        DisplayOpt_RegDword(key, kArrNames[i], &set->values[i], set->values[i], fresh ? 0 : 1);
    plat::RegCloseKey(key);
}

// The defaults are set before the registry is tried, so an early return still leaves a usable
// record. A key created by this call holds nothing to read; the defaults then stay in `ui` and are
// not written.
void DisplayOpt_ReadUi(std::uint32_t viewMode, std::uint32_t showImage, DisplayUiOptions* ui) {
    *ui = DisplayUiOptions{};
    ui->viewMode = viewMode;
    ui->noImages = showImage == 2 ? 1 : 0;
    ui->linkAccessKey = 3;
    ui->formAccessKey = 3;
    ui->maxWidth = viewMode == 0 ? 800 : 0;
    plat::HKEY key = nullptr;
    bool fresh = false;
    if (!OpenOrCreate(kDisplayKey, &key, &fresh)) return;
    if (!fresh) {
        // The registry helper writes 32 bits while the field takes a single byte, hence the detour
        // through a local; only the low byte is kept.
        std::uint32_t value = 0;
        DisplayOpt_RegDword(key, u"DisplayModeDirectImage", &value, 0, 1);
        ui->directImage = static_cast<std::uint8_t>(value);
        DisplayOpt_RegDword(key, u"DisplayModeFormAccessKey", &ui->formAccessKey, 3, 1);
        DisplayOpt_RegDword(key, u"DisplayModeLinkAccessKey", &ui->linkAccessKey, 3, 1);
        // In the other view modes the width stays 0, and the stored width is neither read nor
        // created.
        if (viewMode == 0) DisplayOpt_RegDword(key, u"DisplayModeUIMaxWidth", &ui->maxWidth, 800, 1);
    }
    plat::RegCloseKey(key);
}

std::uint16_t DisplayOpt_ZoomPercent(std::uint32_t zoomIndex) {
    // A stored index the table does not hold stands for 100 %; the registry keeps it as it is.
    return kZoomPercent[zoomIndex < 5 ? zoomIndex : kZoomDefaultIndex];
}

// Expects non-null arguments and a live engine, which DisplayOpt_Apply checks. The adaptation set
// and the interface record are both chosen by the view mode, so they are sent together.
void DisplayOpt_ApplyLayout(AppContext* app, const DisplayOptions* options) {
    ArrSet set{};
    DisplayOpt_ReadArr(options->viewMode, &set);
    beSetOption(app->engine, 10, &set);
    DisplayUiOptions ui{};
    DisplayOpt_ReadUi(options->viewMode, options->showImage, &ui);
    beSetOption(app->engine, 0, &ui);
    // Stays 0 when the key cannot be opened or has only just been created.
    std::uint8_t selectable = 0;
    plat::HKEY key = nullptr;
    bool fresh = false;
    if (OpenOrCreate(kDisplayKey, &key, &fresh)) {
        if (!fresh) {
            std::uint32_t value = 0;
            DisplayOpt_RegDword(key, u"SelectableImage", &value, 0, 1);
            selectable = static_cast<std::uint8_t>(value);
        }
        plat::RegCloseKey(key);
    }
    beSetOption(app->engine, 4, &selectable);
    // showImage 0 gives {1, 0, 1}, 1 gives {1, 0, 0}, and 2 or more gives {0, 0, 0}.
    std::uint8_t images[3] = {static_cast<std::uint8_t>(options->showImage < 2 ? 1 : 0), 0,
                              static_cast<std::uint8_t>(options->showImage == 0 ? 1 : 0)};
    beSetOption(app->engine, 2, images);
}

void DisplayOpt_ApplyScroll(AppContext* app, const DisplayOptions* options) {
    DisplayScrollOption scroll{};
    scroll.scrollMode = options->scrollMode;
    // A step of 60 accompanies scroll mode 3 only; the other modes send 0.
    scroll.customStep = options->scrollMode == 3 ? 60 : 0;
    scroll.layoutMode = 1;
    beSetOption(app->engine, 7, &scroll);
}

std::int32_t DisplayOpt_ApplyZoom(AppContext* app, const DisplayOptions* options) {
    // Zoom is sent only in view mode 0. For the other modes the result is 0 without the engine
    // being asked.
    if (options->viewMode != 0) return 0;
    std::uint16_t percent = DisplayOpt_ZoomPercent(options->zoomIndex);
    return beSetOption(app->engine, 6, &percent);
}

void DisplayOpt_Apply(AppContext* app, const DisplayOptions* options) {
    // The one null check for the three steps below, which use their arguments unchecked.
    if (!app || !app->engine || !options) return;
    DisplayOpt_ApplyLayout(app, options);
    DisplayOpt_ApplyScroll(app, options);
    DisplayOpt_ApplyZoom(app, options);
}

// Takes the zoom as a percentage and stores its index: 150 becomes 3, and a percentage outside the
// table becomes 2, that is 100 %. The scroll mode is not written here.
std::int32_t DisplayOpt_Save(std::uint32_t viewMode, std::uint32_t zoomPercent, std::uint32_t showImage) {
    plat::HKEY key = nullptr;
    bool fresh = false;
    if (!OpenOrCreate(kDisplayKey, &key, &fresh)) return 0;
    std::uint32_t index = kZoomDefaultIndex;
    for (std::uint32_t i = 0; i < 5; ++i)
        if (kZoomPercent[i] == zoomPercent) index = i;
    // The writes stop at the first failure, so a result of 0 can leave the earlier values already
    // changed.
    const bool ok = WriteDword(key, u"DisplayViewMode", viewMode) && WriteDword(key, u"DisplayModeZoomIndex", index) &&
                    WriteDword(key, u"DisplayModeShowImage", showImage);
    plat::RegCloseKey(key);
    return ok ? 1 : 0;
}
