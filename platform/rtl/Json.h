#pragma once
// A read-only tree of a JSON text (RFC 8259), for the descriptions test rigs
// load. Objects keep their members in the order of the text; a repeated key
// is refused. Nothing outside this file sees the parser library.
//
//   TJsonValue root = JsonLoadFromFile(path);            // EJsonError when damaged
//   for (const auto& [key, value] : root.Members()) ...
//   const TJsonValue* name = root.Find("name");
//   if (name != nullptr && name->IsString()) ... name->StringGet() ...
//
// A damaged text raises EJsonError with "<source>:<line>:<column>: <what>"
// (line and column 1-based, the column in bytes), and so does a container
// nested deeper than 256 levels.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/Exceptions.h"

namespace kyx {

KYX_EXCEPTION_CLASS(EJsonError, Exception);

enum class TJsonKind { Null, Bool, Integer, Float, String, Array, Object };

class TJsonValue {
public:
  TJsonValue() = default;

  TJsonKind Kind() const { return FKind; }
  bool IsNull() const { return FKind == TJsonKind::Null; }
  bool IsBool() const { return FKind == TJsonKind::Bool; }
  // A number written without fraction or exponent that fits 64 bits.
  bool IsInteger() const { return FKind == TJsonKind::Integer; }
  bool IsNumber() const { return FKind == TJsonKind::Integer || FKind == TJsonKind::Float; }
  bool IsString() const { return FKind == TJsonKind::String; }
  bool IsArray() const { return FKind == TJsonKind::Array; }
  bool IsObject() const { return FKind == TJsonKind::Object; }

  // The value of its kind; EJsonError for another kind.
  bool BoolGet() const;
  int64_t IntegerGet() const;
  // Integers too.
  double NumberGet() const;
  const std::string& StringGet() const;
  const std::vector<TJsonValue>& Items() const;
  const std::vector<std::pair<std::string, TJsonValue>>& Members() const;
  // The member named AKey of an object; nullptr when there is none or this
  // is no object.
  const TJsonValue* Find(const std::string& AKey) const;

  // "object", "array", "string", "number", "true or false" or "null".
  static const char* KindName(TJsonKind AKind);

  static TJsonValue NullMake() { return TJsonValue(); }
  static TJsonValue BoolMake(bool AValue);
  static TJsonValue IntegerMake(int64_t AValue);
  static TJsonValue FloatMake(double AValue);
  static TJsonValue StringMake(std::string AValue);
  static TJsonValue ArrayMake(std::vector<TJsonValue> AItems);
  static TJsonValue ObjectMake(std::vector<std::pair<std::string, TJsonValue>> AMembers);

private:
  void KindCheck(TJsonKind AKind) const;

  TJsonKind FKind = TJsonKind::Null;
  bool FBool = false;
  int64_t FInteger = 0;
  double FFloat = 0;
  std::string FString;
  std::vector<TJsonValue> FItems;
  std::vector<std::pair<std::string, TJsonValue>> FMembers;
};

// Parses AText; ASource names it in error messages (a file name).
TJsonValue JsonParse(const std::string& AText, const std::string& ASource);
// Reads and parses the file at APath (EJsonError when it cannot be read).
TJsonValue JsonLoadFromFile(const std::string& APath);

}  // namespace kyx
