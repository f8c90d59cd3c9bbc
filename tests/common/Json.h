#pragma once
#include <map>
#include <string>
#include <vector>

// A small JSON reader for what the test servers write: objects, arrays,
// strings (\u escapes become UTF-8), numbers, true, false, null.
class JsonValue {
public:
    enum class Type { Null, Bool, Number, String, Array, Object };

    static JsonValue Parse(const std::string& text);  // throws std::runtime_error

    Type GetType() const { return FType; }
    bool IsNull() const { return FType == Type::Null; }
    bool Bool() const { return FBool; }
    double Number() const { return FNumber; }
    // The text of a string; empty for null (the servers write null for "absent").
    const std::string& Str() const { return FString; }
    const std::vector<JsonValue>& Items() const { return FItems; }
    // Member of an object; a null value when absent.
    const JsonValue& operator[](const std::string& key) const;
    const JsonValue& operator[](std::size_t index) const { return FItems.at(index); }
    std::size_t Size() const { return FType == Type::Object ? FMembers.size() : FItems.size(); }

private:
    friend class JsonParser;
    Type FType = Type::Null;
    bool FBool = false;
    double FNumber = 0;
    std::string FString;
    std::vector<JsonValue> FItems;
    std::map<std::string, JsonValue> FMembers;
};

// Standard base64 (padding optional); throws std::runtime_error on other characters.
std::string DecodeBase64(const std::string& text);
