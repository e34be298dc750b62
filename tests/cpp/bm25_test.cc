#include "bm25/bm25.h"
#include <gtest/gtest.h>
TEST(Placeholder, Builds) {}
