// Token lists from Python sequences, and weight dicts back, without a Python object or a heap
// allocation per token where the objects allow it.
#include "python/token_conversions.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/utf8.h"

namespace py = pybind11;

namespace vexle::typing::text::pybind {

char* TextArena::room(size_t size) {
  constexpr size_t kBlock = 16 * 1024;
  if (static_cast<size_t>(_end - _free) < size) {
    const size_t block = std::max(kBlock, size);
    _blocks.emplace_back(new char[block]);  // left uninitialised: only written bytes are read
    _free = _blocks.back().get();
    _end = _free + block;
  }
  return _free;
}

namespace {

// The items of a token list (a sequence that is not itself a str, bytes or bytearray) as a list or
// tuple that holds them; null (error cleared) for anything else.
TokenItems token_items(py::handle source) {
  PyObject* object = source.ptr();
  if (!PySequence_Check(object) || PyUnicode_Check(object) || PyBytes_Check(object) ||
      PyByteArray_Check(object)) {
    return {};
  }
  TokenItems items(PySequence_Fast(object, ""));
  if (!items) {
    PyErr_Clear();
  }
  return items;
}

// Encodes a ready str as UTF-8 at out (room for utf8_bound of its kind a character); returns the
// end, or nullptr for a lone surrogate.
char* encode_str(PyObject* text, char* out) {
  const auto length = static_cast<size_t>(PyUnicode_GET_LENGTH(text));
  switch (PyUnicode_KIND(text)) {
    case PyUnicode_1BYTE_KIND:
      return encode_utf8(PyUnicode_1BYTE_DATA(text), length, out);
    case PyUnicode_2BYTE_KIND:
      return encode_utf8(PyUnicode_2BYTE_DATA(text), length, out);
    default:
      return encode_utf8(PyUnicode_4BYTE_DATA(text), length, out);
  }
}

// Starts loading a token object's header and, for the str objects of short words, the characters
// that follow it. Computed as numbers: the second line may lie past the object.
void prefetch_object(PyObject* token) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(token);
  __builtin_prefetch(reinterpret_cast<const void*>(address));
  __builtin_prefetch(reinterpret_cast<const void*>(address + 64));
}

// The token objects of one list, each with the index of its view, so that a repeat of one is found
// by identity. Direct-mapped: a collision costs a repeat that is converted again. Entries of
// earlier lists, whose objects may be gone, are told apart by the list's number. A list whose
// objects seldom repeat (parsed anew, or tokens that a vocabulary holds) stops looking after a
// chunk or so.
class RepeatedTokens {
 public:
  static constexpr size_t kChunk = 64;
  static constexpr Py_ssize_t kShortest = 16;  // lists shorter than this go as they are

  // Starts a list, forgetting the objects of the previous one. Entries are cleared when the list
  // number wraps, so that an old entry can never pass for one of the new list.
  void start() {
    if (++_list == 0) {
      _entries.fill({});
      _list = 1;
    }
    _lookups = 0;
    _found = 0;
  }
  // Splits count <= kChunk tokens into those met for the first time in the list, put in firsts
  // in order and remembered with view numbers from next_view on, and repeats of earlier ones,
  // whose views are appended to repeats. Returns the number of firsts.
  // Rationale: without a branch per token. Half the words of a segmented line or so repeat an
  // earlier one, in no pattern that a branch predictor learns: with a branch on it, the
  // mispredictions cost more than the lookups. Each object is requested as it is met, so that
  // the firsts have arrived when they are converted: a tokenizer's words are new objects that
  // have mostly left the caches by then, and waited for one at a time, they made training the
  // segmented novel into a new model a tenth slower. The objects of lists that stop looking
  // for repeats are not requested: near already, as in a list used again, requests made training
  // up to a tenth slower.
  size_t split(PyObject* const* tokens, size_t count, size_t next_view, PyObject** firsts,
               std::vector<uint32_t>& repeats) {
    uint32_t repeated[kChunk];
    size_t first_count = 0;
    size_t repeat_count = 0;
    for (size_t i = 0; i < count; ++i) {
      PyObject* token = tokens[i];
      prefetch_object(token);
      Entry& entry = _entries[(reinterpret_cast<uintptr_t>(token) * 0x9e3779b97f4a7c15ULL) >>
                              (64 - kSlotBits)];
      // 0 or 1, and a mask of it: with a plain condition, the compiler branches again.
      const uint32_t repeat = (entry.token == token) & (entry.list == _list);
      const uint32_t keep = 0u - repeat;
      repeated[repeat_count] = entry.view;
      firsts[first_count] = token;
      entry = {token, _list,
               (entry.view & keep) | (static_cast<uint32_t>(next_view + first_count) & ~keep)};
      repeat_count += repeat;
      first_count += 1 - repeat;
    }
    repeats.insert(repeats.end(), repeated, repeated + repeat_count);
    _lookups += count;
    _found += repeat_count;
    return first_count;
  }
  // True when repeats have been too rare for looking to pay.
  bool too_rare() const { return _found * 16 < _lookups; }

