// The trained model that most encoder and model-file examples start from.
#pragma once

#include "bm25/bm25.h"

namespace vexle::typing::text {

// b 0.75, k1 1.2, trained on ["a", "b", "a"] and ["b", "c"]: N = 2, A = 2.5, counts a 2, b 2, c 1.
inline BM25 TrainedModel() {
  BM25 model(0.75, 1.2);
  model.train(BM25::StringTokens{"a", "b", "a"});
  model.train(BM25::StringTokens{"b", "c"});
  return model;
}

}  // namespace vexle::typing::text
