// The history's sort of its view links against a reference: a stable descending sort of the
// reversed list is exactly "highest first, equal keys in reverse order". The stored order (the
// next links) must not move.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "app_history.h"

namespace {

template <class Node>
std::vector<Node*> Walk(Node* first) {
  std::vector<Node*> out;
  for (Node* n = first; n; n = n->viewLink) out.push_back(n);
  return out;
}

// Nodes linked in stored order with keys drawn from a range small enough to give many ties;
// the largest keys test the comparison as unsigned.
template <class Node>
std::vector<Node> Make(std::size_t count, std::uint32_t range, std::mt19937* rng) {
  std::vector<Node> nodes(count);
  std::uniform_int_distribution<std::uint32_t> pick(0, range - 1);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t v = pick(*rng);
    nodes[i].lastVisit = v % 3 == 0 ? 0xFFFFFFF0u + v % 16 : v;
    nodes[i].next = i + 1 < count ? &nodes[i + 1] : nullptr;
    nodes[i].viewLink = nodes[i].next;
  }
  return nodes;
}

template <class Node, class Sort>
void CheckAgainstReference(Sort sort) {
  std::mt19937 rng(75);
  for (std::size_t count : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 16u, 33u, 100u, 257u, 999u, 1000u}) {
    for (std::uint32_t range : {1u, 4u, 1000u}) {
      std::vector<Node> nodes = Make<Node>(count, range, &rng);
      std::vector<Node*> want;
      for (Node& n : nodes) want.push_back(&n);
      std::reverse(want.begin(), want.end());
      std::stable_sort(want.begin(), want.end(), [](const Node* a, const Node* b) { return a->lastVisit > b->lastVisit; });
      Node* first = nodes.empty() ? nullptr : &nodes[0];
      sort(&first);
      EXPECT_EQ(Walk(first), want) << count << " nodes, keys below " << range;
      for (std::size_t i = 0; i < count; ++i)
        ASSERT_EQ(nodes[i].next, i + 1 < count ? &nodes[i + 1] : nullptr) << "stored order moved at " << i;
    }
  }
}

TEST(HistorySort, SitesAndPagesGoNewestFirstWithTiesReversed) {
  CheckAgainstReference<HistoryGroup>(History_SortGroups);
  CheckAgainstReference<HistoryEntry>(History_SortEntries);
  History_SortGroups(nullptr);
}

}  // namespace