 private:
  static constexpr int kSlotBits = 10;
  struct Entry {
    PyObject* token = nullptr;
    uint32_t list = 0;
    uint32_t view = 0;
  };
  std::array<Entry, size_t{1} << kSlotBits> _entries;
  uint32_t _list = 0;
  size_t _lookups = 0;
  size_t _found = 0;
};

// One per thread, though conversions hold the interpreter lock. Out of line: inlined, the compiler
// may recompute the thread-local address (a call of __tls_get_addr in a shared library) for every
// token instead of keeping it.
[[gnu::noinline]] RepeatedTokens& repeated_tokens() {
  thread_local RepeatedTokens tokens;
  return tokens;
}

// Appends the view of a str, bytes or bytearray token's UTF-8 to views; false when it does not
// convert. An ASCII str is its own UTF-8, a str that cached its UTF-8 has it; others are encoded.
// Rationale: each branch appends its own view. Returned as one string_view from branches that
// build it apart, the view went through the stack as two halves and was read back whole, which
// the processor cannot forward from the stores: training the segmented novel took 3% longer.
bool append_utf8(PyObject* token, TextArena& arena, BM25::StringTokens& views) {
  if (PyUnicode_Check(token)) {
    if (PyUnicode_READY(token) != 0) {
      PyErr_Clear();
      return false;
    }
    const auto length = static_cast<size_t>(PyUnicode_GET_LENGTH(token));
    if (PyUnicode_IS_ASCII(token)) {
      views.emplace_back(static_cast<const char*>(PyUnicode_DATA(token)), length);
      return true;
    }
    if (PyUnicode_IS_COMPACT(token)) {
      const auto* compact = reinterpret_cast<PyCompactUnicodeObject*>(token);
      if (compact->utf8 != nullptr) {
        views.emplace_back(compact->utf8, static_cast<size_t>(compact->utf8_length));
        return true;
      }
    }
    char* start = arena.room(utf8_bound(PyUnicode_KIND(token)) * length);
    char* end = encode_str(token, start);
    if (end == nullptr) {
      return false;
    }
    views.emplace_back(start, static_cast<size_t>(end - start));
    arena.commit(end);
    return true;
  }
  if (PyBytes_Check(token)) {
    views.emplace_back(PyBytes_AS_STRING(token), static_cast<size_t>(PyBytes_GET_SIZE(token)));
    return true;
  }
  if (PyByteArray_Check(token)) {
    views.emplace_back(PyByteArray_AS_STRING(token),
                       static_cast<size_t>(PyByteArray_GET_SIZE(token)));
    return true;
  }
  return false;
}

}  // namespace

bool load_string_tokens(py::handle source, StringTokenList& tokens) {
  TokenItems items = token_items(source);
  if (!items) {
    return false;
  }
  const Py_ssize_t size = PySequence_Fast_GET_SIZE(items.ptr());
  PyObject** item = PySequence_Fast_ITEMS(items.ptr());
  if (size > 0 && !PyUnicode_Check(item[0]) && !PyBytes_Check(item[0]) &&
      !PyByteArray_Check(item[0])) {
    return false;  // not a list of string tokens: spare the work below
  }
  tokens.views.clear();
  tokens.views.reserve(static_cast<size_t>(size));
  tokens.objects.clear();
  tokens.counts.clear();  // the view of each repeat, in the loop; the views' counts after it
  // Beyond INT32_MAX tokens a count could wrap: such a list goes as it is, for the encoder to
  // refuse. In a short list, the repeats save less than the looking costs.
  RepeatedTokens* repeats = nullptr;
  if (size >= RepeatedTokens::kShortest && size <= INT32_MAX) {
    repeats = &repeated_tokens();
    repeats->start();
  }
  PyObject* firsts[RepeatedTokens::kChunk];
  for (Py_ssize_t start = 0; start < size;) {
    const size_t chunk = static_cast<size_t>(
        std::min(static_cast<Py_ssize_t>(RepeatedTokens::kChunk), size - start));
    PyObject* const* chunk_tokens = item + start;
    size_t count = chunk;
    if (repeats != nullptr) {
      const bool repeated_before = !tokens.counts.empty();
      count = repeats->split(chunk_tokens, chunk, tokens.views.size(), firsts, tokens.counts);
      chunk_tokens = firsts;
      if (!repeated_before && !tokens.counts.empty()) {
        // The first repeat: up to this chunk, each item was a view of its own.
        tokens.objects.assign(item, item + start);
      }
      if (repeats->too_rare()) {
        repeats = nullptr;
      }
    }
    if (!tokens.counts.empty()) {
      tokens.objects.insert(tokens.objects.end(), chunk_tokens, chunk_tokens + count);
    }
    for (size_t i = 0; i < count; ++i) {
      PyObject* token = chunk_tokens[i];
      // An ASCII str is its own UTF-8: taken here, without a call, for the most common tokens.
      if (PyUnicode_CheckExact(token) && PyUnicode_IS_COMPACT_ASCII(token)) {
        tokens.views.emplace_back(static_cast<const char*>(PyUnicode_DATA(token)),
                                  static_cast<size_t>(PyUnicode_GET_LENGTH(token)));
        continue;
      }
      if (!append_utf8(token, tokens.arena, tokens.views)) {
        return false;
      }
    }
    start += static_cast<Py_ssize_t>(chunk);
  }
  if (!tokens.counts.empty()) {
    std::vector<uint32_t> occurrences(tokens.views.size(), 1);
    for (const uint32_t view : tokens.counts) {
      ++occurrences[view];
    }
    tokens.counts = std::move(occurrences);
  }
  tokens.items = std::move(items);
  return true;
}

