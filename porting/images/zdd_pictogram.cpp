// The pictogram table and its lookup.
//
// The 267 names are hashed once (sum of the bytes modulo 267) into 267 buckets of nodes, each
// new node pushed at the front of its bucket. A name is first checked against the count of
// names that start with its first letter (most words that are not pictograms stop there),
// then looked up in its bucket ignoring ASCII case. The hash sums the bytes with ASCII
// letters folded to lower case: a plain byte sum would send "core/BUTTON/5" to another bucket
// than "core/button/5", and the comparison that ignores case would never see the entry.
#include "zdd_pictogram.h"

#include <array>
#include <cstring>
#include <new>
#include <string_view>

#include "plat/resource.h"
#include "zdd_mmistatus.h"

using namespace plat;

namespace {

// Position is meaning here: "animal/bear" at 0 is resource 101 and "weather/wave" at 266 is
// resource 367. A name inserted or moved shifts the bitmap of every name behind it, so the library
// has to change with the table. Order is by byte value, so capitals come before small letters, as
// "music/G-clef" before "music/guitar" shows.
constexpr std::array<std::string_view, kZddPictCount> kNames = {
    "animal/bear", "animal/beetle", "animal/cat", "animal/dog", "animal/fish", "animal/ladybird",
    "animal/monkey", "animal/octopus", "animal/penguin", "animal/pig", "animal/rabbit",
    "animal/rat", "animal/tiger", "animal/whale", "appliance/antenna", "appliance/camera",
    "appliance/fax", "appliance/mobilePhone", "appliance/pager", "appliance/pc", "appliance/phone",
    "astronomy/earth", "astronomy/moon", "astronomy/star", "astronomy/sun", "chineseZodiac/boar",
    "chineseZodiac/cock", "chineseZodiac/dog", "chineseZodiac/dragon", "chineseZodiac/horse",
    "chineseZodiac/monkey", "chineseZodiac/ox", "chineseZodiac/rabbit", "chineseZodiac/rat",
    "chineseZodiac/sheep", "chineseZodiac/snake", "chineseZodiac/tiger", "core/action/back",
    "core/action/clear", "core/action/find", "core/action/makePhoneCall", "core/action/next",
    "core/action/nextItem", "core/action/password", "core/action/stop", "core/action/top",
    "core/action/userAuthentication", "core/arrow/down", "core/arrow/fingerDown",
    "core/arrow/fingerLeft", "core/arrow/fingerRight", "core/arrow/fingerUp", "core/arrow/left",
    "core/arrow/lowerLeft", "core/arrow/lowerRight", "core/arrow/right", "core/arrow/up",
    "core/arrow/upperLeft", "core/arrow/upperRight", "core/button/0", "core/button/1",
    "core/button/2", "core/button/3", "core/button/4", "core/button/5", "core/button/6",
    "core/button/7", "core/button/8", "core/button/9", "core/info/charged",
    "core/info/freeofcharge", "core/info/new", "core/info/notice", "core/info/position",
    "core/info/reserved", "core/info/sharpdial", "core/info/speechinfo", "core/info/tollfree",
    "core/media/book", "core/media/cd", "core/media/dvd", "core/media/game", "core/media/radio",
    "core/media/tv", "core/media/video", "core/message/attachment", "core/message/document",
    "core/message/folder", "core/message/inbox", "core/message/message", "core/message/outbox",
    "core/message/receive", "core/message/send", "core/state/beginner", "core/state/copyright",
    "core/state/insecure", "core/state/secure", "core/state/trademark",
    "core/state/underConstruction", "dress/dress", "dress/highHeels", "emotion/angry",
    "emotion/anxious", "emotion/brokenHeart", "emotion/coldSweat", "emotion/cool", "emotion/cry",
    "emotion/discourage", "emotion/flash", "emotion/happy", "emotion/hug", "emotion/inLove",
    "emotion/kiss", "emotion/pullFace", "emotion/punch", "emotion/sad", "emotion/shakenHeart",
    "emotion/shine", "emotion/shock", "emotion/sleepy", "emotion/smell", "emotion/smile",
    "emotion/surprised", "emotion/thumbsDown", "emotion/thumbsUp", "emotion/trapped",
    "emotion/tutting", "emotion/wink", "entertainment/bicycleRace", "entertainment/clover",
    "entertainment/crown", "entertainment/diamond", "entertainment/heart", "entertainment/hitDart",
    "entertainment/horserace", "entertainment/motorboatRace", "entertainment/prize",
    "entertainment/slotMachine", "entertainment/spade", "food/beer", "food/cake", "food/cocktail",
    "food/coffeeCup", "food/forkKnife", "horoscope/aquarius", "horoscope/aries",
    "horoscope/cancer", "horoscope/capricorn", "horoscope/gemini", "horoscope/leo",
    "horoscope/libra", "horoscope/ophiuchus", "horoscope/pisces", "horoscope/sagittarius",
    "horoscope/scorpio", "horoscope/taurus", "horoscope/virgo", "human/age/baby", "human/body/ear",
    "human/body/eye", "human/body/foot", "human/body/paper", "human/body/rock",
    "human/body/scissors", "human/body/shoes", "human/body/spectacles", "human/body/wheelchair",
    "human/gender/man", "human/gender/woman", "humanoid/alien", "humanoid/angel", "humanoid/devil",
    "humanoid/ghost", "humanoid/skull", "map/amusementPark", "map/atm", "map/bank", "map/building",
    "map/busStop", "map/cafe", "map/convenienceStore", "map/cross", "map/fastfood",
    "map/gasStation", "map/hospital", "map/hotel", "map/house", "map/karaoke", "map/movie",
    "map/noSmoking", "map/park", "map/parking", "map/policeStation", "map/postOffice", "map/pub",
    "map/restaurant", "map/restroom", "map/school", "map/signal", "map/smoking", "map/spa",
    "map/store", "map/ticket", "map/zoo", "misc/fire", "misc/giftBox", "misc/money",
    "misc/snowman", "misc/work", "music/G-clef", "music/guitar", "music/quarterNote", "music/rest",
    "plant/flower", "plant/fourLeafClover", "ranking/bronze", "ranking/gold", "ranking/silver",
    "ranking/trophy", "sport/americanFootball", "sport/baseball", "sport/basketball", "sport/camp",
    "sport/checkerFlag", "sport/fishing", "sport/golf", "sport/horseriding", "sport/motorSport",
    "sport/scuba", "sport/ski", "sport/soccer", "sport/sport", "sport/surfing", "sport/swimming",
    "time/event/anniversary", "time/event/birthday", "time/event/holiday",
    "time/event/newYearsDay", "time/event/newYearsEve", "time/event/party", "time/event/xmas",
    "time/schedule/3oclock", "time/schedule/calendar", "time/season/autumn", "time/season/spring",
    "time/season/summer", "time/season/winter", "tool/hammer", "vehicle/bus", "vehicle/car",
    "vehicle/expressTrain", "vehicle/onFoot", "vehicle/plane", "vehicle/rocket", "vehicle/ship",
    "vehicle/subway", "vehicle/taxi", "vehicle/train", "weapon/bomb", "weapon/gun",
    "weather/cloudy", "weather/foggy", "weather/rainy", "weather/snow", "weather/sunny",
    "weather/thunder", "weather/wave",
};

// Names per first letter a-z.
constexpr std::array<int, 26> kFirstLetterCounts = {25, 0, 74, 2, 38, 5, 0, 30, 0, 0, 0, 0, 39,
                                                    0,  0, 2,  0, 4,  15, 14, 0, 10, 9, 0, 0, 0};

// Evaluated by the compiler, so a bad edit of the names or the letter counts stops the build
// instead of giving wrong bitmaps at run time.
constexpr bool SortedAndCounted() {
  std::array<int, 26> counts{};
  for (size_t i = 0; i < kNames.size(); ++i) {
    // A name may have at most 49 characters, which leaves the last byte of the 50-byte record
    // field for the terminator.
    if (kNames[i].size() >= size_t(kZddPictNameBytes)) return false;
    // The strict comparison rejects duplicates as well as names out of order.
    if (i > 0 && !(kNames[i - 1] < kNames[i])) return false;
    char c = kNames[i][0];
    // Keeps the subtraction below within 0-25, and guarantees that the lower-case first-letter
    // test in zdd_PictLoadBitmap cannot shut out a table name.
    if (c < 'a' || c > 'z') return false;
    counts[size_t(c - 'a')]++;
  }
  return counts == kFirstLetterCounts;
}
static_assert(SortedAndCounted(), "the pictogram table must be sorted and match its letter counts");

// Each node holds its own copy of the record, so a lookup can hand back name and index with one
// assignment.
struct Node {
  Node* next;
  zdd_PictRecord record;
};

// Module state, UI thread only.
Node* gBuckets[kZddPictCount] = {};
// True only after all 267 nodes are in place; a build that stops halfway leaves it false, and the
// next load of a bitmap builds again.
bool gBuilt = false;
// Stays null when loading fails, so each later request tries again.
HMODULE gLibrary = nullptr;

// Changes ASCII capitals only, 'B' (66) to 'b' (98), and does not depend on the locale. Hash and
// SameIgnoringCase must both use it, or equal names could land in different buckets.
char Fold(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// "map/atm" sums to 687, and 687 modulo 267 puts it in bucket 153. The result depends on the
// letters but not on their order, so different names can share a bucket and the full comparison is
// still needed.
int32_t Hash(const char* name) {
  int32_t sum = 0;
  for (const char* p = name; *p; ++p) sum += static_cast<signed char>(Fold(*p));
  // Bytes above 0x7F count as negative, so the sum can drop below zero and % then gives a negative
  // remainder. Adding 267 and reducing again brings it into 0-266: a sum of -5 becomes 262.
  return ((sum % kZddPictCount) + kZddPictCount) % kZddPictCount;
}

// A name that is only the beginning of the other differs where its terminator meets a letter, so
// the loop never reads past the shorter string.
bool SameIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (Fold(*a) != Fold(*b)) return false;
    if (!*a) return true;
  }
}

