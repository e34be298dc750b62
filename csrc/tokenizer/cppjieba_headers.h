// cppjieba's and limonp's headers with their asserts compiled out, and assert as it was around
// them. Every file that uses cppjieba or limonp includes them through this header only.
// Rationale: NDEBUG is defined for these headers alone, not for the files that include them, so
// that our own asserts stay as the build sets them. Their inline functions then read the same in
// every translation unit, whatever the build sets, as the one definition rule wants; a file that
// included one of them directly first would break that. cppjieba's asserts would end the process
// where a check of ours throws instead, before the input reaches cppjieba.
#pragma once

#pragma push_macro("NDEBUG")
#undef NDEBUG
#define NDEBUG
#include "cppjieba/Jieba.hpp"
#include "limonp/Logging.hpp"
#include "limonp/StringUtil.hpp"
#pragma pop_macro("NDEBUG")
// <cassert> defines assert anew on each inclusion, from NDEBUG as it stands then.
#include <cassert>
