// Writing the token members into the model's text, and recognising the writer's layout.
#include "bm25/model_layout.h"

#include <charconv>
#include <cstdint>
#include <cstring>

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

}  // namespace

LargeText with_token_members(const std::string& empty_model, const TokenMembers& members) {
  const size_t at = empty_model.find(kTokenObjectStart) + kTokenObjectStart.size();
  constexpr size_t kLongestCount = 11;  // "-2147483648"
  constexpr std::string_view kSeparator = ",\n";
  size_t most = empty_model.size();
  for (const auto& member : members) {
    most += kSeparator.size() + kMemberPad.size() + member.first.size() + kNameEnd.size() +
            kLongestCount;
  }
  // Written through a pointer into a text sized for the longest counts, then cut to length.
  LargeText text(most, '\0');
  char* out = text.data();
  const auto put = [&](std::string_view bytes) {
    std::memcpy(out, bytes.data(), bytes.size());
    out += bytes.size();
  };
  put(std::string_view(empty_model).substr(0, at));
  for (size_t i = 0; i < members.size(); ++i) {
    if (i != 0) {
      put(kSeparator);
    }
    put(kMemberPad);
    put(members[i].first);
    put(kNameEnd);
    out = std::to_chars(out, out + kLongestCount, members[i].second).ptr;
  }
  put(std::string_view(empty_model).substr(at));
  text.resize(static_cast<size_t>(out - text.data()));
  return text;
}

WrittenLayout::WrittenLayout(std::string_view text) : _text(text) {
  _found = match();
  if (!_found) {
    _members = {};
  }
}

std::string WrittenLayout::without_members() const {
  std::string text(_text.substr(0, _members_begin));
  text.append(_text.substr(_members_end));
  return text;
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
bool WrittenLayout::name(size_t& at, Member& member) const {
  const size_t start = at;
  member.escapes = 0;
  while (true) {
    while (at < _text.size() && json::escape_letter(_text[at]) == 0) {
      ++at;
    }
    if (at == _text.size()) {
      return false;
    }
    if (_text[at] == '"') {
      if (at - start > INT32_MAX) {
        return false;
      }
      member.name = _text.data() + start;
      member.length = static_cast<uint32_t>(at - start) & INT32_MAX;
      return true;
    }
    if (_text[at] != '\\' || at + 1 == _text.size() || json::unescaped_byte(_text[at + 1]) == 0) {
      return false;
    }
    member.escapes = 1;
    at += 2;
  }
}

// -?[0-9]{1,18}: an integer that converts without a range error; keeps its low 32 bits.
bool WrittenLayout::count(size_t& at, int32_t& count) const {
  const size_t start = at;
  literal(at, "-");
  if (!digits(at, 18)) {
    return false;
  }
  int64_t value = 0;
  std::from_chars(_text.data() + start, _text.data() + at, value);
  count = static_cast<int32_t>(static_cast<uint32_t>(value));
  return true;
}

bool WrittenLayout::match() {
  size_t at = 0;
  if (!(literal(at, "{\n  \"_b\" : ") && number(at) && literal(at, ",\n  \"_doc_count\" : ") &&
        number(at) && literal(at, ",\n  \"_doc_length_average\" : ") && number(at) &&
        literal(at, ",\n  \"_doc_token_frequency\" : {\n"))) {
    return false;
  }
  _members_begin = at;
  if (_text.substr(at, kTokenObjectEnd.size()) != kTokenObjectEnd) {
    while (true) {
      Member member;
      if (!(literal(at, "    \"") && name(at, member) && literal(at, "\" : ") &&
            count(at, member.count))) {
        return false;
      }
      // Names strictly in order: the reader's object then holds them in the order found.
      if (!_members.empty()) {
        const Member& previous = _members.back();
        if (!(std::string_view(previous.name, previous.length) <
              std::string_view(member.name, member.length))) {
          return false;
        }
      }
      _members.push_back(member);
      if (!literal(at, ",\n")) {
        break;
      }
    }
  }
  _members_end = at;
  return literal(at, "\n  },\n  \"_k1\" : ") && number(at) && literal(at, "\n}") &&
         at == _text.size();
}

}  // namespace vexle::typing::text
