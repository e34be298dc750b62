// Conversions of a sentence and of its words between Python and the segmenter, in one place.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tokenizer/code_points.h"
#include "tokenizer/jieba_segmenter.h"

namespace vexle::typing::text::pybind {

// A sentence argument: the Python object, and the bytes of it that the segmenter reads: a view of
// them, or for a str that is not ASCII none (no data) but its code points, which SentenceWords
// encodes.
struct Sentence {
  pybind11::handle object;
  std::string_view utf8;
  CodePoints code_points;  // a str's own characters; data is nullptr for bytes and bytearray
};

// A segmented sentence: the argument, which the words are spans of, and its words.
struct SentenceCut {
  Sentence sentence;
  SentenceWords words;
};

}  // namespace vexle::typing::text::pybind

namespace pybind11::detail {

// Python -> C++: a str as its characters, and as a view of its UTF-8 when that is the characters
// themselves (ASCII); a bytes object as a view of its bytes, a bytearray as a copy of its bytes. A
// str with a lone surrogate, which has no UTF-8 form, does not convert.
// Rationale: views, read while the interpreter lock is released. A str or bytes object never
// changes, and the call's arguments keep it alive until the result has been converted; another
// thread may resize a bytearray meanwhile, so its bytes are copied into the caster, which pybind11
// keeps until the result has been converted too. A str is not asked for its UTF-8 form, which
// CPython would encode under the lock and then keep inside the str for as long as the str lives.
template <>
struct type_caster<vexle::typing::text::pybind::Sentence> {
  using Sentence = vexle::typing::text::pybind::Sentence;
  using CodePoints = vexle::typing::text::CodePoints;

  PYBIND11_TYPE_CASTER(Sentence, const_name("str"));

  bool load(handle src, bool) {
    PyObject* object = src.ptr();
    if (PyUnicode_Check(object)) {
      if (PyUnicode_READY(object) != 0) {
        PyErr_Clear();
        return false;
      }
      const CodePoints code_points{PyUnicode_DATA(object),
                                   static_cast<size_t>(PyUnicode_GET_LENGTH(object)),
                                   static_cast<int>(PyUnicode_KIND(object))};
      if (vexle::typing::text::has_surrogate(code_points)) {
        return false;
      }
      value = {src, {}, code_points};
      if (PyUnicode_IS_ASCII(object)) {
        value.utf8 = {static_cast<const char*>(code_points.data), code_points.size};
      }
    } else if (PyBytes_Check(object)) {
      value = {src, {PyBytes_AS_STRING(object), static_cast<size_t>(PyBytes_GET_SIZE(object))}, {}};
    } else if (PyByteArray_Check(object)) {
      _bytes.assign(PyByteArray_AS_STRING(object),
                    static_cast<size_t>(PyByteArray_GET_SIZE(object)));
      value = {src, _bytes, {}};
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
struct type_caster<vexle::typing::text::pybind::SentenceCut> {
  using Sentence = vexle::typing::text::pybind::Sentence;
  using SentenceCut = vexle::typing::text::pybind::SentenceCut;
  using WordSpan = vexle::typing::text::WordSpan;
  using CodePoints = vexle::typing::text::CodePoints;

  PYBIND11_TYPE_CASTER(SentenceCut, const_name("List[str]"));

  static handle cast(const SentenceCut& src, return_value_policy, handle) {
    const auto& words = src.words.words;
    const auto& first_equal = src.words.first_equal;
    object list = reinterpret_steal<object>(PyList_New(static_cast<Py_ssize_t>(words.size())));
    if (!list) {
      throw error_already_set();
    }
    const bool from_str = src.sentence.code_points.data != nullptr;
    for (size_t i = 0; i < words.size(); ++i) {
      PyObject* word;
      if (first_equal[i] != i) {
        word = PyList_GET_ITEM(list.ptr(), first_equal[i]);
        Py_INCREF(word);
      } else {
        word = from_str ? substring(src, i) : decoded(src.sentence, words[i]);
        if (word == nullptr) {
          throw error_already_set();
        }
      }
      PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), word);
    }
    return list.release();
  }

 private:
  // Word i of a str sentence as a new str, or nullptr with the Python error set. As
  // PyUnicode_Substring makes it, but with the largest character already known: the whole
  // sentence is itself when it is an exact str, a character below 256 is CPython's shared str.
  static PyObject* substring(const SentenceCut& src, size_t i) {
    const WordSpan& word = src.words.words[i];
    const CodePoints& text = src.sentence.code_points;
    PyObject* sentence = src.sentence.object.ptr();
    if (word.rune_offset == 0 && word.rune_length == text.size && PyUnicode_CheckExact(sentence)) {
      Py_INCREF(sentence);
      return sentence;
    }
    // An ASCII sentence comes without largest code points: its words are all ASCII.
    const auto& max_code_points = src.words.max_code_points;
    const bool ascii = max_code_points.empty();
    const uint32_t max = ascii ? 0x7f : max_code_points[i];
    if (word.rune_length == 1 && max < 0x100) {
      // The largest character of a word of one is that character.
      const uint32_t character =
          ascii ? static_cast<const uint8_t*>(text.data)[word.rune_offset] : max;
      return PyUnicode_FromOrdinal(static_cast<int>(character));
    }
    PyObject* str = PyUnicode_New(word.rune_length, max);
    if (str != nullptr) {
      vexle::typing::text::copy_code_points(text, word.rune_offset, word.rune_length,
                                            PyUnicode_DATA(str), PyUnicode_KIND(str));
    }
    return str;
  }
  static PyObject* decoded(const Sentence& sentence, const WordSpan& word) {
    return PyUnicode_DecodeUTF8(sentence.utf8.data() + word.byte_offset,
                                static_cast<Py_ssize_t>(word.byte_length), nullptr);
  }
};

}  // namespace pybind11::detail
