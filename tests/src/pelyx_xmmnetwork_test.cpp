// Unpack networks: every bit permutation of a group's index that keeps a sample's bytes
// together, for samples of 1, 2 and 4 bytes, moves every byte where the permutation says, with
// both sides' units scattered.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "pelyx_xmmnetwork.h"

namespace {

// Unit u of a side of the given units lies at 16 * order[u] from its base: a shuffled order.
PermuteSide ScatteredSide(int units, std::mt19937& random, std::vector<int>* order) {
  order->resize((size_t)units);
  std::iota(order->begin(), order->end(), 0);
  std::shuffle(order->begin(), order->end(), random);
  PermuteSide side;
  for (int u = 0; u < units; u++) side.at[u] = 16 * (*order)[u];
  side.contiguous = 16;
  return side;
}

TEST(PelyxXmmNetwork, EveryPermutationOfTheSampleBitsMovesEveryByte) {
  std::mt19937 random(5);
  for (int element_bits = 0; element_bits <= 2; element_bits++) {
    SCOPED_TRACE(element_bits);
    const int bits = 8 + element_bits, bytes = 1 << bits, units = bytes / 16;
    std::vector<int> in_order, out_order;
    const PermuteSide from = ScatteredSide(units, random, &in_order);
    const PermuteSide to = ScatteredSide(units, random, &out_order);
    std::vector<unsigned char> in((size_t)bytes), out((size_t)bytes);
    for (int i = 0; i < bytes; i++) in[16 * in_order[i / 16] + i % 16] = (unsigned char)random();
    // The sample bits' targets, in every order.
    std::vector<int> sample_target(8);
    std::iota(sample_target.begin(), sample_target.end(), element_bits);
    int permutations = 0, wrong = 0, most_steps = 0;
    do {
      int target[10];
      for (int p = 0; p < element_bits; p++) target[p] = p;
      for (int k = 0; k < 8; k++) target[element_bits + k] = sample_target[k];
      XmmNetwork network;
      ASSERT_EQ(BuildXmmNetwork(bits, element_bits, target, &network), 1);
      most_steps = std::max(most_steps, network.steps);
      XmmRoute route;
      RouteXmmNetwork(network, from, to, &route);
      memset(out.data(), 0, out.size());
      ApplyXmmNetwork(network, route, in.data(), out.data());
      for (int i = 0; i < bytes; i++) {
        int moved = 0;
        for (int p = 0; p < bits; p++) moved |= ((i >> p) & 1) << target[p];
        wrong += out[16 * out_order[moved / 16] + moved % 16] !=
                 in[16 * in_order[i / 16] + i % 16];
      }
      permutations++;
    } while (std::next_permutation(sample_target.begin(), sample_target.end()) && !wrong);
    EXPECT_EQ(wrong, 0) << "after " << permutations << " permutations";
    EXPECT_EQ(permutations, 40320);
    EXPECT_LE(most_steps, kXmmMostSteps);
  }
}

}  // namespace
