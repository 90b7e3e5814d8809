#pragma once

// Parser for the relaxed object notation the program posts: JSON plus bare-word keys and
// single-quoted strings with backslash escapes. Strict about everything else: a body that is not
// exactly one object (within the depth and size limits) is rejected.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::skyledger {

inline constexpr int kMaxDepth = 32;

struct CMember;

struct CValue {
    enum class Type { Null, Bool, Number, String, Array, Object };

    Type type = Type::Null;
    bool boolean = false;
    std::string text;  // a string's value, or a number's text as written
    std::vector<CValue> items;
    std::vector<CMember> members;

    const CValue* Find(std::string_view key) const;
    bool IsString() const { return type == Type::String; }
    bool IsBool() const { return type == Type::Bool; }
    bool IsNumber() const { return type == Type::Number; }
    // Exact conversions of a number; nothing when it has a fraction or does not fit.
    std::optional<int64_t> AsInt64() const;
    std::optional<uint64_t> AsUInt64() const;
    std::optional<double> AsDouble() const;
};

struct CMember {
    std::string key;
    CValue value;
};

// Nothing and a reason when the text is not one well-formed object.
std::optional<CValue> ParseRelaxedObject(std::string_view text, std::string* error = nullptr);

}  // namespace kestrova::skyledger