bool load_integer_tokens(py::handle source, bool convert, IntegerTokenList& tokens) {
  TokenItems items = token_items(source);
  if (!items) {
    return false;
  }
  const Py_ssize_t size = PySequence_Fast_GET_SIZE(items.ptr());
  PyObject** item = PySequence_Fast_ITEMS(items.ptr());
  tokens.values.clear();
  bool exact = true;
  for (Py_ssize_t i = 0; i < size && exact; ++i) {
    exact = PyLong_CheckExact(item[i]);
  }
  if (!exact) {
    // Other integers run Python code (__index__, __int__) to convert, which may change a list
    // while it is read: their conversion reads a tuple of the items instead.
    items = TokenItems(PySequence_Tuple(items.ptr()));
    if (!items) {
      PyErr_Clear();
      return false;
    }
    item = PySequence_Fast_ITEMS(items.ptr());
  }
  tokens.values.reserve(static_cast<size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    if (exact) {
      int overflow = 0;
      const long long value = PyLong_AsLongLongAndOverflow(item[i], &overflow);
      if (overflow != 0) {
        return false;
      }
      tokens.values.push_back(value);
      continue;
    }
    py::detail::make_caster<int64_t> caster;
    if (!caster.load(item[i], convert)) {
      return false;
    }
    tokens.values.push_back(py::detail::cast_op<int64_t>(caster));
  }
  tokens.items = std::move(items);
  return true;
}

namespace {

// A new dict sized for count entries.
py::dict presized_dict(size_t count) {
  PyObject* dict = _PyDict_NewPresized(static_cast<Py_ssize_t>(count));
  if (dict == nullptr) {
    throw py::error_already_set();
  }
  return py::reinterpret_steal<py::dict>(dict);
}

// The float objects of one result dict, each weight among the recent distinct ones made once and
// shared. Equal weights are the rule: a document weight depends only on the token's count in the
// document, where most tokens occur once or twice, and a query weight on the token's count in the
// corpus. Sharing spares an allocation per key, and a large result the page faults of its floats.
class WeightObjects {
 public:
  PyObject* get(double weight) {
    uint64_t bits;
    std::memcpy(&bits, &weight, sizeof(bits));
    Entry& entry = _entries[(bits * 0x9e3779b97f4a7c15ULL) >> (64 - kIndexBits)];
    if (!entry.value || entry.bits != bits) {
      entry.value = py::reinterpret_steal<py::object>(PyFloat_FromDouble(weight));
      if (!entry.value) {
        throw py::error_already_set();
      }
      entry.bits = bits;
    }
    return entry.value.ptr();
  }

 private:
  static constexpr int kIndexBits = 6;
  struct Entry {
    uint64_t bits = 0;  // of the weight, so that 0.0 and -0.0 stay apart
    py::object value;
  };
  std::array<Entry, size_t{1} << kIndexBits> _entries;
};

// Sets dict[key] to the weight's float; key is null when making it failed, with the error set, and
// then no float is made.
void set_weight(py::dict& dict, const py::object& key, WeightObjects& values, double weight) {
  if (!key || PyDict_SetItem(dict.ptr(), key.ptr(), values.get(weight)) != 0) {
    throw py::error_already_set();
  }
}

}  // namespace

StringWeights string_weights(const StringTokenList& tokens, const BM25::Weights& weights) {
  py::dict dict = presized_dict(weights.size());
  WeightObjects values;
  PyObject* const* objects =
      tokens.objects.empty() ? PySequence_Fast_ITEMS(tokens.items.ptr()) : tokens.objects.data();
  for (const BM25::Weight& weight : weights) {
    PyObject* token = objects[weight.position];
    const std::string_view bytes = tokens.views[weight.position];
    py::object key = PyUnicode_CheckExact(token)
                         ? py::reinterpret_borrow<py::object>(token)
                         : py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(
                               bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict"));
    set_weight(dict, key, values, weight.weight);
  }
  return {std::move(dict)};
}

IntegerWeights integer_weights(const IntegerTokenList& tokens, const BM25::Weights& weights) {
  py::dict dict = presized_dict(weights.size());
  WeightObjects values;
  PyObject** item = PySequence_Fast_ITEMS(tokens.items.ptr());
  for (const BM25::Weight& weight : weights) {
    PyObject* token = item[weight.position];
    py::object key = PyLong_CheckExact(token)
                         ? py::reinterpret_borrow<py::object>(token)
                         : py::reinterpret_steal<py::object>(
                               PyLong_FromLongLong(tokens.values[weight.position]));
    set_weight(dict, key, values, weight.weight);
  }
  return {std::move(dict)};
}

}  // namespace vexle::typing::text::pybind
