/*
 * Turns JSON text into a tree of TJsonValue and gives typed access to it. JsonParse runs the
 * library's event parser over the text; TJsonTreeBuilder receives each event, keeps the open
 * containers on a stack of frames and hands every finished value to Put, which stores it in the
 * innermost frame or as the root. Errors leave the builder as EJsonError exceptions, so a tree is
 * returned only for a text read to its end. The getters check the kind before they touch a field.
 */
#include "platform/rtl/Json.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

namespace kyx {

bool TJsonValue::BoolGet() const {
  KindCheck(TJsonKind::Bool);
  return FBool;
}

int64_t TJsonValue::IntegerGet() const {
  KindCheck(TJsonKind::Integer);
  return FInteger;
}

double TJsonValue::NumberGet() const {
  // Integers are answered before KindCheck, which would refuse them. Above 2^53 the conversion may
  // round.
  if (FKind == TJsonKind::Integer) return static_cast<double>(FInteger);
  KindCheck(TJsonKind::Float);
  return FFloat;
}

const std::string& TJsonValue::StringGet() const {
  KindCheck(TJsonKind::String);
  return FString;
}

const std::vector<TJsonValue>& TJsonValue::Items() const {
  KindCheck(TJsonKind::Array);
  return FItems;
}

const std::vector<std::pair<std::string, TJsonValue>>& TJsonValue::Members() const {
  KindCheck(TJsonKind::Object);
  return FMembers;
}

// Searches the members in order. Unlike the getters it does not raise for another kind. The
// pointer leads into FMembers, so it must not outlive this value.
const TJsonValue* TJsonValue::Find(const std::string& AKey) const {
  if (FKind != TJsonKind::Object) return nullptr;
  for (const auto& [key, value] : FMembers)
    if (key == AKey) return &value;
  return nullptr;
}

const char* TJsonValue::KindName(TJsonKind AKind) {
  switch (AKind) {
    case TJsonKind::Null: return "null";
    case TJsonKind::Bool: return "true or false";
    case TJsonKind::Integer:
    case TJsonKind::Float: return "number";
    case TJsonKind::String: return "string";
    case TJsonKind::Array: return "array";
    case TJsonKind::Object: return "object";
  }
  // Reached only by a value outside the enumeration.
  return "?";
}

void TJsonValue::KindCheck(TJsonKind AKind) const {
  if (FKind != AKind) throw EJsonError(std::string("JSON value is ") + KindName(FKind) + ", not " + KindName(AKind));
}

// Each maker starts from a null value and sets the kind together with the one field that kind's
// getter reads. Change both together: KindCheck looks at FKind alone.
TJsonValue TJsonValue::BoolMake(bool AValue) {
  TJsonValue v;
  v.FKind = TJsonKind::Bool;
  v.FBool = AValue;
  return v;
}

TJsonValue TJsonValue::IntegerMake(int64_t AValue) {
  TJsonValue v;
  v.FKind = TJsonKind::Integer;
  v.FInteger = AValue;
  return v;
}

TJsonValue TJsonValue::FloatMake(double AValue) {
  TJsonValue v;
  v.FKind = TJsonKind::Float;
  v.FFloat = AValue;
  return v;
}

TJsonValue TJsonValue::StringMake(std::string AValue) {
  TJsonValue v;
  v.FKind = TJsonKind::String;
  v.FString = std::move(AValue);
  return v;
}

TJsonValue TJsonValue::ArrayMake(std::vector<TJsonValue> AItems) {
  TJsonValue v;
  v.FKind = TJsonKind::Array;
  v.FItems = std::move(AItems);
  return v;
}

TJsonValue TJsonValue::ObjectMake(std::vector<std::pair<std::string, TJsonValue>> AMembers) {
  TJsonValue v;
  v.FKind = TJsonKind::Object;
  v.FMembers = std::move(AMembers);
  return v;
}

namespace {

// Deeper containers are refused: the tree frees its children recursively,
// and a description needs a handful of levels.
constexpr size_t CJsonDepthMax = 256;

// Builds the tree from the parser's events. An open container is a frame:
// its items, or its members and the key whose value comes next.
class TJsonTreeBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
  TJsonTreeBuilder(const std::string& AText, const std::string& ASource) : FText(AText), FSource(ASource) {}

  bool null() override { return Put(TJsonValue::NullMake()); }
  bool boolean(bool AValue) override { return Put(TJsonValue::BoolMake(AValue)); }
  bool number_integer(number_integer_t AValue) override { return Put(TJsonValue::IntegerMake(AValue)); }
  bool number_unsigned(number_unsigned_t AValue) override {
    // Integers without a minus sign arrive here. 9223372036854775807 still fits and stays an
    // Integer; 9223372036854775808 becomes a Float, and larger values may lose their low digits.
    if (AValue <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return Put(TJsonValue::IntegerMake(static_cast<int64_t>(AValue)));
    return Put(TJsonValue::FloatMake(static_cast<double>(AValue)));
  }
  bool number_float(number_float_t AValue, const string_t&) override { return Put(TJsonValue::FloatMake(AValue)); }
  bool string(string_t& AValue) override { return Put(TJsonValue::StringMake(AValue)); }
  // Only the library's binary formats produce this event, not JSON text.
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    DepthCheck();
    FFrames.push_back({true, {}, {}, {}});
    return true;
  }
  bool key(string_t& AKey) override {
    TFrame& frame = FFrames.back();
    // Compares with every earlier member of the same object, so the cost grows with the square of
    // the member count. The same key in another object is allowed.
    for (const auto& member : frame.Members)
      if (member.first == AKey) throw EJsonError(FSource + ": key \"" + AKey + "\" repeated in " + PathGet());
    frame.Key = AKey;
    return true;
  }
  bool end_object() override {
    // The frame is taken off the stack before Put runs, so the finished object lands in its
    // parent, or becomes the root when no frame is left.
    TFrame frame = std::move(FFrames.back());
    FFrames.pop_back();
    return Put(TJsonValue::ObjectMake(std::move(frame.Members)));
  }
  bool start_array(std::size_t) override {
    DepthCheck();
    FFrames.push_back({false, {}, {}, {}});
    return true;
  }
  bool end_array() override {
    TFrame frame = std::move(FFrames.back());
    FFrames.pop_back();
    return Put(TJsonValue::ArrayMake(std::move(frame.Items)));
  }

