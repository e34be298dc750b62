// The model file's layout: writing a model in it, and recognising a text written in it.
#include "bm25/model_layout.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace vexle::typing::text {
namespace {

// The JSON writer's layout of the model document with a tab of two spaces: the model object at
// depth 1 and the token object inside it at depth 2. The writer and the reader below are both built
// from these pieces and from walk_layout.
constexpr std::string_view kObjectStart = "{\n";
constexpr std::string_view kSeparator = ",\n";
// The pad before a member of the model object, with the opening quote of the member's name.
constexpr std::string_view kModelPad = "  \"";
// The pad before a token member, with the opening quote of its name.
constexpr std::string_view kMemberPad = "    \"";
constexpr std::string_view kNameEnd = "\" : ";
// The token object's closing line (its pad cut by two), after its last member or its empty line.
constexpr std::string_view kTokenObjectEnd = "\n  }";
constexpr std::string_view kModelEnd = "\n}";

// The members of the model object in name order, which is the order the writer puts them out in.
constexpr std::string_view kModelNames[] = {"_b", "_doc_count", "_doc_length_average",
                                            "_doc_token_frequency", "_k1"};
constexpr size_t kTokenObject = 3;

// Walks the model file in order: piece(text) for each fixed piece of text, number(i) for the value
// of the i-th scalar member (in the order of ModelNumbers), token_object() for the token object.
// Stops at the first call that returns false, and returns whether none did.
template <typename Piece, typename Number, typename TokenObject>
bool walk_layout(Piece piece, Number number, TokenObject token_object) {
  if (!piece(kObjectStart)) {
    return false;
  }
  for (size_t i = 0; i < std::size(kModelNames); ++i) {
    if (!((i == 0 || piece(kSeparator)) && piece(kModelPad) && piece(kModelNames[i]) &&
          piece(kNameEnd))) {
      return false;
    }
    if (!(i == kTokenObject ? token_object() : number(i < kTokenObject ? i : i - 1))) {
      return false;
    }
  }
  return piece(kModelEnd);
}

// "-2147483648"
constexpr size_t kLongestCount = 11;

}  // namespace

LargeText model_text(const ModelNumbers& numbers, const TokenMembers& members) {
  // The numbers as the JSON writer writes them.
  const std::string number_texts[] = {
      json::JSON(numbers.b).dump(1, ""), json::JSON(numbers.doc_count).dump(1, ""),
      json::JSON(numbers.doc_length_average).dump(1, ""), json::JSON(numbers.k1).dump(1, "")};
  // Written through a pointer into a text sized for the longest counts, then cut to length.
  size_t most = kObjectStart.size() + kTokenObjectEnd.size();
  for (const auto& member : members) {
    most += kSeparator.size() + kMemberPad.size() + member.first.size() + kNameEnd.size() +
            kLongestCount;
  }
  walk_layout(
      [&](std::string_view piece) {
        most += piece.size();
        return true;
      },
      [&](size_t i) {
        most += number_texts[i].size();
        return true;
      },
      [] { return true; });
  LargeText text(most, '\0');
  char* out = text.data();
  const auto put = [&](std::string_view bytes) {
    std::memcpy(out, bytes.data(), bytes.size());
    out += bytes.size();
    return true;
  };
  walk_layout(
      put, [&](size_t i) { return put(number_texts[i]); },
      [&] {
        put(kObjectStart);
        for (size_t i = 0; i < members.size(); ++i) {
          if (i != 0) {
            put(kSeparator);
          }
          put(kMemberPad);
          put(members[i].first);
          put(kNameEnd);
          out = std::to_chars(out, out + kLongestCount, members[i].second).ptr;
        }
        return put(kTokenObjectEnd);
      });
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

// A byte loop rather than memcmp: called with the layout's constants, it inlines to a few
// comparisons, three times for each of a million members.
inline bool WrittenLayout::literal(size_t& at, std::string_view expected) const {
  if (_text.size() - at < expected.size()) {
    return false;
  }
  for (size_t i = 0; i < expected.size(); ++i) {
    if (_text[at + i] != expected[i]) {
      return false;
    }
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

// The token object: empty, or members in strictly ascending name order, so that the reader's
// object holds them in the order found.
bool WrittenLayout::token_members(size_t& at) {
  if (!literal(at, kObjectStart)) {
    return false;
  }
  _members_begin = at;
  if (_text.compare(at, kTokenObjectEnd.size(), kTokenObjectEnd) != 0) {
    while (true) {
      Member member;
      if (!(literal(at, kMemberPad) && name(at, member) && literal(at, kNameEnd) &&
            count(at, member.count))) {
        return false;
      }
      if (!_members.empty()) {
        const Member& previous = _members.back();
        if (!(std::string_view(previous.name, previous.length) <
              std::string_view(member.name, member.length))) {
          return false;
        }
      }
      _members.push_back(member);
      if (!literal(at, kSeparator)) {
        break;
      }
    }
  }
  _members_end = at;
  return literal(at, kTokenObjectEnd);
}

bool WrittenLayout::match() {
  size_t at = 0;
  return walk_layout([&](std::string_view piece) { return literal(at, piece); },
                     [&](size_t) { return number(at); }, [&] { return token_members(at); }) &&
         at == _text.size();
}

}  // namespace vexle::typing::text