void FreeBuckets() {
  // The loop variable refers to the bucket slot itself, so each slot is null once its chain is
  // deleted and the function can be called again at any time.
  for (Node*& head : gBuckets) {
    while (head) {
      Node* n = head->next;
      delete head;
      head = n;
    }
  }
}

}  // namespace

const char* zdd_PictNameAt(int32_t index) {
  if (index < 0 || index >= kZddPictCount) return nullptr;
  // The views are made from string literals, so data() is zero-terminated and stays valid for the
  // whole run.
  return kNames[size_t(index)].data();
}

int32_t zdd_PictBuildTable() {
  // Cleared before the old nodes go, so an early return below cannot leave a partial table marked
  // as complete.
  gBuilt = false;
  FreeBuckets();  // what an earlier, failed build left
  for (int32_t i = 0; i < kZddPictCount; ++i) {
    Node* n = new (std::nothrow) Node{};
    // Nodes already linked stay in their buckets; the next build frees them before it starts.
    if (!n) return -1;
    // The copy leaves out the terminator. Node{} has zeroed the field and names stay below 50
    // bytes, so the byte after the name is already 0.
    std::memcpy(n->record.name, kNames[size_t(i)].data(), kNames[size_t(i)].size());
    n->record.index = int16_t(i);
    int32_t h = Hash(n->record.name);
    n->next = gBuckets[h];
    gBuckets[h] = n;
  }
  gBuilt = true;
  return kZddPictCount;
}

