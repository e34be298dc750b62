// Conversions of a sentence and of its words between Python and the segmenter, in one place.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tokenizer/jieba_segmenter.h"

namespace vexle::typing::text::pybind {

// A sentence argument: the Python object, and the bytes of it that the segmenter reads.
struct Sentence {
  pybind11::handle object;
  std::string_view utf8;
};

// The words of a sentence, as spans of it, and for each word the index of its first equal word.
// Rationale: equal words share one str in the result list. Finding them needs no interpreter lock,
// and each repeat then costs a reference instead of a new str, both while the list is built and
// when it is freed, which are the parts of a call that hold the lock.
struct SentenceWords {
  SentenceWords() = default;
  SentenceWords(const Sentence& sentence, std::vector<WordSpan> words)
      : sentence(sentence),
        words(std::move(words)),
        first_equal(first_equal_words(sentence.utf8, this->words)) {}

  Sentence sentence;
  std::vector<WordSpan> words;
  std::vector<uint32_t> first_equal;
};

}  // namespace vexle::typing::text::pybind

namespace pybind11::detail {

// Python -> C++: a str as a view of its UTF-8 encoding (which the str caches in itself), a bytes
// object as a view of its bytes, a bytearray as a copy of its bytes. A str without a UTF-8
// encoding (a lone surrogate) does not convert.
// Rationale: views, read while the interpreter lock is released. A str or bytes object never
// changes, and the call's arguments keep it alive until the result has been converted; another
// thread may resize a bytearray meanwhile, so its bytes are copied into the caster, which pybind11
// keeps until the result has been converted too.
template <>
struct type_caster<vexle::typing::text::pybind::Sentence> {
  using Sentence = vexle::typing::text::pybind::Sentence;

  PYBIND11_TYPE_CASTER(Sentence, const_name("str"));

  bool load(handle src, bool) {
    if (PyUnicode_Check(src.ptr())) {
      Py_ssize_t size = 0;
      const char* data = PyUnicode_AsUTF8AndSize(src.ptr(), &size);
      if (data == nullptr) {
        PyErr_Clear();
        return false;
      }
      value = {src, {data, static_cast<size_t>(size)}};
    } else if (PyBytes_Check(src.ptr())) {
      value = {src,
               {PyBytes_AS_STRING(src.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(src.ptr()))}};
    } else if (PyByteArray_Check(src.ptr())) {
      _bytes.assign(PyByteArray_AS_STRING(src.ptr()),
                    static_cast<size_t>(PyByteArray_GET_SIZE(src.ptr())));
      value = {src, _bytes};
    } else {
      return false;
    }
    return true;
  }

 private:
  std::string _bytes;
};

// C++ -> Python: a new list with one str per word, in order. The words of a str are its
// substrings (characters copied, nothing decoded), always of the exact type str; those of bytes or
// a bytearray are decoded from their bytes as strict UTF-8, and one that does not decode raises
// UnicodeDecodeError.
template <>
struct type_caster<vexle::typing::text::pybind::SentenceWords> {
  using Sentence = vexle::typing::text::pybind::Sentence;
  using SentenceWords = vexle::typing::text::pybind::SentenceWords;
  using WordSpan = vexle::typing::text::WordSpan;

  PYBIND11_TYPE_CASTER(SentenceWords, const_name("List[str]"));

  static handle cast(const SentenceWords& src, return_value_policy, handle) {
    object list = reinterpret_steal<object>(PyList_New(static_cast<Py_ssize_t>(src.words.size())));
    if (!list) {
      throw error_already_set();
    }
    const bool from_str = PyUnicode_Check(src.sentence.object.ptr());
    for (size_t i = 0; i < src.words.size(); ++i) {
      PyObject* word;
      if (src.first_equal[i] != i) {
        word = PyList_GET_ITEM(list.ptr(), src.first_equal[i]);
        Py_INCREF(word);
      } else {
        word =
            from_str ? substring(src.sentence, src.words[i]) : decoded(src.sentence, src.words[i]);
        if (word == nullptr) {
          throw error_already_set();
        }
      }
      PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), word);
    }
    return list.release();
  }

 private:
  // The word as a new str, or nullptr with the Python error set.
  static PyObject* substring(const Sentence& sentence, const WordSpan& word) {
    return PyUnicode_Substring(sentence.object.ptr(), word.rune_offset,
                               Py_ssize_t{word.rune_offset} + word.rune_length);
  }
  static PyObject* decoded(const Sentence& sentence, const WordSpan& word) {
    return PyUnicode_DecodeUTF8(sentence.utf8.data() + word.byte_offset,
                                static_cast<Py_ssize_t>(word.byte_length), nullptr);
  }
};

}  // namespace pybind11::detail