  // APosition counts the bytes read, the offending one last.
  bool parse_error(std::size_t APosition, const std::string&, const nlohmann::detail::exception& AError) override {
    // The library's message: "[json.exception.parse_error.101] parse error
    // at line L, column C: what".
    std::string message = AError.what();
    // Cuts the library's prefix with its own line and column, since WhereGet supplies the
    // position. Messages without "parse error" stay whole.
    const size_t colon = message.find(": ");
    if (message.find("parse error") != std::string::npos && colon != std::string::npos) message = message.substr(colon + 2);
    throw EJsonError(WhereGet(APosition == 0 ? 0 : APosition - 1) + ": " + message);
  }

  // Moves the tree out, so call it once, after parsing.
  TJsonValue RootGet() { return std::move(FRoot); }

private:
  // "<source>:<line>:<column>" of the byte at AOffset. The position comes
  // from the text itself, as the library counts a line break as the start
  // of the next line.
  std::string WhereGet(size_t AOffset) const {
    const size_t at = std::min(AOffset, FText.size());
    const size_t lineStart = at == 0 ? 0 : FText.rfind('\n', at - 1);
    const size_t line = 1 + static_cast<size_t>(std::count(FText.begin(), FText.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    const size_t column = lineStart == std::string::npos || at == 0 ? at + 1 : at - lineStart;
    return FSource + ":" + std::to_string(line) + ":" + std::to_string(column);
  }

  // Refuses a container opened inside CJsonDepthMax open ones. The parser
  // tells no position for this event; the text up to the opener is valid
  // so far, so counting brackets outside strings finds it.
  void DepthCheck() const {
    // The text is scanned only once the limit is hit, so normal parsing pays just this comparison.
    if (FFrames.size() < CJsonDepthMax) return;
    size_t depth = 0;
    size_t at = 0;
    bool inString = false;
    for (; at < FText.size(); ++at) {
      const char c = FText[at];
      if (inString) {
        // Skips the escaped character, so that \" does not end the string and brackets after it
        // are not counted.
        if (c == '\\')
          ++at;
        else if (c == '"')
          inString = false;
      } else if (c == '"') {
        inString = true;
      } else if (c == '[' || c == '{') {
        // Stops with at on the opener of level 257, the one being refused. Closed containers were
        // subtracted, so siblings do not add up.
        if (++depth > CJsonDepthMax) break;
      } else if (c == ']' || c == '}') {
        --depth;
      }
    }
    throw EJsonError(WhereGet(at) + ": nesting deeper than " + std::to_string(CJsonDepthMax));
  }

  // IsObject tells which list is in use: Members with Key for an object, Items for an array. The
  // braces in start_object and start_array fill the fields in this order.
  struct TFrame {
    bool IsObject;
    std::vector<TJsonValue> Items;
    std::vector<std::pair<std::string, TJsonValue>> Members;
    std::string Key;
  };

  bool Put(TJsonValue AValue) {
    if (FFrames.empty()) {
      FRoot = std::move(AValue);
      return true;
    }
    TFrame& frame = FFrames.back();
    // The key is moved out here, and key() sets a new one before the next value. While a child
    // container is open its key stays in the parent's frame, which PathGet relies on.
    if (frame.IsObject)
      frame.Members.emplace_back(std::move(frame.Key), std::move(AValue));
    else
      frame.Items.push_back(std::move(AValue));
    return true;
  }

  // Where the parser stands: "the top level", or the members and items
  // leading there ("filters[1].pins").
  std::string PathGet() const {
    std::string path;
    // The innermost frame is left out, as the path names the container and not its contents. For a
    // repeated key in the object under "pins", the frames give "filters", then "[1]" because one
    // item is already complete, then ".pins".
    for (size_t i = 0; i + 1 < FFrames.size(); ++i) {
      const TFrame& f = FFrames[i];
      if (f.IsObject)
        path += (path.empty() ? "" : ".") + f.Key;
      else
        path += "[" + std::to_string(f.Items.size()) + "]";
    }
    return path.empty() ? "the top level" : path;
  }

  const std::string& FText;
  std::string FSource;
  std::vector<TFrame> FFrames;
  TJsonValue FRoot;
};

}  // namespace

TJsonValue JsonParse(const std::string& AText, const std::string& ASource) {
  TJsonTreeBuilder builder(AText, ASource);
  // The result needs no check: parse_error raises instead of returning false.
  nlohmann::json::sax_parse(AText, &builder);
  return builder.RootGet();
}

TJsonValue JsonLoadFromFile(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  if (!in) throw EJsonError(APath + ": cannot be read");
  std::ostringstream text;
  // An empty file yields an empty text, which the parser then refuses.
  text << in.rdbuf();
  if (in.bad()) throw EJsonError(APath + ": cannot be read");
  return JsonParse(text.str(), APath);
}

}  // namespace kyx