// Searches the buckets as they stand and does not build them, so the caller must run
// zdd_PictBuildTable first. The caller must also set index to -1 beforehand, because a miss
// returns that field untouched.
int32_t zdd_PictLookup(zdd_PictRecord* record) {
  if (!record) return -1;
  // The field may come in filled to its last byte; forcing a terminator gives Hash and the
  // comparison a certain end, at the cost of a 50th character.
  record->name[kZddPictNameBytes - 1] = 0;
  for (Node* n = gBuckets[Hash(record->name)]; n; n = n->next) {
    if (SameIgnoringCase(n->record.name, record->name)) {
      *record = n->record;
      return record->index;
    }
  }
  return record->index;
}

// The return value does not tell whether the library is there; zdd_PictLoadBitmap tests gLibrary
// itself.
int32_t zdd_PictInitialize() {
  if (!gLibrary) gLibrary = LoadLibrary(kZddPictLibrary);
  return 0;
}

// The cheap tests come first: library, address length, first letter. Only an address that passes
// them causes the table to be built, on first use.
HBITMAP zdd_PictLoadBitmap(const char16_t* address) {
  zdd_PictInitialize();
  if (!gLibrary || !address) return nullptr;
  // "pict:///" is eight characters; the name starts at the ninth.
  for (int i = 0; i < 8; ++i)
    if (!address[i]) return nullptr;
  // The loop has shown that eight non-zero units come before this point, so it lies within the
  // string, at worst on its terminator.
  const char16_t* name = address + 8;
  // An empty name fails here, since 0 lies below 'a', and so does a letter without names such as
  // 'b'. The first letter must be lower case although later ones need not be: "core/BUTTON/5"
  // passes, "Core/button/5" does not.
  if (name[0] < u'a' || name[0] > u'z' || kFirstLetterCounts[size_t(name[0] - u'a')] == 0) return nullptr;
  if (!gBuilt && zdd_PictBuildTable() < 0) return nullptr;
  zdd_PictRecord rec{};
  // Marks the record as unknown; after a miss zdd_PictLookup returns this -1.
  rec.index = -1;
  int32_t len = 0;
  for (; name[len]; ++len) {
    // Names are ASCII: a unit above 0x7F whose low byte happens to spell a name is not one.
    if (len >= kZddPictNameBytes - 1 || name[len] > 0x7F) return nullptr;
    // At most 49 characters are stored, in bytes 0-48, so byte 49 keeps the zero from rec{} and
    // ends the name.
    rec.name[len] = char(name[len]);
  }
  if (zdd_PictLookup(&rec) < 0) return nullptr;
  return LoadBitmap(gLibrary, kZddPictFirstResource + rec.index);
}

int32_t zdd_PictGetSize(HWND, const char16_t* address, int32_t* width, int32_t* height) {
  // The sizes are cleared before the arguments are checked, so whichever pointer was given holds 0
  // on every early return.
  if (width) *width = 0;
  if (height) *height = 0;
  // A missing width or height pointer counts as a bad argument too, while an unknown pictogram
  // below is a success with size 0 x 0.
  if (!address || !width || !height) return ZDD_ERR_BAD_ARGUMENT;
  HBITMAP bmp = zdd_PictLoadBitmap(address);
  if (!bmp) return 0;
  BITMAP info{};
  if (GetBitmapInfo(bmp, &info)) {
    *width = info.bmWidth;
    *height = info.bmHeight;
  }
  // The bitmap was loaded only to be measured and belongs to this function, so it is released
  // whether or not its size could be read.
  DeleteObject(bmp);
  return 0;
}
