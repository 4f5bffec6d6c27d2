// The bidirectional algorithm, run by run.
//
// A line is cut into runs of units of equal class (each explicit embedding
// character a run of its own) between a start-of-line and an end-of-line
// node. The rules then work on whole runs: the paragraph level from the
// first strong run (or the base direction option), explicit levels from a
// stack of embeddings, one pass of weak rules in which every run sees its
// neighbours as the pass has left them so far, neutrals resolved by the
// strong runs around them, and implicit levels. Runs that come to agree in
// type and level are merged after the explicit and the weak steps, so a
// number or a separator of several units acts as one.
//
// This is a simplified form of the Unicode algorithm, and stays so on
// purpose: explicit characters stay in the line as strong characters (shown
// as left-to-right marks), a separator run of any length counts as one
// separator, neutrals at the line's ends take the embedding level, there is
// no line-end rule for trailing white space, no paired brackets and no
// isolates, and embeddings stop at levels 61 and 62.
//
// The runs live in one array linked by index, so a line costs a handful of
// allocations whatever its length: runs, classes (kept in the runs' start
// and length), levels, and the visual buffers.
#include "bidi.h"

#include <cstring>
#include <iterator>

namespace {

// Levels a line can reach: 62 by explicit embeddings, two more by the
// implicit rules (a number at an even level). Caller-supplied levels above
// it reorder like this one, so a wild level cannot make the reversal loop
// run long.
constexpr int32_t kBidiMaxResolvedLevel = 64;
// Explicit embeddings: right-to-left pushes only from levels below 60,
// left-to-right ones from levels below 61; each push raises the level by at
// least one, so 61 entries always suffice.
constexpr int32_t kBidiRtlPushLimit = 60;
constexpr int32_t kBidiLtrPushLimit = 61;
constexpr int32_t kBidiStackDepth = 61;
// The longest line the buffers can be sized for in 32-bit byte counts.
constexpr uint32_t kBidiMaxLineUnits = (UINT32_MAX / sizeof(int32_t)) - 4;

// One run; prev and next index the run array (-1 past either end).
struct BidiRun {
    int32_t prev;
    int32_t next;
    uint8_t type;
    uint32_t start;
    uint32_t length;
    int32_t level;
};

struct RunList {
    BidiRun* runs;
    int32_t first;  // the start-of-line node
    int32_t last;   // the end-of-line node
};

constexpr uint8_t kOverrideNone = 0;
constexpr uint8_t kOverrideLtr = 1;
constexpr uint8_t kOverrideRtl = 2;

struct MirrorPair {
    char16_t unit;
    char16_t mirror;
};

constexpr MirrorPair kMirrorPairs[] = {
    {0x0028, 0x0029}, {0x003C, 0x003E}, {0x005B, 0x005D}, {0x007B, 0x007D}, {0x00AB, 0x00BB},
    {0x2039, 0x203A}, {0x2045, 0x2046}, {0x207D, 0x207E}, {0x208D, 0x208E}, {0x2264, 0x2265},
    {0x2266, 0x2267}, {0x2268, 0x2269}, {0x226A, 0x226B}, {0x226E, 0x226F}, {0x2270, 0x2271},
    {0x2272, 0x2273}, {0x2274, 0x2275}, {0x22A2, 0x22A3}, {0x22C9, 0x22CA}, {0x22CB, 0x22CC},
    {0x22D6, 0x22D7}, {0x22D8, 0x22D9}, {0x22DC, 0x22DD}, {0x22E6, 0x22E7}, {0x22F0, 0x22F1},
    {0x2308, 0x2309}, {0x230A, 0x230B}, {0x2329, 0x232A}, {0x3008, 0x3009}, {0x300A, 0x300B},
    {0x300C, 0x300D}, {0x300E, 0x300F}, {0x3010, 0x3011}, {0x3014, 0x3015}, {0x3016, 0x3017},
    {0x3018, 0x3019}, {0x301A, 0x301B},
};
constexpr size_t kMirrorEntries = 2 * std::size(kMirrorPairs);

struct MirrorTable {
    MirrorPair entries[kMirrorEntries];
};

// Each pair in both directions; the pairs are in order and do not
// interleave, so the entries come out sorted.
constexpr MirrorTable makeMirrorTable() {
    MirrorTable t{};
    size_t i = 0;
    for (const MirrorPair& p : kMirrorPairs) {
        t.entries[i++] = {p.unit, p.mirror};
        t.entries[i++] = {p.mirror, p.unit};
    }
    return t;
}
constexpr MirrorTable kMirrorTable = makeMirrorTable();

constexpr bool mirrorTableSorted() {
    for (size_t i = 1; i < kMirrorEntries; ++i) {
        if (kMirrorTable.entries[i - 1].unit >= kMirrorTable.entries[i].unit) return false;
    }
    return kMirrorTable.entries[0].unit == u'(' && kMirrorTable.entries[7].unit == u'}';
}
static_assert(kMirrorEntries == 74 && mirrorTableSorted(), "the mirror table is searched by halving");

bool isExplicit(uint8_t type) {
    return type == BIDI_LRE || type == BIDI_RLE || type == BIDI_LRO || type == BIDI_RLO || type == BIDI_PDF;
}

bool isStrong(uint8_t type) { return type == BIDI_L || type == BIDI_R || type == BIDI_AL; }

bool closesNeutrals(uint8_t type) {
    return type == BIDI_L || type == BIDI_EN || type == BIDI_AN || type == BIDI_R;
}

bool isRightish(uint8_t type) { return type == BIDI_EN || type == BIDI_AN || type == BIDI_R; }

void* alloc(const BidiContext* ctx, uint64_t count, uint32_t size) {
    if (count > UINT32_MAX) return nullptr;
    return zdi_CUtilsMemAlloc(ctx->memory, static_cast<uint32_t>(count), size);
}

void release(const BidiContext* ctx, void* p) { zdi_CUtilsMemFree(ctx->memory, p); }

// Links runs[index] at the end of the list being built.
int32_t appendRun(BidiRun* runs, int32_t* count, uint8_t type, uint32_t start, uint32_t length) {
    int32_t i = (*count)++;
    runs[i] = BidiRun{i - 1, -1, type, start, length, 0};
    if (i > 0) runs[i - 1].next = i;
    return i;
}

void unlink(RunList* list, int32_t i) {
    BidiRun& r = list->runs[i];
    list->runs[r.prev].next = r.next;
    list->runs[r.next].prev = r.prev;
}

// The start-of-line node, the override run when the option asks for one,
// one run per stretch of equal class (explicit characters one each), and
// the end-of-line node.
int32_t bidiBuildRuns(const BidiContext* ctx, const char16_t* text, uint32_t n, RunList* out) {
    // Nodes: start, override, up to n runs, end.
    auto* runs = static_cast<BidiRun*>(alloc(ctx, uint64_t{n} + 3, sizeof(BidiRun)));
    auto* classes = static_cast<uint8_t*>(alloc(ctx, uint64_t{n} + 1, 1));
    if (runs == nullptr || classes == nullptr) {
        release(ctx, runs);
        release(ctx, classes);
        return kBidiOutOfMemory;
    }
    for (uint32_t i = 0; i < n; ++i) classes[i] = bidiGetCharClass(text[i]);
    int32_t count = 0;
    appendRun(runs, &count, kBidiStartOfLine, 0, 0);
    if (ctx->override != 0) {
        appendRun(runs, &count, ctx->override == 1 ? BIDI_RLO : BIDI_LRO, 0, 0);
    }
    for (uint32_t i = 0; i < n;) {
        uint8_t type = classes[i];
        uint32_t j = i + 1;
        if (!isExplicit(type)) {
            while (j < n && classes[j] == type) ++j;
        }
        appendRun(runs, &count, type, i, j - i);
        i = j;
    }
    int32_t end = appendRun(runs, &count, kBidiEndOfLine, n, 0);
    release(ctx, classes);
    *out = RunList{runs, 0, end};
    return 0;
}

// Level 1 and R for a right-to-left base, 0 and L for left-to-right,
// otherwise from the first strong run; with none, 0 and no direction.
void bidiGetParagraphLevel(const BidiContext* ctx, const RunList& list, int32_t* level, uint8_t* direction) {
    if (ctx->baseDirection == kBidiBaseRtl) {
        *level = 1;
        *direction = BIDI_R;
        return;
    }
    if (ctx->baseDirection == kBidiBaseLtr) {
        *level = 0;
        *direction = BIDI_L;
        return;
    }
    for (int32_t i = list.runs[list.first].next; i != list.last; i = list.runs[i].next) {
        uint8_t t = list.runs[i].type;
        if (t == BIDI_L) {
            *level = 0;
            *direction = BIDI_L;
            return;
        }
        if (t == BIDI_R || t == BIDI_AL) {
            *level = 1;
            *direction = BIDI_R;
            return;
        }
    }
    *level = 0;
    *direction = kBidiNeutral;
}

void bidiResolveExplicit(RunList* list, int32_t paragraphLevel) {
    struct Entry {
        int32_t level;
        uint8_t override;
    } stack[kBidiStackDepth];
    int32_t depth = 0;
    int32_t overflow = 0;
    int32_t level = paragraphLevel;
    uint8_t override = kOverrideNone;
    for (int32_t i = list->runs[list->first].next; i != list->last; i = list->runs[i].next) {
        BidiRun& r = list->runs[i];
        switch (r.type) {
            case BIDI_LRE:
            case BIDI_LRO:
                if (level < kBidiLtrPushLimit && depth < kBidiStackDepth) {
                    stack[depth++] = {level, override};
                    level = (level % 2 == 0) ? level + 2 : level + 1;
                    override = r.type == BIDI_LRO ? kOverrideLtr : kOverrideNone;
                } else {
                    ++overflow;
                }
                r.level = level;
                r.type = BIDI_L;
                break;
            case BIDI_RLE:
            case BIDI_RLO:
                if (level < kBidiRtlPushLimit && depth < kBidiStackDepth) {
                    stack[depth++] = {level, override};
                    level = (level % 2 == 0) ? level + 1 : level + 2;
                    override = r.type == BIDI_RLO ? kOverrideRtl : kOverrideNone;
                } else {
                    ++overflow;
                }
                r.level = level;
                r.type = BIDI_R;
                break;
            case BIDI_PDF:
                r.level = level;
                r.type = (level % 2 == 0) ? BIDI_L : BIDI_R;
                if (overflow > 0) {
                    --overflow;
                } else if (depth > 0) {
                    --depth;
                    level = stack[depth].level;
                    override = stack[depth].override;
                }
                break;
            default:
                r.level = level;
                if (override == kOverrideRtl) r.type = BIDI_R;
                if (override == kOverrideLtr) r.type = BIDI_L;
                break;
        }
    }
}

// Joins every run to its previous one when both agree in type and level.
void bidiMergeRuns(RunList* list) {
    int32_t i = list->runs[list->first].next;
    while (i != list->last) {
        BidiRun& r = list->runs[i];
        int32_t next = r.next;
        BidiRun& p = list->runs[r.prev];
        if (r.prev != list->first && p.type == r.type && p.level == r.level) {
            p.length += r.length;
            unlink(list, i);
        }
        i = next;
    }
}

void bidiResolveWeak(const BidiContext* ctx, RunList* list, uint8_t direction) {
    BidiRun* runs = list->runs;
    // A line without a strong character reads its numbers as after L.
    uint8_t lastStrong = direction == kBidiNeutral ? uint8_t{BIDI_L} : direction;
    int32_t first = runs[list->first].next;
    if (ctx->numbersAsArabic == 1 || ctx->numbersAsEuropean == 1) {
        for (int32_t i = first; i != list->last; i = runs[i].next) {
            if (ctx->numbersAsArabic == 1 && runs[i].type == BIDI_EN) runs[i].type = BIDI_AN;
            else if (ctx->numbersAsArabic != 1 && runs[i].type == BIDI_AN) runs[i].type = BIDI_EN;
        }
    }
    for (int32_t i = first; i != list->last; i = runs[i].next) {
        BidiRun& r = runs[i];
        BidiRun& prev = runs[r.prev];
        const BidiRun& next = runs[r.next];
        if (isStrong(prev.type)) lastStrong = prev.type;
        if (r.type == BIDI_NSM) r.type = r.prev == list->first ? kBidiNeutral : prev.type;
        if (r.type == BIDI_EN && lastStrong == BIDI_AL) r.type = BIDI_AN;
        if (prev.type == BIDI_AL) prev.type = BIDI_R;
        if ((r.type == BIDI_ES || r.type == BIDI_CS) && prev.type == BIDI_EN && next.type == BIDI_EN) {
            r.type = BIDI_EN;
        } else if (r.type == BIDI_CS && prev.type == BIDI_AN &&
                   (next.type == BIDI_AN || (next.type == BIDI_EN && lastStrong == BIDI_AL))) {
            r.type = BIDI_AN;
        }
        if (r.type == BIDI_ET &&
            (prev.type == BIDI_EN || (next.type == BIDI_EN && lastStrong != BIDI_AL))) {
            r.type = BIDI_EN;
        }
        if (r.type == BIDI_ET || r.type == BIDI_ES || r.type == BIDI_CS) r.type = BIDI_ON;
        if (prev.type == BIDI_EN && lastStrong == BIDI_L) prev.type = BIDI_L;
    }
    int32_t lastRun = runs[list->last].prev;
    if (lastRun != list->first) {
        BidiRun& r = runs[lastRun];
        if (r.type == BIDI_AL) r.type = BIDI_R;
        if (r.type == BIDI_EN && lastStrong == BIDI_L) r.type = BIDI_L;
    }
}

void bidiResolveNeutrals(RunList* list) {
    BidiRun* runs = list->runs;
    bool any = false;
    for (int32_t i = runs[list->first].next; i != list->last; i = runs[i].next) {
        uint8_t t = runs[i].type;
        if (t == BIDI_WS || t == BIDI_ON || t == BIDI_ET || t == BIDI_ES || t == BIDI_CS || t == BIDI_BN ||
            t == kBidiNeutral) {
            runs[i].type = kBidiNeutral;
            any = true;
        }
    }
    if (!any) return;
    bidiMergeRuns(list);
    int32_t i = runs[list->first].next;
    while (i != list->last) {
        if (runs[i].type != kBidiNeutral) {
            i = runs[i].next;
            continue;
        }
        uint8_t before = runs[runs[i].prev].type;
        int32_t close = i;
        while (close != list->last && !closesNeutrals(runs[close].type)) close = runs[close].next;
        if (close == list->last) return;  // neutrals after the last strong run stay unresolved
        uint8_t after = runs[close].type;
        uint8_t resolved = kBidiNeutralEmbedding;
        if (before == BIDI_L && after == BIDI_L) resolved = BIDI_L;
        else if (isRightish(before) && isRightish(after)) resolved = BIDI_R;
        for (int32_t k = i; k != close; k = runs[k].next) {
            if (runs[k].type == kBidiNeutral) runs[k].type = resolved;
        }
        i = close;
    }
}

int32_t bidiResolveImplicit(RunList* list, int32_t paragraphLevel) {
    BidiRun* runs = list->runs;
    int32_t highest = paragraphLevel;
    for (int32_t i = runs[list->first].next; i != list->last; i = runs[i].next) {
        BidiRun& r = runs[i];
        if (r.level % 2 == 0) {
            if (r.type == BIDI_R) r.level += 1;
            else if (r.type == BIDI_AN) r.level += 2;
            else if (r.type == BIDI_EN && runs[r.prev].type != BIDI_L) r.level += 2;
        } else if (r.type == BIDI_L || r.type == BIDI_EN || r.type == BIDI_AN) {
            r.level += 1;
        }
        if (r.level > highest) highest = r.level;
    }
    return highest;
}

// Levels of the line into a new array; on failure nothing stays allocated
// and the direction is none.
int32_t bidiResolveLevels(const BidiContext* ctx, const char16_t* text, uint32_t n, int32_t** outLevels,
                          uint8_t* outDirection, int32_t* outHighest) {
    *outLevels = nullptr;
    *outDirection = kBidiNeutral;
    *outHighest = 0;
    auto* levels = static_cast<int32_t*>(alloc(ctx, n == 0 ? 1 : n, sizeof(int32_t)));
    if (levels == nullptr) return kBidiOutOfMemory;
    RunList list{};
    if (bidiBuildRuns(ctx, text, n, &list) != 0) {
        release(ctx, levels);
        return kBidiOutOfMemory;
    }
    int32_t paragraphLevel = 0;
    uint8_t direction = kBidiNeutral;
    bidiGetParagraphLevel(ctx, list, &paragraphLevel, &direction);
    bidiResolveExplicit(&list, paragraphLevel);
    bidiMergeRuns(&list);
    bidiResolveWeak(ctx, &list, direction);
    bidiMergeRuns(&list);
    bidiResolveNeutrals(&list);
    int32_t highest = bidiResolveImplicit(&list, paragraphLevel);
    uint32_t at = 0;
    for (int32_t i = list.runs[list.first].next; i != list.last; i = list.runs[i].next) {
        for (uint32_t k = 0; k < list.runs[i].length; ++k) levels[at++] = list.runs[i].level;
    }
    release(ctx, list.runs);
    *outLevels = levels;
    *outDirection = direction;
    *outHighest = highest;
    return 0;
}

void freeResult(const BidiContext* ctx, BidiResult* r) {
    release(ctx, r->visual);
    release(ctx, r->logicalToVisual);
    release(ctx, r->visualToLogical);
    *r = BidiResult{};
}

// The visual text and the maps asked for, zero-filled.
int32_t allocResult(const BidiContext* ctx, const BidiLine* line, BidiResult* r) {
    uint32_t n = line->length;
    *r = BidiResult{};
    r->visual = static_cast<char16_t*>(alloc(ctx, uint64_t{n} + 1, sizeof(char16_t)));
    bool ok = r->visual != nullptr;
    if (ok && line->wantLogicalToVisual == 1 && n > 0) {
        ok = (r->logicalToVisual = static_cast<int32_t*>(alloc(ctx, n, sizeof(int32_t)))) != nullptr;
    }
    if (ok && line->wantVisualToLogical == 1 && n > 0) {
        ok = (r->visualToLogical = static_cast<int32_t*>(alloc(ctx, n, sizeof(int32_t)))) != nullptr;
    }
    if (!ok) {
        freeResult(ctx, r);
        return kBidiOutOfMemory;
    }
    return 0;
}

template <typename T>
void reverse(T* a, uint32_t from, uint32_t to) {  // [from, to)
    while (from + 1 < to) {
        T t = a[from];
        a[from++] = a[--to];
        a[to] = t;
    }
}

int32_t bidiReorder(const BidiContext* ctx, const BidiLine* line, const int32_t* levels, int32_t highest,
                    BidiResult* out) {
    uint32_t n = line->length;
    int32_t status = allocResult(ctx, line, out);
    if (status != 0) return status;
    bool wantIndex = n > 0 && (line->wantLogicalToVisual == 1 || line->wantVisualToLogical == 1);
    int32_t* index = out->visualToLogical;
    if (wantIndex && index == nullptr) {
        index = static_cast<int32_t*>(alloc(ctx, n, sizeof(int32_t)));
        if (index == nullptr) {
            freeResult(ctx, out);
            return kBidiOutOfMemory;
        }
    }
    char16_t* visual = out->visual;
    for (uint32_t i = 0; i < n; ++i) {
        char16_t u = line->text[i];
        if (ctx->mirroring == 1 && levels[i] % 2 != 0) u = bidiGetMirror(u);
        visual[i] = u;
        if (wantIndex) index[i] = static_cast<int32_t>(i);
    }
    if (highest > kBidiMaxResolvedLevel) highest = kBidiMaxResolvedLevel;
    for (int32_t k = highest; k >= 1; --k) {
        for (uint32_t i = 0; i < n;) {
            if (levels[i] < k) {
                ++i;
                continue;
            }
            uint32_t j = i + 1;
            while (j < n && levels[j] >= k) ++j;
            reverse(visual, i, j);
            if (wantIndex) reverse(index, i, j);
            i = j;
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (out->logicalToVisual != nullptr) out->logicalToVisual[index[i]] = static_cast<int32_t>(i);
        if (visual[i] >= 0x202A && visual[i] <= 0x202E) visual[i] = kBidiLeftToRightMark;
    }
    if (wantIndex && index != out->visualToLogical) release(ctx, index);
    out->count = n;
    return 0;
}

bool validLine(const BidiLine* line) {
    return line != nullptr && line->length <= kBidiMaxLineUnits && (line->text != nullptr || line->length == 0);
}

}  // namespace

int32_t bidiCreate(CMemPool* memory, BidiContext** outContext) {
    if (outContext == nullptr) return kBidiBadOption;
    *outContext = static_cast<BidiContext*>(zdi_CUtilsMemAlloc(memory, 1, sizeof(BidiContext)));
    if (*outContext == nullptr) return kBidiOutOfMemory;
    (*outContext)->mirroring = 1;
    (*outContext)->mode = kBidiModeFull;
    (*outContext)->memory = memory;
    return 0;
}

int32_t bidiDestroy(BidiContext* context) {
    if (context != nullptr) zdi_CUtilsMemFree(context->memory, context);
    return 0;
}

int32_t bidiSetOption(BidiContext* context, int32_t option, const void* value) {
    if (context == nullptr || value == nullptr) return kBidiBadOption;
    switch (option) {
        case BIDI_OPT_BASE_DIRECTION: std::memcpy(&context->baseDirection, value, sizeof(int32_t)); return 0;
        case BIDI_OPT_NUMBERS_ARABIC: context->numbersAsArabic = *static_cast<const uint8_t*>(value); return 0;
        case BIDI_OPT_NUMBERS_EUROPEAN: context->numbersAsEuropean = *static_cast<const uint8_t*>(value); return 0;
        case BIDI_OPT_OVERRIDE: std::memcpy(&context->override, value, sizeof(int32_t)); return 0;
        case BIDI_OPT_MIRRORING: context->mirroring = *static_cast<const uint8_t*>(value); return 0;
        default: return kBidiBadOption;
    }
}

int32_t bidiGetOption(const BidiContext* context, int32_t option, void* value) {
    if (context == nullptr || value == nullptr) return kBidiBadOption;
    switch (option) {
        case BIDI_OPT_BASE_DIRECTION: std::memcpy(value, &context->baseDirection, sizeof(int32_t)); return 0;
        case BIDI_OPT_NUMBERS_ARABIC: *static_cast<uint8_t*>(value) = context->numbersAsArabic; return 0;
        case BIDI_OPT_NUMBERS_EUROPEAN: *static_cast<uint8_t*>(value) = context->numbersAsEuropean; return 0;
        case BIDI_OPT_OVERRIDE: std::memcpy(value, &context->override, sizeof(int32_t)); return 0;
        case BIDI_OPT_MIRRORING: *static_cast<uint8_t*>(value) = context->mirroring; return 0;
        default: return kBidiBadOption;
    }
}

int32_t bidiReorderLine(BidiContext* context, const BidiLine* line, uint8_t* outRtl, BidiResult* outResult) {
    if (context == nullptr || outRtl == nullptr || outResult == nullptr) return kBidiBadOption;
    *outResult = BidiResult{};
    *outRtl = 0;
    if (!validLine(line)) return kBidiBadOption;
    int32_t* levels = nullptr;
    uint8_t direction = kBidiNeutral;
    int32_t highest = 0;
    if (bidiResolveLevels(context, line->text, line->length, &levels, &direction, &highest) != 0) {
        // Nothing reordered: count 0 and the zero-filled buffers.
        return allocResult(context, line, outResult);
    }
    *outRtl = direction == BIDI_R ? 1 : 0;
    int32_t status = bidiReorder(context, line, levels, highest, outResult);
    release(context, levels);
    return status;
}

int32_t bidiGetLevels(BidiContext* context, const BidiLine* line, uint8_t* outRtl, int32_t** outLevels) {
    if (context == nullptr || outRtl == nullptr || outLevels == nullptr) return kBidiBadOption;
    *outLevels = nullptr;
    *outRtl = 0;
    if (!validLine(line)) return kBidiBadOption;
    uint8_t direction = kBidiNeutral;
    int32_t highest = 0;
    if (bidiResolveLevels(context, line->text, line->length, outLevels, &direction, &highest) != 0) {
        return kBidiOutOfMemory;
    }
    *outRtl = direction == BIDI_R ? 1 : 0;
    return 0;
}

int32_t bidiReorderWithLevels(BidiContext* context, const BidiLine* line, const int32_t* levels,
                              BidiResult* outResult) {
    if (context == nullptr || outResult == nullptr) return kBidiBadOption;
    *outResult = BidiResult{};
    if (!validLine(line) || (levels == nullptr && line->length > 0)) return kBidiBadOption;
    int32_t highest = 0;
    for (uint32_t i = 0; i < line->length; ++i) {
        if (levels[i] > highest) highest = levels[i];
    }
    return bidiReorder(context, line, levels, highest, outResult);
}

int32_t bidiGetCharDirection(uint32_t unit) {
    switch (bidiGetCharClass(unit)) {
        case BIDI_R:
        case BIDI_AL:
        case BIDI_AN:
        case BIDI_RLE:
        case BIDI_RLO: return kBidiDirRtl;
        case BIDI_L:
        case BIDI_LRE:
        case BIDI_LRO: return kBidiDirLtr;
        case BIDI_EN: return kBidiDirNumber;
        default: return kBidiDirNone;
    }
}

char16_t bidiGetMirror(char16_t unit) {
    size_t lo = 0;
    size_t hi = kMirrorEntries;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        char16_t u = kMirrorTable.entries[mid].unit;
        if (u == unit) return kMirrorTable.entries[mid].mirror;
        if (u < unit) lo = mid + 1;
        else hi = mid;
    }
    return unit;
}
