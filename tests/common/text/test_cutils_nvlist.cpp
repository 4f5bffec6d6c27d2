// Name/value list copy and free; the pointer stack.
#include <gtest/gtest.h>

#include <string>

#include "cutils_nvlist.h"
#include "cutils_stack.h"
#include "cutils_str.h"

namespace {

// The chain holds one node for each of five value types, so every copy rule taken here is seen
// once. The Int node carries a params pointer that is really the address of marker; the copy must
// come back with params null, neither sharing nor following it.
TEST(CUtilsNVList, DeepCopyByTypeLeavesParametersBehind) {
  CMemPool* pool = nullptr;
  ASSERT_EQ(zdi_CUtilsMemCreate(32, sizeof(CUtilsNVList), &pool), 0);
  char16_t wide[] = u"t\u00eatu";
  char name0[] = "Accept", name1[] = "X-Count", name2[] = "Title", name3[] = "Ctx", name4[] = "B",
       val0[] = "text/html";
  int marker = 0;
  // Built from the tail forwards, because a node takes the address of the one after it.
  CUtilsNVList n4{name4, kNVTypeByte, {}, nullptr, nullptr};
  n4.value.byteValue = 0xFE;
  CUtilsNVList n3{name3, kNVTypeWord, {}, nullptr, &n4};
  n3.value.word = reinterpret_cast<uintptr_t>(&marker);
  CUtilsNVList n2{name2, kNVTypeWStr, {}, nullptr, &n3};
  n2.value.wstr = wide;
  CUtilsNVList n1{name1, kNVTypeInt, {}, reinterpret_cast<HttpHeaderParam*>(&marker), &n2};
  n1.value.intValue = -5;
  CUtilsNVList n0{name0, kNVTypeStr, {}, nullptr, &n1};
  n0.value.str = val0;

  CUtilsNVList* copy = nullptr;
  ASSERT_EQ(zdi_CUtilsNVListCopy(pool, &n0, &copy), 0);
  const CUtilsNVList* c = copy;
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c->name, name0);
  EXPECT_STREQ(c->name, "Accept");
  EXPECT_NE(c->value.str, val0);
  EXPECT_STREQ(c->value.str, "text/html");
  c = c->next;
  EXPECT_EQ(c->type, kNVTypeInt);
  EXPECT_EQ(c->value.intValue, -5);
  EXPECT_EQ(c->params, nullptr);
  c = c->next;
  EXPECT_NE(c->value.wstr, wide);
  EXPECT_EQ(std::u16string(c->value.wstr), u"t\u00eatu");
  c = c->next;
  EXPECT_EQ(c->value.word, reinterpret_cast<uintptr_t>(&marker));
  c = c->next;
  EXPECT_EQ(c->value.byteValue, 0xFE);
  EXPECT_EQ(c->next, nullptr);
  // Nodes of a pool sized for them come from the pool.
  const CMemChunk* chunk = pool->firstChunk;
  // lastByte is inclusive, hence the <= in the range test.
  auto* at = reinterpret_cast<uint8_t*>(copy);
  EXPECT_TRUE(at >= chunk->buffer && at <= chunk->lastByte);
  copy->name[0] = 'a';  // the copy is independent of the source
  EXPECT_STREQ(name0, "Accept");

  // Starts out pointing at a real list, so the null seen afterwards proves that copying an empty
  // list writes the result.
  CUtilsNVList* empty = copy;
  EXPECT_EQ(zdi_CUtilsNVListCopy(pool, nullptr, &empty), 0);
  EXPECT_EQ(empty, nullptr);
  zdi_CUtilsNVListFree(pool, nullptr);
  zdi_CUtilsNVListFree(pool, copy);  // LeakSanitizer checks the heap-served strings went too
  zdi_CUtilsMemDestroy(pool);
}

// Null is how pop and top report an empty stack; neither disturbs it.
TEST(CUtilsStack, PushPopTopAndEmpty) {
  CUtilsStack st;
  ASSERT_EQ(zdi_CUtilsStackInit(2, &st), 0);
  EXPECT_EQ(zdi_CUtilsStackPop(&st), nullptr);
  EXPECT_EQ(zdi_CUtilsStackTop(&st), nullptr);
  EXPECT_EQ(st.top, nullptr);
  int v[5];
  // Only the addresses are pushed, so the ints need no values.
  for (int& x : v) ASSERT_EQ(zdi_CUtilsStackPush(&x, &st), 0);  // grows past one chunk
  EXPECT_EQ(zdi_CUtilsStackTop(&st), &v[4]);
  for (int i = 4; i >= 2; --i) EXPECT_EQ(zdi_CUtilsStackPop(&st), &v[i]);
  // The pops above left v[0] and v[1]. Pushing v[0] again puts it over v[1], so the stack drains
  // as v[0], v[1], v[0], then null.
  ASSERT_EQ(zdi_CUtilsStackPush(&v[0], &st), 0);  // a link given back is reused
  EXPECT_EQ(zdi_CUtilsStackPop(&st), &v[0]);
  EXPECT_EQ(zdi_CUtilsStackPop(&st), &v[1]);
  EXPECT_EQ(zdi_CUtilsStackPop(&st), &v[0]);
  EXPECT_EQ(zdi_CUtilsStackPop(&st), nullptr);
  zdi_CUtilsStackDestroy(&st);
  EXPECT_EQ(st.links, nullptr);
  EXPECT_EQ(st.top, nullptr);
}

}  // namespace
