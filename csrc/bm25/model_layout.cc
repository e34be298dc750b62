// Writing the token members into the model's text, and recognising the writer's layout.
#include "bm25/model_layout.h"

#include <charconv>
#include <cstdint>

namespace vexle::typing::text {
namespace {

// A member of an object at depth 2 as the JSON writer lays it out: the pad, the name as held,
// " : " and the value; members are joined by ",\n".
constexpr std::string_view kMemberPad = "    \"";
constexpr std::string_view kNameEnd = "\" : ";
// Where the token members go: the empty token object is its opening line, an empty line and its
// closing line.
constexpr std::string_view kTokenObjectStart = "\"_doc_token_frequency\" : {\n";
constexpr std::string_view kTokenObjectEnd = "\n  },\n";
constexpr std::string_view kEscapeLetters = "btnfr\"\\";

}  // namespace

std::string with_token_members(const std::string& empty_model, const TokenMembers& members) {
  const size_t at = empty_model.find(kTokenObjectStart) + kTokenObjectStart.size();
  constexpr size_t kLongestCount = 11;  // "-2147483648"
  size_t size = empty_model.size();
  for (const auto& member : members) {
    size += kMemberPad.size() + member.first.size() + kNameEnd.size() + kLongestCount + 2;
  }
  std::string text;
  text.reserve(size);
  text.append(empty_model, 0, at);
  char digits[kLongestCount];
  for (size_t i = 0; i < members.size(); ++i) {
    if (i != 0) {
      text += ",\n";
    }
    text += kMemberPad;
    text += members[i].first;
    text += kNameEnd;
    text.append(digits, std::to_chars(digits, digits + sizeof(digits), members[i].second).ptr);
  }
  text.append(empty_model, at);
  return text;
}

WrittenLayout::WrittenLayout(std::string_view text) : _text(text) { _found = match(); }

std::string WrittenLayout::without_members() const {
  std::string text(_text.substr(0, _members_begin));
  text.append(_text.substr(_members_end));
  return text;
}

bool WrittenLayout::literal(size_t& at, std::string_view expected) const {
  if (_text.substr(at, expected.size()) != expected) {
    return false;
  }
  at += expected.size();
  return true;
}

// One to most decimal digits, and no digit after them.
bool WrittenLayout::digits(size_t& at, size_t most) const {
  const size_t start = at;
  const auto is_digit = [&](size_t i) {
    return i < _text.size() && _text[i] >= '0' && _text[i] <= '9';
  };
  while (at - start < most && is_digit(at)) {
    ++at;
  }
  return at > start && !is_digit(at);
}

// -?[0-9]+(\.[0-9]+)?: a number that the reader converts without an error line.
bool WrittenLayout::number(size_t& at) const {
  literal(at, "-");
  if (!digits(at, SIZE_MAX)) {
    return false;
  }
  return !literal(at, ".") || digits(at, SIZE_MAX);
}

// A name as the writer writes it: no raw '"' or escaped control byte, each backslash starting one
// of json_escape's escapes. Stops on the closing quote.
bool WrittenLayout::name(size_t& at, std::string_view& name, bool& escapes) const {
  const size_t start = at;
  for (; at < _text.size(); ++at) {
    const char c = _text[at];
    if (c == '"') {
      name = _text.substr(start, at - start);
      return true;
    }
    if (c == '\\') {
      if (at + 1 == _text.size() || kEscapeLetters.find(_text[at + 1]) == std::string_view::npos) {
        return false;
      }
      escapes = true;
      ++at;
    } else if (kEscapedBytes.find(c) != std::string_view::npos) {
      return false;
    }
  }
  return false;
}

// -?[0-9]{1,18}: an integer that converts without a range error.
bool WrittenLayout::count(size_t& at, int64_t& count) const {
  const size_t start = at;
  literal(at, "-");
  if (!digits(at, 18)) {
    return false;
  }
  std::from_chars(_text.data() + start, _text.data() + at, count);
  return true;
}

bool WrittenLayout::member(size_t& at, std::string_view& name, bool& escapes,
                           int64_t& count) const {
  return literal(at, kMemberPad) && this->name(at, name, escapes) && literal(at, kNameEnd) &&
         this->count(at, count);
}

bool WrittenLayout::match() {
  size_t at = 0;
  if (!(literal(at, "{\n  \"_b\" : ") && number(at) && literal(at, ",\n  \"_doc_count\" : ") &&
        number(at) && literal(at, ",\n  \"_doc_length_average\" : ") && number(at) &&
        literal(at, ",\n  ") && literal(at, kTokenObjectStart))) {
    return false;
  }
  _members_begin = at;
  if (_text.substr(at, kTokenObjectEnd.size()) != kTokenObjectEnd) {
    std::string_view previous;
    while (true) {
      std::string_view name;
      bool escapes = false;
      int64_t count = 0;
      if (!member(at, name, escapes, count) || (_member_count != 0 && !(previous < name))) {
        return false;
      }
      previous = name;
      ++_member_count;
      if (!literal(at, kMemberSeparator)) {
        break;
      }
    }
  }
  _members_end = at;
  return literal(at, kTokenObjectEnd) && literal(at, "  \"_k1\" : ") && number(at) &&
         literal(at, "\n}") && at == _text.size();
}

}  // namespace vexle::typing::text
